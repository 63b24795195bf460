/*
 * Shows the progress of a download and passes a press of "Cancel" on to its creator. It neither
 * transfers anything nor closes itself: the owner feeds setProgress() and destroys the dialog when
 * the work is over.
 */
#include "features/explorer/widgets/preview_download_dialog.h"

#include "models/file_model.h"

namespace prellix {

namespace {

// Borrows the file model's formatting, so sizes here read the same as the model's own.
std::string sizeText(std::uint64_t bytes) {
  SftpFileModel sized;
  sized.size = static_cast<std::int64_t>(bytes);
  return sized.formattedSize();
}

}  // namespace

PreviewDownloadDialog::PreviewDownloadDialog(Gtk::Window& parent, std::function<void()> onCancel)
    : Gtk::Dialog("", parent, true) {
  set_name("preview-download");
  get_style_context()->add_class("prellix-dialog");
  set_decorated(false);
  set_resizable(false);
  set_deletable(false);
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  property_destroy_with_parent() = true;
  set_skip_taskbar_hint(true);
  // Only "Cancel" ends the download: Escape and the window manager's close do nothing.
  signal_delete_event().connect([](GdkEventAny*) { return true; }, false);
  // Returning true for Escape stops the key before the dialog's own binding can close it; other
  // keys pass through.
  signal_key_press_event().connect([](GdkEventKey* event) { return event->keyval == GDK_KEY_Escape; }, false);

  card_.set_name("preview-download-card");
  card_.get_style_context()->add_class("bg-card");
  card_.set_spacing(12);
  card_.set_border_width(24);
  spinner_.set_size_request(32, 32);
  spinner_.start();
  text_.set_name("preview-download-text");
  text_.get_style_context()->add_class("fg-text-main");
  Pango::AttrList attributes;
  // An absolute size is in Pango units of 1/1024 device unit, so 13 * 1024 = 13312 means 13 pixels
  // on screen.
  auto size = Pango::Attribute::create_attr_size_absolute(13 * PANGO_SCALE);
  attributes.insert(size);
  text_.set_attributes(attributes);
  bar_.set_name("preview-download-bar");
  progress_.set_name("preview-download-progress");
  progress_.get_style_context()->add_class("fg-text-muted");
  cancel_.set_name("preview-download-cancel");
  cancel_.set_halign(Gtk::ALIGN_CENTER);
  cancel_.signal_clicked().connect([this, onCancel = std::move(onCancel)] {
    // Disabled before the callback, so a second click cannot cancel twice while the download winds
    // down.
    cancel_.set_sensitive(false);
    onCancel();
  });
  card_.pack_start(spinner_, false, false);
  card_.pack_start(text_, false, false);
  card_.pack_start(bar_, false, false);
  card_.pack_start(progress_, false, false);
  card_.pack_start(cancel_, false, false);
  get_content_area()->pack_start(card_, true, true);
  get_content_area()->set_border_width(0);
  setProgress(0, 0);
  show_all_children();
}

PreviewDownloadDialog::~PreviewDownloadDialog() = default;

// With 512 of 1024 bytes the bar stands at 0.5; more bytes than the total still give 1.0. With
// total 0 there is no fraction to show, so the bar moves one pulse step per call.
void PreviewDownloadDialog::setProgress(std::uint64_t received, std::uint64_t total) {
  progress_.set_text(total ? sizeText(received) + " of " + sizeText(total) : sizeText(received));
  if (total) {
    bar_.set_fraction(std::min(1.0, double(received) / double(total)));
  } else {
    bar_.pulse();
  }
}

}  // namespace prellix
