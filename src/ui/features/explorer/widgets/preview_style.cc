/*
 * Supplies a fixed block of GTK CSS as text for a larger style sheet.
 */
#include "features/explorer/widgets/preview_style.h"

namespace prellix {

namespace {

// A rule takes effect on widgets that carry its class: media-seek, for instance, is added to the
// seek bar by MediaPlayerView. Renaming a class means changing both places.
constexpr char kRules[] = R"CSS(
.preview-title { font-size: 16px; }
.preview-source, .preview-source text { font-size: 14px; color: @p_textDim; background-color: @p_background; }
.preview-source border { color: @p_textMuted; background-color: @p_background; }
.preview-audio-name { font-size: 18px; font-weight: 600; }
.preview-audio-box { border-radius: 12px; background-color: @p_card; }
scale.media-seek highlight, scale.media-seek slider {
  background-image: none; background-color: @p_success; border-color: @p_success;
}
treeview.picker-list { background-color: @p_dialogBackground; }
treeview.picker-list:selected { background-color: @p_hover; }
button.picker-select:disabled { opacity: 0.4; }
)CSS";

}  // namespace

std::string previewWidgetsCss() {
  return kRules;
}

}  // namespace prellix
