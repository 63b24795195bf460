/*
 * Turns the clipboard into button texts, counting whichever list it holds and giving no text when
 * there is nothing the button could take.
 */
#include "features/explorer/files/clipboard_labels.h"

namespace prellix::clipboard_labels {

std::optional<std::string> remotePaste(const ClipboardData* clipboard) {
  if (!clipboard || !clipboard->hasContent()) return std::nullopt;
  // Tested first, so local paths win if both lists are filled: three paths give "Paste (3) ↑".
  if (clipboard->isFromLocal()) return "Paste (" + std::to_string(clipboard->localPaths.size()) + ") ↑";
  return "Paste (" + std::to_string(clipboard->files.size()) + ") →";
}

std::optional<std::string> localDownload(const ClipboardData* clipboard) {
  if (!clipboard || !clipboard->hasContent() || clipboard->isFromLocal()) return std::nullopt;
  return "Download (" + std::to_string(clipboard->files.size()) + ") ↓";
}

}  // namespace prellix::clipboard_labels
