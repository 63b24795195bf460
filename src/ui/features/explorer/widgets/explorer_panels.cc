#include "features/explorer/widgets/explorer_panels.h"

#include "app/sftp_prellix_app.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/explorer_layout.h"
#include "features/explorer/widgets/file_list_widget.h"
#include "features/explorer/widgets/local_file_list_widget.h"

namespace prellix {

ExplorerPanels::ExplorerPanels(AppServices& services, ExplorerLayout& layout)
    : services_(services), layout_(layout) {
  remote_ = std::make_unique<FileListWidget>(services_, layout_.notices());
  layout_.remotePanelSlot().pack_start(*remote_, true, true);
  render(services_.explorerBloc.state());
  subscription_ = services_.explorerBloc.listen([this](const ExplorerState& state) { render(state); });
}

ExplorerPanels::~ExplorerPanels() {
  subscription_.disconnect();
}

void ExplorerPanels::render(const ExplorerState& state) {
  const bool localShown = state.activeTabId() == std::string(kLocalId);
  if (localShown && !local_) {
    local_ = std::make_unique<LocalFileListWidget>(services_, layout_.notices());
    layout_.localPanelSlot().pack_start(*local_, true, true);
  } else if (!localShown && local_) {
    local_.reset();
  }
}

}  // namespace prellix
