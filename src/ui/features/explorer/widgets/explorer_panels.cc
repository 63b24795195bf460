/*
 * Keeps the two panels in step with the active tab: the constructor builds the remote panel and
 * renders the current state, and later states from the bloc run render again, which creates or
 * drops the local panel. Dropping waits while a drag from the local panel is under way;
 * renderLatest then retries with whatever state holds by that time.
 */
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
  pendingDiscard_.disconnect();
}

void ExplorerPanels::renderLatest() {
  render(services_.explorerBloc.state());
}

void ExplorerPanels::render(const ExplorerState& state) {
  const bool localShown = state.activeTabId() == std::string(kLocalId);
  if (localShown && !local_) {
    local_ = std::make_unique<LocalFileListWidget>(services_, layout_.notices());
    layout_.localPanelSlot().pack_start(*local_, true, true);
  } else if (!localShown && local_) {
    // A drag that started in the local panel may be carried over to a remote
    // tab: the panel must answer for its payload before it goes.
    if (local_->list().dragging()) {
      // Several states can arrive during one drag, and one handler is enough for them.
      if (!pendingDiscard_.connected())
        pendingDiscard_ = local_->list().signalDragFinished().connect([this] {
          // Waiting for idle keeps the list from being destroyed inside its own signal.
          Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ExplorerPanels::renderLatest));
        });
      return;
    }
    pendingDiscard_.disconnect();
    local_.reset();
  }
}

}  // namespace prellix
