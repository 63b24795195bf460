/*
 * Fetches a remote file into a local copy and opens the preview on it, with a cancellable progress
 * dialog meanwhile. previewRemoteEntry() alternates between awaiting a chunk from the reader and
 * awaiting its write on a background thread, so the UI thread does no file writing and chunks land
 * in order. All outcomes meet after the transfer: a cancelled or failed copy is removed, the
 * dialog goes, and then comes a notice, the preview or nothing. WidgetWatch guards the panel
 * across the waits.
 */
#include "features/explorer/widgets/remote_preview.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/sftp_prellix_app.h"
#include "async/cancellation.h"
#include "async/errors.h"
#include "async/executor.h"
#include "features/common/widgets/snack_bar_host.h"
#include "features/explorer/preview/preview_folder.h"
#include "features/explorer/preview/preview_kind.h"
#include "features/explorer/preview/text_preview.h"
#include "features/explorer/widgets/file_preview_widget.h"
#include "features/explorer/widgets/preview_download_dialog.h"
#include "models/file_model.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// Whether a widget still exists, watched without keeping it alive.
class WidgetWatch {
 public:
  // GLib sets widget_ to null when the widget is disposed. It stores the address of this member,
  // which is why the class cannot be copied and why the destructor has to unregister it.
  explicit WidgetWatch(Gtk::Widget& widget) : widget_(widget.gobj()) {
    g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
  }
  ~WidgetWatch() {
    if (widget_) g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
  }
  WidgetWatch(const WidgetWatch&) = delete;
  WidgetWatch& operator=(const WidgetWatch&) = delete;

  // A widget being torn down still has an address, so that stage counts as gone too.
  bool alive() const { return widget_ && !gtk_widget_in_destruction(widget_); }

 private:
  GtkWidget* widget_;
};

// Depth-first search from the widget itself down; the first host found wins, and null means there
// is none.
SnackBarHost* findNotices(Gtk::Widget& widget) {
  if (auto* host = dynamic_cast<SnackBarHost*>(&widget)) return host;
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (!container) return nullptr;
  for (auto* child : container->get_children()) {
    if (auto* found = findNotices(*child)) return found;
  }
  return nullptr;
}

// write() may take less than asked: of 10 bytes it may accept 6, and the next round sends the
// remaining 4. A call interrupted by a signal is repeated; other errors throw.
void writeAll(int fd, const Bytes& chunk) {
  std::size_t written = 0;
  while (written < chunk.size()) {
    const ssize_t n = ::write(fd, chunk.data() + written, chunk.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::strerror(errno));
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

Task<void> previewRemoteEntry(Gtk::Widget& panel, AppServices& services, std::string serverId,
                              SftpFileModel entry) {
  WidgetWatch watch(panel);
  auto* window = dynamic_cast<Gtk::Window*>(panel.get_toplevel());
  if (!window) co_return;
  CancellationSource cancellation;
  auto dialog =
      std::make_unique<PreviewDownloadDialog>(*window, [cancellation]() mutable { cancellation.cancel(); });
  dialog->present();

  std::string localPath;
  std::optional<std::string> failure;
  bool cancelled = false;
  try {
    localPath = PreviewFolder::instance().fileFor(entry.name);
    // A text preview shows at most its first part, so only that part comes down.
    const bool text = previewKindForExtension(previewExtension(entry.name)) == PreviewKind::text;
    ReadOptions options;
    options.cancellation = cancellation.token();
    if (text) options.length = kTextPreviewLimit;
    // A negative size is treated as 0 before the conversion, which would otherwise turn it into a
    // huge unsigned number.
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
    const std::uint64_t expected = text ? std::min(total, kTextPreviewLimit) : total;

    // Shared because the write jobs copy it; std::function-style callables need copyable captures,
    // and the descriptor stays open while a job still holds it.
    auto open = [localPath] { return std::make_shared<UniqueFd>(PreviewFolder::openForWrite(localPath)); };
    auto opening = runInBackground(std::move(open));
    auto fd = co_await std::move(opening);
    auto reader = services.sftp.openRead(serverId, entry.path, options);
    // C++ does not allow co_await inside a catch block, so the error is kept here, the reader is
    // closed on both paths, and the error is thrown again afterwards.
    std::exception_ptr readError;
    try {
      while (true) {
        auto reading = reader.next();
        auto chunk = co_await std::move(reading);
        if (!chunk) break;
        auto write = [fd, bytes = std::move(*chunk)] { writeAll(fd->get(), bytes); };
        auto writing = runInBackground(std::move(write));
        co_await std::move(writing);
        if (!watch.alive()) {
          // Nobody is left to show the copy to.
          cancellation.cancel();
          continue;
        }
        // The total is raised to what has arrived, so the text does not claim more than the whole:
        // 300 bytes received of a listed 200 show as 300 of 300.
        dialog->setProgress(reader.delivered(), std::max(expected, reader.delivered()));
      }
    } catch (...) {
      readError = std::current_exception();
    }
    auto closing = reader.close();
    co_await std::move(closing);
    if (readError) std::rethrow_exception(readError);
    // The full size is recorded when a text was cut at the limit; a complete copy records nothing.
    PreviewFolder::instance().recordPartialCopy(
        localPath, text && total > kTextPreviewLimit ? std::optional(total) : std::nullopt);
  } catch (const OperationCancelled&) {
    cancelled = true;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if ((cancelled || failure) && !localPath.empty()) {
    // The partial copy goes: nothing half-written is left for a later preview to show.
    auto remove = [localPath] {
      // The error_code form does not throw, so a copy that is already gone or cannot be removed
      // does not hide the original outcome.
      std::error_code ignored;
      std::filesystem::remove(localPath, ignored);
    };
    auto removing = runInBackground(std::move(remove));
    co_await std::move(removing);
  }
  dialog.reset();
  // The panel may have been destroyed during the waits, so this check must come before panel is
  // used again. A cancel ends silently, as the user asked for it.
  if (!watch.alive() || cancelled) co_return;
  if (failure) {
    if (auto* notices = findNotices(*panel.get_toplevel())) {
      notices->show("Failed to preview: " + *failure, NoticeTone::list);
    }
    co_return;
  }
  showFilePreview(panel, entry.name, localPath);
}

}  // namespace prellix
