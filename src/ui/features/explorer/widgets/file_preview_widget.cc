#include "features/explorer/widgets/file_preview_widget.h"

#include "async/errors.h"
#include "async/executor.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/preview/preview_folder.h"
#include "features/explorer/widgets/full_window_page.h"
#include "features/explorer/widgets/media_player_view.h"
#include "features/explorer/widgets/text_preview_view.h"
#include "features/explorer/widgets/zoomable_image_view.h"
#include "models/display_text.h"
#include "platform/app_host.h"

namespace prellix {

namespace {

constexpr int kAudioBoxHeight = 100;

// The texts of the body may hold the file's name or path, which need not be UTF-8.
Gtk::Label& label(const std::string& text, const std::string& name) {
  auto* widget = Gtk::make_managed<Gtk::Label>(displayText(text));
  widget->set_name(name);
  widget->set_line_wrap(true);
  widget->set_justify(Gtk::JUSTIFY_CENTER);
  return *widget;
}

Gtk::Image& icon(const char* name, int pixels, const char* cssClass) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_DIALOG);
  image->set_pixel_size(pixels);
  image->get_style_context()->add_class(cssClass);
  return *image;
}

// The text page's content, or the sentence that says why there is none.
struct LoadedText {
  std::optional<TextPreview> text;
  std::optional<std::string> error;
};

Task<LoadedText> loadText(std::string path) {
  // A copy made from a remote file may hold only its beginning; the page names the whole file's size.
  const auto wholeSize = PreviewFolder::instance().wholeSizeOf(path);
  auto job = [path, wholeSize] { return readTextPreview(path, kTextPreviewLimit, wholeSize); };
  LoadedText loaded;
  try {
    auto work = runInBackground(std::move(job));
    loaded.text = co_await std::move(work);
  } catch (...) {
    loaded.error = "Failed to load text: " + errorText(std::current_exception());
  }
  co_return loaded;
}

}  // namespace

void showFilePreview(Gtk::Widget& context, const std::string& fileName, const std::string& localPath) {
  auto* page = Gtk::make_managed<FilePreviewWidget>(fileName, localPath);
  try {
    page->pushOver(context);
  } catch (...) {
    delete page;  // never held by a window
    throw;
  }
  page->start();
}

FilePreviewWidget::FilePreviewWidget(std::string fileName, std::string localPath)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      fileName_(std::move(fileName)),
      localPath_(std::move(localPath)),
      ext_(previewExtension(localPath_)),
      kind_(previewKindForExtension(ext_)) {
  set_name("file-preview");
  get_style_context()->add_class("bg-background");
  buildTitleBar();
  body_.set_name("preview-body");
  body_.get_style_context()->add_class("bg-background");
  pack_start(body_, true, true);
  render();
  show_all_children();
}

FilePreviewWidget::~FilePreviewWidget() {
  deleteLater_.disconnect();
  // The player stops and is released with the page, also while it is still initialising.
  if (player_ && player_->get_parent()) player_->get_parent()->remove(*player_);
  player_.reset();
  cover_.reset();
}

void FilePreviewWidget::buildTitleBar() {
  titleBar_.set_name("preview-title-bar");
  titleBar_.get_style_context()->add_class("bg-toolbar");
  titleBar_.set_spacing(8);
  closeButton_.set_name("preview-close");
  closeButton_.set_relief(Gtk::RELIEF_NONE);
  // Drawn as the window's toolbar buttons are: the stock flat button is
  // nearly invisible on the dark title bar.
  closeButton_.get_style_context()->add_class("toolbar-icon-button");
  closeButton_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  setTooltipAndName(closeButton_, "Close");
  closeButton_.signal_clicked().connect([this] { close(); });
  title_.set_name("preview-title");
  title_.set_text(displayText(fileName_));
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  title_.get_style_context()->add_class("preview-title");
  title_.get_style_context()->add_class("fg-text-main");
  titleBar_.pack_start(closeButton_, false, false);
  titleBar_.pack_start(title_, true, true);
  titleBar_.set_margin_top(0);
  pack_start(titleBar_, false, false);
}

void FilePreviewWidget::pushOver(Gtk::Widget& context) {
  cover_ = std::make_unique<PageCover>(context, *this, [this] { close(); });
}

void FilePreviewWidget::close() {
  if (closing_) return;
  closing_ = true;
  hide();
  closed_.emit();
  // Destroyed on a later turn: close() runs inside this page's own signal handlers. A window closed in
  // between has destroyed the page with it already.
  deleteLater_ = Glib::signal_idle().connect([this] {
    delete this;
    return false;
  });
}

void FilePreviewWidget::start() {
  if (kind_ == PreviewKind::video || kind_ == PreviewKind::audio) {
    initMedia();
  } else if (kind_ == PreviewKind::text) {
    auto loading = loadText(localPath_);
    tasks_.spawn(std::move(loading), [this](LoadedText loaded) {
      text_ = std::move(loaded.text);
      error_ = std::move(loaded.error);
      ready_ = true;
      render();
    });
  } else {
    ready_ = true;
    render();
  }
}

void FilePreviewWidget::initMedia() {
  player_ = std::make_unique<MediaPlayerView>(localPath_, kind_ == PreviewKind::video);
  // The video sink must find its widget inside this window when the player starts, or it opens a window
  // of its own: the player waits in the page, hidden behind the spinner.
  render();
  // The player reports on the main loop and never after it is gone, and it goes with the page.
  player_->initialise([this](std::string error) {
    if (error.empty()) {
      playerReady_ = true;
    } else {
      error_ = std::move(error);
      player_.reset();
    }
    ready_ = true;
    render();
  });
}

Gtk::Widget& FilePreviewWidget::centred(Gtk::Widget& child) {
  child.set_halign(Gtk::ALIGN_CENTER);
  child.set_valign(Gtk::ALIGN_CENTER);
  return child;
}

void FilePreviewWidget::render() {
  if (player_ && player_->get_parent()) player_->get_parent()->remove(*player_);
  if (auto* old = body_.get_child()) {
    body_.remove();
    delete old;
  }
  auto& body = buildBody();
  body_.add(body);
  body.show_all();
  if (player_ && ready_) {
    player_->set_no_show_all(false);
    player_->show_all();
  }
}

Gtk::Widget& FilePreviewWidget::buildBody() {
  if (!ready_) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_name("preview-loading");
    spinner->set_size_request(32, 32);
    spinner->start();
    if (!player_) return centred(*spinner);
    auto* waiting = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    waiting->pack_start(centred(*spinner), true, true);
    player_->set_no_show_all(true);
    player_->hide();
    waiting->pack_start(*player_, false, false);
    return *waiting;
  }
  if (error_) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_name("preview-error");
    column->pack_start(icon("dialog-error-symbolic", 48, "fg-error"), false, false);
    column->pack_start(label("Error: " + *error_, "preview-error-text"), false, false);
    column->set_margin_start(24);
    column->set_margin_end(24);
    return centred(*column);
  }
  switch (kind_) {
    case PreviewKind::image:
      return *Gtk::make_managed<ZoomableImageView>(localPath_);
    case PreviewKind::video: {
      if (!player_ || !playerReady_) return centred(label("Video load failed", "preview-video-failed"));
      auto* frame =
          Gtk::make_managed<Gtk::AspectFrame>("", Gtk::ALIGN_CENTER, Gtk::ALIGN_CENTER, 1.0f, false);
      frame->set_name("preview-video");
      frame->set_shadow_type(Gtk::SHADOW_NONE);
      frame->add(*player_);
      return *frame;
    }
    case PreviewKind::pdf: {
      if (auto* viewer = AppHost::plugin<host::PdfViewer>()) {
        return *Glib::wrap(viewer->createView(localPath_));
      }
      return centred(label("No PDF viewer is available", "preview-pdf-missing"));
    }
    case PreviewKind::audio: {
      auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
      column->set_name("preview-audio");
      column->pack_start(icon("audio-x-generic-symbolic", 80, "fg-text-dim"), false, false);
      auto& name = label(fileName_, "preview-audio-name");
      name.get_style_context()->add_class("preview-audio-name");
      name.get_style_context()->add_class("fg-text-main");
      column->pack_start(name, false, false);
      if (player_ && playerReady_) {
        auto* box = Gtk::make_managed<Gtk::AspectFrame>("", Gtk::ALIGN_CENTER, Gtk::ALIGN_CENTER,
                                                        16.0f / 9.0f, false);
        box->set_name("preview-audio-box");
        box->set_shadow_type(Gtk::SHADOW_NONE);
        box->get_style_context()->add_class("preview-audio-box");
        box->set_size_request(-1, kAudioBoxHeight);
        box->add(*player_);
        column->pack_start(*box, false, false);
      }
      return centred(*column);
    }
    case PreviewKind::text:
      if (text_) return *Gtk::make_managed<TextPreviewView>(fileName_, std::move(*text_));
      break;
    case PreviewKind::unsupported:
      break;
  }
  return centred(label("Preview not supported for this file type", "preview-unsupported"));
}

}  // namespace prellix
