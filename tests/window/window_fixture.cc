/*
 * Finds widgets by name, sends them input and waits for GTK to react, so that a test can check the
 * result straight after a call. Input takes two routes: moveTo, press and release turn a point of
 * a widget into screen coordinates and run xdotool, while drag builds GDK events and hands them to
 * GTK directly. Both rest on pump and settle, which run the main loop for a bounded time.
 * WindowServices supplies the services behind a screen, and the remaining helpers set the look,
 * resize windows and save pictures.
 */
#include "window_fixture.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "async/main_context.h"
#include "features/common/widgets/window_style.h"
#include "support/main_loop.h"

namespace prellix::test {

WindowServices::WindowServices() {
  // Counts published states for waitForStartLoad. The listener holds this, so the destructor
  // disconnects it first.
  counter = explorer->listen([this](const ExplorerState&) { ++published; });
}

WindowServices::~WindowServices() {
  counter.disconnect();
  // The state machines close before the sessions they use are disconnected. The members are
  // destroyed only after this body, so handlers that finish during the pump still find their
  // services.
  explorer->close();
  transfers->close();
  ssh->disconnectAll();
  // Handlers still waiting hold their state machine; let them end.
  pump(50);
}

void WindowServices::waitForStartLoad() {
  pumpUntil([this] { return published > 0; }, 10000);
  // The first state need not be the last one of the load, so the rest gets a little longer.
  pump(200);
}

void pump(int ms) {
  bool done = false;
  // The timer writes to a local variable through a pointer, so it must not outlive this call. When
  // it fires it removes itself; if the loop gives up first, after 5030 ms for pump(30), it is
  // removed by id below.
  const guint id = g_timeout_add(
      guint(ms),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  runMainLoopUntil([&] { return done; }, ms + 5000);
  if (!done) g_source_remove(id);
}

void settle() {
  // Draining alone could return before the next frame is due, so some time has to pass first.
  pump(30);
  drainMainContext();
}

namespace {
// Searches depth first, a parent before its children, so the first match is the outermost one on
// its branch. With firstOnly, a non-empty out is the signal to stop.
void collect(Gtk::Widget& widget, const std::string& name, std::vector<Gtk::Widget*>& out, bool firstOnly) {
  if (widget.get_name() == name) {
    out.push_back(&widget);
    if (firstOnly) return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    // forall also reaches internal children such as a dialog's content area.
    std::vector<Gtk::Widget*> children;
    // The children are gathered first and visited afterwards, so the recursion does not run inside
    // GTK's own walk over the container.
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer data) {
          static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(child));
        },
        &children);
    for (auto* child : children) {
      if (firstOnly && !out.empty()) return;
      collect(*child, name, out, firstOnly);
    }
  }
}

// A point of a widget on the screen.
struct Point {
  int x, y;
};

// Adds the window's origin, the widget's place in the window and the point: 100 + 20 + 5 gives x =
// 125. The top-level window must be realized, since its GDK window is used. kCentre is the
// smallest int, which leaves ordinary negative offsets free for points outside the widget.
Point screenPoint(Gtk::Widget& widget, int x, int y) {
  auto* toplevel = widget.get_toplevel();
  const auto allocation = widget.get_allocation();
  if (x == kCentre) x = allocation.get_width() / 2;
  if (y == kCentre) y = allocation.get_height() / 2;
  int tx = 0, ty = 0;
  widget.translate_coordinates(*toplevel, 0, 0, tx, ty);
  int originX = 0, originY = 0;
  toplevel->get_window()->get_origin(originX, originY);
  return {originX + tx + x, originY + ty + y};
}

// Real pointer input through the X server, as a user's mouse makes it.
void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The pointers lead into the strings of argv, so argv must not change from here on. The spawn
  // call needs the null at the end.
  std::vector<char*> raw;
  for (auto& argument : argv) raw.push_back(argument.data());
  raw.push_back(nullptr);
  GError* error = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                    &status, &error)) {
    ADD_FAILURE() << "xdotool: " << error->message;
    g_error_free(error);
  }
  // The main loop stood still while xdotool ran, so the events it caused are handled only now.
  pump(60);
}
}  // namespace

Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> out;
  collect(root, name, out, true);
  return out.empty() ? nullptr : out.front();
}

std::vector<Gtk::Widget*> findAllByName(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> out;
  collect(root, name, out, false);
  return out;
}

bool onScreen(Gtk::Widget& widget) {
  return widget.get_mapped();
}

void moveTo(Gtk::Widget& widget, int x, int y) {
  const Point point = screenPoint(widget, x, y);
  xdotool({"mousemove", std::to_string(point.x), std::to_string(point.y)});
}

void press(Gtk::Widget& widget, int button, int x, int y) {
  moveTo(widget, x, y);
  xdotool({"mousedown", std::to_string(button)});
}

void pressAndStartDrag(Gtk::Widget& widget, int x, int y) {
  const Point point = screenPoint(widget, x, y);
  std::vector<std::string> arguments{"mousemove", std::to_string(point.x), std::to_string(point.y),
                                     "mousedown", "1"};
  // From (100, 100) the pointer goes to (110, 106), (120, 112), (130, 118) and (140, 124), with a
  // pause before each move. The button stays down, so the caller has to let go of it.
  for (int step = 1; step <= 4; ++step) {
    arguments.insert(arguments.end(), {"sleep", "0.03", "mousemove", std::to_string(point.x + 10 * step),
                                       std::to_string(point.y + 6 * step)});
  }
  xdotool(arguments);
}

void release(Gtk::Widget& widget, int button, int x, int y) {
  // Moves before letting go, so a press on one widget and a release on another make a drag and
  // drop.
  moveTo(widget, x, y);
  xdotool({"mouseup", std::to_string(button)});
}

void releaseHere(int button) {
  xdotool({"mouseup", std::to_string(button)});
}

void click(Gtk::Widget& widget, int button) {
  press(widget, button);
  release(widget, button);
}

namespace {
GdkEvent* pointerEvent(GdkEventType type, Gtk::Widget& widget, int x) {
  GdkWindow* window = widget.get_window()->gobj();
  int wx = 0, wy = 0;
  // Coordinates relative to the widget's own GDK window.
  widget.translate_coordinates(*widget.get_toplevel(), 0, 0, wx, wy);
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  int tx = 0, ty = 0;
  widget.get_toplevel()->get_window()->get_origin(tx, ty);
  // GDK wants coordinates within the widget's GDK window, which may be its own or an ancestor's.
  // With the top-level at 100 and the widget 20 into it, x = 5 becomes 25 if it draws in the
  // top-level's window, but stays 5 if its own window starts at 120.
  const double ex = x + (tx + wx - ox);
  const double ey = widget.get_allocated_height() / 2.0 + (ty + wy - oy);
  GdkEvent* event = gdk_event_new(type);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  // A new event has no device, and GTK uses the device to find the grab a press has set up.
  gdk_event_set_device(event, pointer);
  if (type == GDK_MOTION_NOTIFY) {
    // gdk_event_free gives up a reference to the window, so the event needs one of its own.
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.x = ex;
    event->motion.y = ey;
    event->motion.x_root = ox + ex;
    event->motion.y_root = oy + ey;
    event->motion.state = GDK_BUTTON1_MASK;
    event->motion.time = GDK_CURRENT_TIME;
  } else {
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.x = ex;
    event->button.y = ey;
    event->button.x_root = ox + ex;
    event->button.y_root = oy + ey;
    event->button.button = 1;
    // The state describes the buttons just before the event: not yet held at the press, still held
    // at the release.
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    event->button.time = GDK_CURRENT_TIME;
  }
  return event;
}

// Takes over the event and frees it. Draining afterwards lets handlers finish before the next
// event is made.
void dispatch(GdkEvent* event) {
  gtk_main_do_event(event);
  gdk_event_free(event);
  drainMainContext();
}
}  // namespace

void drag(Gtk::Widget& widget, const std::vector<int>& xs) {
  if (xs.empty()) return;
  dispatch(pointerEvent(GDK_BUTTON_PRESS, widget, xs.front()));
  // For {10, 40, 80} this presses at 10, moves to 40 and 80, and releases at 80. Each position is
  // worked out just before it is sent, so it follows a widget that the drag itself moves.
  for (std::size_t i = 1; i < xs.size(); ++i) dispatch(pointerEvent(GDK_MOTION_NOTIFY, widget, xs[i]));
  dispatch(pointerEvent(GDK_BUTTON_RELEASE, widget, xs.back()));
  settle();
}

void key(Gtk::Window& window, guint keyval) {
  gdk_test_simulate_key(window.get_window()->gobj(), -1, -1, keyval, GdkModifierType(0), GDK_KEY_PRESS);
  gdk_test_simulate_key(window.get_window()->gobj(), -1, -1, keyval, GdkModifierType(0), GDK_KEY_RELEASE);
  pump(40);
}

void resize(Gtk::Window& window, int width, int height) {
  // In steps, as a user drags the window's edge, so that parts that go away
  // at a narrower width make room before the next step.
  for (int current = window.get_allocated_width(); current - width > 40; current -= 40) {
    // Going from 1000 to 900 asks for 960, then 920, and the call after the loop asks for 900.
    // Widening skips the loop.
    window.resize(current - 40, height);
    pumpUntil([&] { return window.get_allocated_width() == current - 40; }, 5000);
  }
  window.resize(width, height);
  pumpUntil([&] { return window.get_allocated_width() == width; }, 5000);
  // Read only for the failure message, which then shows when the content's minimum width held the
  // window open.
  int minimum = 0, natural = 0;
  window.get_preferred_width(minimum, natural);
  EXPECT_EQ(window.get_allocated_width(), width) << "the window asks for at least " << minimum;
  settle();
}

void useTheme(AppTheme& theme, Brightness brightness) {
  // Sets dark or light explicitly and never the system mode, so the desktop's own preference does
  // not decide the result.
  theme.setThemeMode(brightness == Brightness::dark ? ThemeMode::dark : ThemeMode::light);
  WindowStyle::apply(brightness);
  settle();
}

void snapshotScreen(Gtk::Window& window, const std::string& name) {
  settle();
  int x = 0, y = 0;
  window.get_window()->get_origin(x, y);
  // Copies the window's rectangle out of the root window, so a pop-up is included only as far as
  // it lies over the window.
  auto picture = Gdk::Pixbuf::create(Gdk::Screen::get_default()->get_root_window(), x, y,
                                     window.get_allocated_width(), window.get_allocated_height());
  const char* dir = g_getenv("PRELLIX_ARTIFACT_DIR");
  picture->save(std::string(dir ? dir : ".") + "/" + name + ".png", "png");
}

namespace {
void collectText(Gtk::Widget& widget, std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
    // Texts are joined without a separator, in the order of the children.
    if (label->get_visible()) text += label->get_text();
  } else if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (auto* child : container->get_children()) collectText(*child, text);
  }
}
}  // namespace

std::string shownTooltipText() {
  std::string text;
  for (auto* window : Gtk::Window::list_toplevels())
    if (window->get_visible() && window->get_type_hint() == Gdk::WINDOW_TYPE_HINT_TOOLTIP)
      collectText(*window, text);
  return text;
}

void snapshot(Gtk::Widget& widget, const std::string& name) {
  settle();
  auto* toplevel = widget.get_toplevel();
  auto window = toplevel->get_window();
  // A window that is not yet realized has nothing to copy, so no picture is written.
  if (!window) return;
  auto picture = Gdk::Pixbuf::create(window, 0, 0, window->get_width(), window->get_height());
  const char* dir = g_getenv("PRELLIX_ARTIFACT_DIR");
  const std::string path = std::string(dir ? dir : ".") + "/" + name + ".png";
  try {
    picture->save(path, "png");
  } catch (const Glib::Error& error) {
    ADD_FAILURE() << "cannot write " << path << ": " << error.what();
  }
}

std::string tempDir() {
  // The name is freed on return, after the string has been built from it. Removing the folder is
  // left to the caller.
  g_autofree char* dir = g_dir_make_tmp("prellix-window-XXXXXX", nullptr);
  return dir ? dir : "/tmp";
}

std::string appDataDir() {
  return StorageService::resolveDataFolder();
}

}  // namespace prellix::test
