/*
 * Defines theme colours as pairs of alpha-first ARGB values handed to pick(), the first suited to
 * a dark theme and the second to a light one, and lists them by name.
 */
#include "theme/app_colors.h"

namespace prellix {

Color AppColors::background() const {
  return pick(0xFF0F0F1A, 0xFFF3F4F6);
}
Color AppColors::sidebar() const {
  return pick(0xFF11111F, 0xFFF9FAFB);
}
Color AppColors::toolbar() const {
  return pick(0xFF0D0D1A, 0xFFE5E7EB);
}
Color AppColors::card() const {
  return pick(0xFF1E1E2E, 0xFFFFFFFF);
}
Color AppColors::dialogBackground() const {
  return pick(0xFF1E1E2E, 0xFFFFFFFF);
}
Color AppColors::headerBackground() const {
  return pick(0xFF0D0D18, 0xFFF9FAFB);
}
Color AppColors::inputFill() const {
  return pick(0xFF141428, 0xFFF3F4F6);
}
Color AppColors::textMain() const {
  return pick(0xFFFFFFFF, 0xFF111827);
}
// The first value is white at alpha 0xB3, 179/255 or about 70%, so the surface beneath shows
// through; the second is opaque.
Color AppColors::textDim() const {
  return pick(0xB3FFFFFF, 0xFF374151);
}
Color AppColors::textMuted() const {
  return pick(0x3DFFFFFF, 0xFF9CA3AF);
}
Color AppColors::divider() const {
  return pick(0x1AFFFFFF, 0xFFE5E7EB);
}
Color AppColors::hover() const {
  return pick(0x0AFFFFFF, 0x05000000);
}
// Twice the alpha of hover() in both values, 20 against 10 and 10 against 5, so it tints more
// strongly.
Color AppColors::dragTargetHighlight() const {
  return pick(0x14FFFFFF, 0x0A000000);
}
Color AppColors::folderIcon() const {
  return pick(0xFFFBBC04, 0xFFF59E0B);
}
Color AppColors::snackbarBackground() const {
  return pick(0xFF2A2A3E, 0xFF374151);
}
Color AppColors::sftpDownload() const {
  return pick(0xFF7C3AED, 0xFF6D28D9);
}

// The list is written by hand, so a new colour appears only once it is added here. It holds the
// values the methods return at the time of the call; a list kept across a theme change goes stale.
std::vector<std::pair<std::string_view, Color>> AppColors::named() const {
  return {
      {"background", background()},
      {"sidebar", sidebar()},
      {"toolbar", toolbar()},
      {"card", card()},
      {"dialogBackground", dialogBackground()},
      {"headerBackground", headerBackground()},
      {"inputFill", inputFill()},
      {"textMain", textMain()},
      {"textDim", textDim()},
      {"textMuted", textMuted()},
      {"divider", divider()},
      {"hover", hover()},
      {"dragTargetHighlight", dragTargetHighlight()},
      {"folderIcon", folderIcon()},
      {"snackbarBackground", snackbarBackground()},
      {"sftpDownload", sftpDownload()},
      {"accent", accent},
      {"success", success},
      {"info", info},
      {"teal", teal},
      {"error", error},
      {"warning", warning},
  };
}

}  // namespace prellix
