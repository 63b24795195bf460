/*
 * Lays out the navigation bar and copies a View into its widgets. The constructor builds the fixed
 * parts once, and render() then updates path, button states and paste label; clicks are left to
 * whoever connects to the buttons through the accessors.
 */
#include "features/explorer/widgets/remote_path_bar.h"

#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/widgets/bar_button.h"
#include "models/display_text.h"

namespace prellix {

RemotePathBar::RemotePathBar() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2) {
  set_name("path-bar");
  get_style_context()->add_class("path-bar");
  set_size_request(-1, 36);
  makeBarButton(back_, "go-previous-symbolic", "Back", "path-back");
  makeBarButton(forward_, "go-next-symbolic", "Forward", "path-forward");
  makeBarButton(refresh_, "view-refresh-symbolic", "Refresh", "path-refresh");
  makeBarButton(home_, "go-home-symbolic", "Home", "path-home");
  makeBarButton(newFolder_, "folder-new-symbolic", "New Folder", "path-new-folder");
  makeBarButton(bookmark_, "bookmark-new-symbolic", "Bookmark this folder", "path-bookmark");
  // The order of this list is the order on screen, from left to right.
  for (Gtk::Button* button : {&back_, &forward_, &refresh_, &home_, &newFolder_, &bookmark_})
    pack_start(*button, false, false);

  field_.get_style_context()->add_class("path-field");
  field_.set_valign(Gtk::ALIGN_CENTER);
  field_.set_margin_start(6);
  field_.set_margin_end(6);
  path_.set_name("path-text");
  path_.set_xalign(0);
  // A long path is cut at its end with an ellipsis, so it does not force the bar wider.
  path_.set_ellipsize(Pango::ELLIPSIZE_END);
  path_.set_single_line_mode(true);
  path_.set_selectable(false);
  field_.pack_start(path_, true, true);
  pack_start(field_, true, true);

  makeFillButton(paste_, pasteText_, "edit-paste-symbolic", "paste-button", "path-paste");
  pack_start(paste_, false, false);
  show_all();
  // Must follow show_all(), which would make the button visible again; it stays hidden until
  // render() gets a label.
  paste_.hide();
}

void RemotePathBar::render(const View& view) {
  // The accessible name is set along with the text, so a screen reader hears the same path.
  if (path_.get_text() != view.path) {
    path_.set_text(displayText(view.path));
    setAccessibleName(path_, displayText(view.path));
  }
  back_.set_sensitive(view.canGoBack);
  forward_.set_sensitive(view.canGoForward);
  // The label is filled in before the button is shown, so it does not appear with an old count.
  if (view.pasteLabel) {
    pasteText_.set_text(*view.pasteLabel);
    setAccessibleName(paste_, *view.pasteLabel);
    paste_.show();
  } else {
    paste_.hide();
  }
}

}  // namespace prellix
