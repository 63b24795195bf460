#pragma once

#include <gtkmm.h>

#include <memory>

#include "features/explorer/bloc/explorer_state.h"

namespace prellix {

struct AppServices;
class ExplorerLayout;
class FileListWidget;
class LocalFileListWidget;

// Puts the two file panels into the layout's slots: the remote list lives as
// long as the layout; the local panel is created when the local tab is shown
// and discarded when a remote tab is, so it starts again from the local
// tab's path.
class ExplorerPanels : public sigc::trackable {
 public:
  ExplorerPanels(AppServices& services, ExplorerLayout& layout);
  ~ExplorerPanels();
  ExplorerPanels(const ExplorerPanels&) = delete;
  ExplorerPanels& operator=(const ExplorerPanels&) = delete;

  FileListWidget& remote() { return *remote_; }
  // Null while a remote tab is shown.
  LocalFileListWidget* local() { return local_.get(); }

 private:
  void render(const ExplorerState& state);
  void renderLatest();

  AppServices& services_;
  ExplorerLayout& layout_;
  std::unique_ptr<FileListWidget> remote_;
  std::unique_ptr<LocalFileListWidget> local_;
  sigc::connection subscription_;
  sigc::connection pendingDiscard_;
};

}  // namespace prellix
