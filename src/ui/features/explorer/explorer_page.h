#pragma once

#include <gtkmm.h>

#include "features/explorer/explorer_layout.h"
#include "features/explorer/widgets/explorer_panels.h"

namespace prellix {

struct AppServices;

// The application's one main screen. It has no state of its own: it shows the
// explorer layout, which reads the state machines the root provides.
class ExplorerPage : public Gtk::Box {
 public:
  explicit ExplorerPage(AppServices& services);

  ExplorerLayout& layout() { return layout_; }
  ExplorerPanels& panels() { return panels_; }

 private:
  ExplorerLayout layout_;
  ExplorerPanels panels_;
};

}  // namespace prellix
