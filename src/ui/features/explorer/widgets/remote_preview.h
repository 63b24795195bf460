#pragma once

#include <gtkmm.h>

#include <string>

#include "async/task.h"

namespace prellix {

struct AppServices;
struct SftpFileModel;

// The remote list's "Preview" / "Open as text" action: modal "Downloading for preview..." with progress and
// Cancel, download into the private preview folder, then showFilePreview; "Failed to preview: " + text as a
// snack bar otherwise. `panel` is the calling panel: results are dropped when it is gone.
Task<void> previewRemoteEntry(Gtk::Widget& panel, AppServices& services, std::string serverId,
                              SftpFileModel entry);

}  // namespace prellix
