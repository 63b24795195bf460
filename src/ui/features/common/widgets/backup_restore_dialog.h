#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "async/task_scope.h"
#include "features/common/widgets/dialog_closing.h"
#include "features/common/widgets/snack_bar_host.h"

namespace prellix {

class ExplorerBloc;
class FileChooser;

// The small modal dialog that writes the whole configuration (saved servers,
// settings, bookmarks) to one JSON file through the desktop's save chooser,
// or merges one back in through the open chooser and has the explorer reload.
// Its notices float over the window on the accent background.
//
// A backup is written atomically (a failed write leaves nothing at the chosen
// path) and readable by its owner only, since it holds the whole
// configuration. A restore file larger than kMaxRestoreBytes is refused
// before it is read. An action that ends after the dialog has closed changes
// no screen: no closing, no notice, no reload.
class BackupRestoreDialog : public Gtk::Dialog {
 public:
  static constexpr std::size_t kMaxRestoreBytes = 16 * 1024 * 1024;
  static constexpr int kNoticeMs = 4000;
  static constexpr const char* kSuggestedName = "sftp_prellix_backup.json";

  // Opens the dialog over parent and completes when it has closed. Notices go
  // to notices; a restore asks bloc to reload the saved servers and bookmarks.
  static Task<void> show(Gtk::Window* parent, ExplorerBloc* bloc, SnackBarHost* notices,
                         bool isRestore = false);
  using Gtk::Widget::show;

  BackupRestoreDialog(Gtk::Window& parent, ExplorerBloc& bloc, SnackBarHost& notices, bool isRestore,
                      FileChooser& chooser);
  ~BackupRestoreDialog() override;

  bool isRestore() const { return isRestore_; }
  // True from a press of the action button until its outcome is known.
  bool busy() const { return busy_; }

 private:
  Gtk::Widget& buildIconTile();
  Gtk::Widget& buildButtons();
  void handleAction();
  void finish(std::optional<std::string> notice, bool close);

  void showFailure(std::exception_ptr error);

  ExplorerBloc& bloc_;
  FileChooser& chooser_;
  bool isRestore_;
  bool busy_ = false;
  // Shows a notice while the window's notice area exists, and nothing after.
  sigc::slot<void(const std::string&)> notify_;
  DialogClosing closing_{*this};
  TaskScope tasks_{"the backup dialog", [this](std::exception_ptr error) { showFailure(error); }};

  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Button cancel_;
  Gtk::Button action_;
};

}  // namespace prellix
