/*
 * Builds the row of controls above a folder listing and keeps it in step with the panel's state.
 * The constructor creates and packs the widgets once; after that, render copies a View into them
 * and holds no state beyond what the widgets show. No click is handled here.
 */
#include "features/explorer/widgets/local_panel_bar.h"

#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/widgets/bar_button.h"
#include "models/display_text.h"

namespace prellix {

LocalPanelBar::LocalPanelBar() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2) {
  set_name("local-bar");
  get_style_context()->add_class("local-bar");
  makeBarButton(parent_, "go-up-symbolic", "Parent folder", "local-parent");
  makeBarButton(refresh_, "view-refresh-symbolic", "Refresh", "local-refresh");
  makeBarButton(newFolder_, "folder-new-symbolic", "New Folder", "local-new-folder");
  makeBarButton(bookmark_, "bookmark-new-symbolic", "Bookmark this folder", "local-bookmark");
  // bookmark_ is left out because it is packed last, which puts it at the right end.
  for (Gtk::Button* button : {&parent_, &refresh_, &newFolder_}) pack_start(*button, false, false);

  location_.get_style_context()->add_class("location");
  location_.set_margin_start(8);
  location_.set_margin_end(8);
  computer_.set_from_icon_name("computer-symbolic", Gtk::ICON_SIZE_BUTTON);
  computer_.set_pixel_size(16);
  path_.set_name("local-path");
  path_.set_xalign(0);
  // A long path loses its beginning, so the current folder's name stays readable.
  path_.set_ellipsize(Pango::ELLIPSIZE_START);
  location_.pack_start(computer_, false, false);
  location_.pack_start(path_, true, true);
  pack_start(location_, true, true);

  makeFillButton(copy_, copyText_, "edit-copy-symbolic", "copy-button", "local-copy");
  makeFillButton(download_, downloadText_, "folder-download-symbolic", "download-button", "local-download");
  copy_.set_margin_end(4);
  download_.set_margin_end(4);
  pack_start(copy_, false, false);
  pack_start(download_, false, false);
  pack_start(bookmark_, false, false);
  show_all();
  // Must follow show_all, which would make both buttons visible again; they stay hidden until
  // render has something for them.
  copy_.hide();
  download_.hide();
}

void LocalPanelBar::render(const View& view) {
  if (path_.get_text() != view.path) {
    path_.set_text(displayText(view.path));
    setAccessibleName(path_, displayText(view.path));
  }
  // The root has no parent to go up to.
  parent_.set_sensitive(view.path != "/");
  // Three selected entries give "Copy (3)"; zero hides the button.
  if (view.selected > 0) {
    const std::string label = "Copy (" + std::to_string(view.selected) + ")";
    copyText_.set_text(label);
    setAccessibleName(copy_, label);
    copy_.show();
  } else {
    copy_.hide();
  }
  if (view.downloadLabel) {
    downloadText_.set_text(*view.downloadLabel);
    setAccessibleName(download_, *view.downloadLabel);
    download_.show();
  } else {
    download_.hide();
  }
}

}  // namespace prellix
