#pragma once

#include <gtkmm.h>

#include <functional>
#include <vector>

namespace prellix {

// Puts a page over the whole window that holds `context`: into the application's root when context is
// inside it, otherwise into the outermost box below the window, hiding what was shown there. Escape (the
// platform's back action) calls onBack while the cover lives. The page owns its cover: when the page is
// destroyed, the cover shows again what it hid.
class PageCover {
 public:
  // Packs page (a managed widget) into the host; throws std::logic_error when context is in no box.
  PageCover(Gtk::Widget& context, Gtk::Widget& page, std::function<void()> onBack);
  ~PageCover();
  PageCover(const PageCover&) = delete;
  PageCover& operator=(const PageCover&) = delete;

 private:
  // Weak pointers: a widget destroyed with the window while the page is up is not touched again.
  std::vector<GtkWidget*> hidden_;
  sigc::connection escape_;
};

}  // namespace prellix
