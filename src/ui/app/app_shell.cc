/*
 * Hosts one root widget in a box and, when the theme is about to change, lays a fading picture of
 * the old look over it.
 */
#include "app/app_shell.h"

#include "app/cross_fade.h"

namespace prellix {

AppShell::AppShell() {
  get_style_context()->add_class("app-shell");
  content_.get_style_context()->add_class("bg-background");
  add(content_);
  content_.show();
  theme_.signalWillChange().connect([this](Brightness) { fadeOut(); });
}

AppShell::~AppShell() {
  // The screens go before the theme they may still refer to.
  if (root_) content_.remove(*root_);
}

void AppShell::setRoot(Gtk::Widget& root) {
  if (root_) content_.remove(*root_);
  root_ = &root;
  root.set_hexpand(true);
  root.set_vexpand(true);
  content_.pack_start(root, Gtk::PACK_EXPAND_WIDGET);
  root.show();
}

void AppShell::fadeOut() {
  if (fade_) fade_->finish();
  fade_ = CrossFade::start(*this, content_);
  if (!fade_) return;
  fade_->signal_unrealize().connect([this, fade = fade_] {
    // The older picture may unrealize after a newer one has taken its place; the comparison keeps
    // it from clearing the newer pointer.
    if (fade_ == fade) fade_ = nullptr;
  });
}

}  // namespace prellix
