#pragma once

#include <gtkmm.h>

#include "app/app_theme.h"

namespace prellix {

class CrossFade;

// Everything the application shows, inside the host's view: the root widget,
// themed by the shell's AppTheme, with theme changes cross-faded over it.
// Floating pages and notices may be laid over the root through overlay().
class AppShell : public Gtk::Overlay {
 public:
  AppShell();
  ~AppShell() override;

  AppTheme& theme() { return theme_; }

  // Shows root (a managed widget) as the whole content, replacing any before.
  void setRoot(Gtk::Widget& root);
  Gtk::Widget* root() { return root_; }

  // The fade in progress, or null.
  CrossFade* crossFade() { return fade_; }

 private:
  void fadeOut();

  AppTheme theme_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Widget* root_ = nullptr;
  CrossFade* fade_ = nullptr;
};

}  // namespace prellix
