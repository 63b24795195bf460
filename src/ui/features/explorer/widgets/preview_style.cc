#include "features/explorer/widgets/preview_style.h"

#include <gtkmm.h>

#include <string>

#include "features/common/widgets/window_style.h"
#include "theme/app_colors.h"

namespace prellix {

void installPreviewStyle() {
  static Glib::RefPtr<Gtk::CssProvider> provider;
  static Brightness installed = Brightness::dark;
  // Rebuilt when the theme's brightness changed since the last page was opened.
  if (provider && installed == WindowStyle::current()) return;
  installed = WindowStyle::current();
  const AppColors colors(installed);
  const std::string green = AppColors::success.css();
  std::string css;
  css += ".preview-title { font-size: 16px; }\n";
  css += ".preview-source, .preview-source text { font-size: 14px; color: " + colors.textDim().css() +
         "; background-color: " + colors.background().css() + "; }\n";
  css += ".preview-audio-name { font-size: 18px; font-weight: 600; }\n";
  css += ".preview-audio-box { border-radius: 12px; background-color: " + colors.card().css() + "; }\n";
  // The folder picker's rows: highlighted under the pointer, and its filled button visibly off while it
  // cannot be used.
  css += "treeview.picker-list { background-color: " + colors.dialogBackground().css() + "; }\n";
  css += "treeview.picker-list:selected { background-color: " + colors.hover().css() + "; }\n";
  css += "button.picker-select:disabled { opacity: 0.4; }\n";
  // The played part and the handle of the seek bar are green.
  for (const char* part : {"highlight", "slider"}) {
    css += std::string("scale.media-seek ") + part + " { background-image: none; background-color: " + green +
           "; border-color: " + green + "; }\n";
  }
  if (!provider) {
    provider = Gtk::CssProvider::create();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  provider->load_from_data(css);
}

}  // namespace prellix
