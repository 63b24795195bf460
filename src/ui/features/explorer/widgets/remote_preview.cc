#include "features/explorer/widgets/remote_preview.h"

#include "models/file_model.h"

namespace prellix {

Task<void> previewRemoteEntry(Gtk::Widget&, AppServices&, std::string, SftpFileModel) {
  co_return;
}

}  // namespace prellix
