#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "features/common/widgets/window_style.h"
#include "features/explorer/explorer_page.h"
#include "support/main_loop.h"
#include "window/window_fixture.h"

namespace prellix::test {

// The explorer window over a store the test fills first, with the real state
// machines: what the toolbar's dialogs open over.
struct ExplorerWindow {
  explicit ExplorerWindow(int width = 1100, int height = 760) {
    WindowStyle::apply(Brightness::dark);
    services = std::make_unique<WindowServices>();
    services->waitForStartLoad();
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    page = Gtk::make_managed<ExplorerPage>(services->services);
    window->add(*page);
    window->show_all();
    pumpUntil([&] { return window->get_allocated_width() == width && page->layout().sidebarStateLoaded(); });
    settle();
  }
  ~ExplorerWindow() {
    window.reset();
    services.reset();
    settle();
  }

  ExplorerLayout& layout() { return page->layout(); }
  SnackBarHost& notices() { return layout().notices(); }
  ExplorerBloc& bloc() { return *services->explorer; }
  void press(const std::string& buttonName) { find<Gtk::Button>(*window, buttonName).clicked(); }

  std::unique_ptr<WindowServices> services;
  std::unique_ptr<Gtk::Window> window;
  ExplorerPage* page = nullptr;
};

// The dialog of type D on screen now, or null. Dialogs are deleted soon after
// they close, so tests look them up again rather than keep a pointer.
template <class D>
D* visibleDialog() {
  for (auto* window : Gtk::Window::list_toplevels())
    if (auto* dialog = dynamic_cast<D*>(window); dialog && dialog->get_visible()) return dialog;
  return nullptr;
}

// The dialog of type D on screen, once there is one.
template <class D>
D* openedDialog(int timeoutMs = 5000) {
  pumpUntil([] { return visibleDialog<D>() != nullptr; }, timeoutMs);
  return visibleDialog<D>();
}

}  // namespace prellix::test
