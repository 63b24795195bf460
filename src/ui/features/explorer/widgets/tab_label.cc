/*
 * Derives a tab's label and accent colour from the tab's path, title and state, keeping nothing
 * between calls.
 */
#include "features/explorer/widgets/tab_label.h"

#include "theme/app_colors.h"

namespace prellix {

namespace {

// The last non-empty piece of a path split at "/", or empty.
std::string lastPiece(const std::string& path) {
  std::string last;
  // Empty pieces are skipped, so doubled and trailing slashes do not matter: "/srv//www/" gives
  // "www". The last step sets start past the size, which ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

}  // namespace

TabLabelParts tabLabelParts(const TabModel& tab) {
  // Empty for "/" and for an empty path alike, so both read as the root below.
  const std::string piece = lastPiece(tab.currentPath());
  if (tab.isLocal()) return {"💻 Local", " › " + (piece.empty() ? std::string("Home") : piece)};
  return {tab.title(), ": " + (piece.empty() ? std::string("/") : piece)};
}

std::string tabLabel(const TabModel& tab) {
  const TabLabelParts parts = tabLabelParts(tab);
  return parts.place + parts.folder;
}

Color tabAccent(const TabModel& tab) {
  // The lock is tested first, so a locked tab shows amber whatever its kind.
  if (tab.isLocked()) return AppColors::lockedTab;
  return tab.isLocal() ? AppColors::success : AppColors::accent;
}

}  // namespace prellix
