#include "app/root_widget.h"

#include "platform/app_host.h"

namespace prellix {

Gtk::Widget& buildRootWidget(AppShell&) {
  // Until the explorer exists: the themed, empty home screen with the mark.
  auto* screen = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  screen->set_name("empty-home");
  screen->get_style_context()->add_class("bg-background");
  screen->set_valign(Gtk::ALIGN_FILL);

  auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  centre->set_valign(Gtk::ALIGN_CENTER);
  centre->set_halign(Gtk::ALIGN_CENTER);
  centre->set_vexpand(true);
  try {
    auto logo =
        Gdk::Pixbuf::create_from_file(AppHost::assetPath("assets/logo_sftp_prellix.png"), 96, 96, true);
    centre->pack_start(*Gtk::make_managed<Gtk::Image>(logo), Gtk::PACK_SHRINK);
  } catch (const Glib::Error&) {
    // A missing logo leaves the screen empty; nothing to report.
  }
  auto* title = Gtk::make_managed<Gtk::Label>("SFTP Prellix");
  title->get_style_context()->add_class("fg-text-dim");
  title->get_style_context()->add_class("empty-home-title");
  centre->pack_start(*title, Gtk::PACK_SHRINK);
  screen->pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
  screen->show_all();
  return *screen;
}

}  // namespace prellix
