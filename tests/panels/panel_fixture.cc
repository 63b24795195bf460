/*
 * Runs the explorer page in a real GTK window and drives it with made-up input for the tests that
 * derive from it. SetUp moves HOME to a temporary folder before the services exist, and open()
 * then builds the page on those services. Anything that goes through page_ therefore needs open()
 * first. The helpers that publish state or send input settle the main loop before they return, so
 * a test can assert on its next line.
 */
#include "panels/panel_fixture.h"

#include <chrono>
#include <cstdlib>

#include "features/common/widgets/window_style.h"
#include "features/explorer/widgets/file_panel_style.h"
#include "support/main_loop.h"

namespace prellix::test {

void PanelTest::SetUp() {
  WindowStyle::apply(Brightness::dark);
  FilePanelStyle::apply(Brightness::dark);
  // Copied into a string before setenv below, which may invalidate the pointer getenv gave.
  oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
  home = tempDir();
  setenv("HOME", home.c_str(), 1);
  services = std::make_unique<WindowServices>();
  services->waitForStartLoad();
}

void PanelTest::TearDown() {
  // Dialogs a test left open are cancelled first, so that their handlers run in settle() while
  // window and services still exist.
  for (auto* top : Gtk::Window::list_toplevels())
    if (auto* d = dynamic_cast<Gtk::Dialog*>(top); d && d->get_visible()) d->response(Gtk::RESPONSE_CANCEL);
  settle();
  // The window goes before the services its page was built on. It owns the page, so page_ dangles
  // from here on.
  window.reset();
  services.reset();
  settle();
  setenv("HOME", oldHome_.c_str(), 1);
}

void PanelTest::open(int width, int height) {
  window = std::make_unique<Gtk::Window>();
  window->set_default_size(width, height);
  page_ = Gtk::make_managed<ExplorerPage>(services->services);
  window->add(*page_);
  window->show_all();
  pumpUntil([&] { return window->get_allocated_width() == width; });
  settle();
}

LocalFileListWidget& PanelTest::local() {
  auto* panel = page_->panels().local();
  if (!panel) throw std::runtime_error("the local panel is not shown");
  return *panel;
}

void PanelTest::publish(ExplorerState::Changes changes) {
  bloc().publish(state().copyWith(std::move(changes)));
  settle();
}

void PanelTest::waitForLocal(const std::string& path) {
  // The panel is looked up anew in each round because it may not be there yet. The path alone is
  // not enough, as it can match while the listing is still loading.
  pumpUntil([&] {
    auto* panel = page_->panels().local();
    return panel && !panel->loading() && panel->currentPath() == path;
  });
  settle();
}

Gtk::Dialog* PanelTest::dialog(const std::string& title) {
  for (auto* top : Gtk::Window::list_toplevels()) {
    auto* found = dynamic_cast<Gtk::Dialog*>(top);
    if (found && found->get_visible() && found->get_title() == title) return found;
  }
  return nullptr;
}

Gtk::Dialog& PanelTest::waitForDialog(const std::string& title) {
  pumpUntil([&] { return dialog(title) != nullptr; });
  settle();
  return *dialog(title);
}

bool PanelTest::sendKey(Gtk::Widget& widget, guint keyval, guint modifiers) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to the event's window, so the event must hold one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = modifiers;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // GTK matches key bindings by hardware keycode as well, so the first key that yields keyval is
  // filled in.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
  }
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  const bool handled = gtk_widget_event(widget.gobj(), event);
  gdk_event_free(event);
  settle();
  return handled;
}

void PanelTest::answer(Gtk::Dialog& dialog, const std::string& label) {
  for (auto* child : dialog.get_action_area()->get_children()) {
    auto* button = dynamic_cast<Gtk::Button*>(child);
    if (button && button->get_label() == label) {
      button->clicked();
      settle();
      return;
    }
  }
  // FAIL() only returns from this helper; the calling test runs on.
  FAIL() << "no button " << label;
}

PanelTest::LongPress PanelTest::longPress(EntryListView& list, int index,
                                          const std::function<Gtk::Menu*()>& menuOf, int liftAfterMs) {
  const Gdk::Rectangle area = list.rowArea(index);
  // Pressed near the row's left end, so that the menu (at the row's centre) is not under the pointer.
  int x = 0, y = 0;
  // rowArea counts from the bin window, while press takes widget coordinates.
  list.convert_bin_window_to_widget_coords(area.get_x() + 40, area.get_y() + area.get_height() / 2, x, y);
  const auto start = std::chrono::steady_clock::now();
  press(list, 1, x, y);
  auto shown = [&] { return menuOf() && menuOf()->get_visible(); };
  pumpUntil(shown, 5000);
  LongPress result;
  result.heldMs =
      int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count());
  result.menu = menuOf();
  if (shown()) {
    int menuX = 0, menuY = 0, binX = 0, binY = 0;
    // Both origins are in root coordinates. With the bin window at y 100 and a row at 48, 24 high,
    // the centre is 160, so a menu at 161 gives dy 1.
    result.menu->get_toplevel()->get_window()->get_origin(menuX, menuY);
    list.get_bin_window()->get_origin(binX, binY);
    result.dx = menuX - (binX + area.get_x() + area.get_width() / 2);
    result.dy = menuY - (binY + area.get_y() + area.get_height() / 2);
  }
  if (liftAfterMs > 0) pump(liftAfterMs);
  releaseHere(1);
  settle();
  return result;
}

void PanelTest::snapshotBoth(const std::string& name) {
  for (auto brightness : {Brightness::dark, Brightness::light}) {
    WindowStyle::apply(brightness);
    FilePanelStyle::apply(brightness);
    window->queue_draw();
    pump(150);
    snapshot(*window, name + (brightness == Brightness::dark ? "_dark" : "_light"));
  }
  WindowStyle::apply(Brightness::dark);
  FilePanelStyle::apply(Brightness::dark);
}

}  // namespace prellix::test
