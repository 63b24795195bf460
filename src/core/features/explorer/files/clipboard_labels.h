#pragma once

#include <optional>
#include <string>

#include "features/explorer/bloc/explorer_state.h"

// The labels of the buttons that paste the explorer clipboard.
namespace prellix::clipboard_labels {

// The remote list's "Paste (n) ↑" (local paths: an upload) or "Paste (n) →"
// (remote entries); nothing while the clipboard is absent or empty.
std::optional<std::string> remotePaste(const ClipboardData* clipboard);
// The local panel's "Download (n) ↓", only while the clipboard holds remote
// entries.
std::optional<std::string> localDownload(const ClipboardData* clipboard);

}  // namespace prellix::clipboard_labels
