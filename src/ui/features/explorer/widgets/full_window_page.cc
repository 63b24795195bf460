/*
 * Lays a page over a window's content by hiding the host box's visible children and packing the
 * page beside them. The destructor cuts the Escape handler, then shows the children that still
 * exist.
 */
#include "features/explorer/widgets/full_window_page.h"

#include <gdk/gdkkeysyms.h>

#include <stdexcept>

#include "app/sftp_prellix_app.h"

namespace prellix {

namespace {

// The application root wins as soon as it is met; otherwise the last box met on the way up is the
// outermost.
Gtk::Box* pageHost(Gtk::Widget& context) {
  Gtk::Box* outermost = nullptr;
  for (Gtk::Widget* widget = &context; widget; widget = widget->get_parent()) {
    if (auto* root = dynamic_cast<SftpPrellixApp*>(widget)) return root;
    if (auto* box = dynamic_cast<Gtk::Box*>(widget)) outermost = box;
  }
  return outermost;
}

}  // namespace

PageCover::PageCover(Gtk::Widget& context, Gtk::Widget& page, std::function<void()> onBack) {
  Gtk::Box* host = pageHost(context);
  if (!host) throw std::logic_error("the page's context is in no window");
  const auto children = host->get_children();
  // Reserved up front: the weak pointers point into this vector.
  hidden_.reserve(children.size());
  for (auto* child : children) {
    // Children already hidden are not recorded, so they stay hidden afterwards.
    if (!child->get_visible()) continue;
    child->hide();
    hidden_.push_back(child->gobj());
    g_object_add_weak_pointer(G_OBJECT(hidden_.back()), reinterpret_cast<gpointer*>(&hidden_.back()));
  }
  host->pack_start(page, true, true);
  page.show();
  if (auto* window = dynamic_cast<Gtk::Window*>(host->get_toplevel())) {
    escape_ = window->signal_key_press_event().connect(
        [onBack = std::move(onBack)](GdkEventKey* event) {
          if (event->keyval != GDK_KEY_Escape) return false;
          onBack();
          return true;
        },
        false);
  }
}

PageCover::~PageCover() {
  escape_.disconnect();
  for (auto*& widget : hidden_) {
    if (!widget) continue;
    // Unregistered before hidden_ is freed, or GObject would later write null into released
    // memory.
    g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    if (!gtk_widget_in_destruction(widget)) gtk_widget_show(widget);
  }
}

}  // namespace prellix
