#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "async/task_scope.h"
#include "features/explorer/preview/preview_kind.h"
#include "features/explorer/preview/text_preview.h"

namespace prellix {

class MediaPlayerView;
class PageCover;

// Pushes the full-window preview page for a local file on top of the explorer window that holds `context`.
void showFilePreview(Gtk::Widget& context, const std::string& fileName, const std::string& localPath);

// A full-window page that shows one local file as text, image, video, audio or PDF, chosen by the
// extension, until the user closes it.
class FilePreviewWidget : public Gtk::Box {
 public:
  FilePreviewWidget(std::string fileName, std::string localPath);
  ~FilePreviewWidget() override;
  FilePreviewWidget(const FilePreviewWidget&) = delete;
  FilePreviewWidget& operator=(const FilePreviewWidget&) = delete;

  // Starts loading what the kind needs; results that arrive after the page is gone are dropped.
  void start();
  // Covers the window that holds context with this (managed) page; closing destroys it.
  void pushOver(Gtk::Widget& context);
  // The close button and Escape: takes the page away. The page is destroyed on a later main-loop turn.
  void close();
  sigc::signal<void>& signalClosed() { return closed_; }

  const std::string& extension() const { return ext_; }
  PreviewKind kind() const { return kind_; }
  bool ready() const { return ready_; }
  const std::optional<std::string>& error() const { return error_; }
  MediaPlayerView* player() const { return player_.get(); }

 private:
  void buildTitleBar();
  void render();
  Gtk::Widget& buildBody();
  Gtk::Widget& centred(Gtk::Widget& child);
  void initMedia();

  const std::string fileName_;
  const std::string localPath_;
  const std::string ext_;
  const PreviewKind kind_;
  bool ready_ = false;
  std::optional<std::string> error_;
  std::optional<TextPreview> text_;
  std::unique_ptr<MediaPlayerView> player_;
  bool playerReady_ = false;

  TaskScope tasks_{"the file preview"};
  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button closeButton_;
  Gtk::Label title_;
  Gtk::EventBox body_;
  std::unique_ptr<PageCover> cover_;
  sigc::signal<void> closed_;
  bool closing_ = false;
  sigc::connection deleteLater_;
};

}  // namespace prellix
