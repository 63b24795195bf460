/*
 * Runs the backup and restore dialog, whose two modes share one layout and differ in their texts
 * and in the task behind the action button. A backup exports the data, asks for a path and writes
 * the file; a restore asks for a file, reads it and imports it. handleAction() starts these
 * coroutines on tasks_, and their outcomes meet in finish(), errors by way of showFailure(). busy_
 * admits one action at a time, and closing_ is asked before an outcome touches the dialog, since
 * the user may have left in the meantime.
 */
#include "features/common/widgets/backup_restore_dialog.h"

#include <cerrno>
#include <system_error>

#include "async/errors.h"
#include "async/executor.h"
#include "features/common/widgets/dialog_frame.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "platform/file_chooser.h"
#include "services/atomic_file.h"
#include "services/storage_service.h"

namespace prellix {

namespace {

constexpr int kWidth = 380;
constexpr int kPadding = 24;
constexpr int kIconSize = 32;

const std::vector<std::string> kJsonOnly{"*.json"};

struct Texts {
  const char* icon;
  const char* title;
  const char* description;
  const char* action;
};

constexpr Texts kBackupTexts{
    "document-save-symbolic", "Backup Konfigurasi",
    "Ekspor semua data koneksi, bookmark, dan pengaturan aplikasi ke dalam file JSON.", "Simpan File"};
constexpr Texts kRestoreTexts{
    "document-revert-symbolic", "Restore Konfigurasi",
    "Pilih file backup (.json) untuk memulihkan data koneksi, bookmark, dan pengaturan Anda.", "Pilih File"};

const Texts& textsFor(bool isRestore) {
  return isRestore ? kRestoreTexts : kBackupTexts;
}

// The chosen file whole, refusing a large one from its size alone, before
// any of it is read.
std::string readRestoreFile(const std::string& path) {
  // The limit is 16 * 1024 * 1024 = 16777216 bytes.
  auto text = AtomicFile::read(path, BackupRestoreDialog::kMaxRestoreBytes);
  // An empty result becomes an exception, so a file that is not there takes the failure path and
  // is not mistaken for a choice the user cancelled.
  if (!text) throw std::system_error(ENOENT, std::generic_category(), "Cannot open " + path);
  return std::move(*text);
}

// The service is a local of the coroutine, so it lives in the frame until the export it started
// has completed. Returning the task without awaiting it here would destroy the service first.
Task<std::string> exportedData() {
  StorageService storage;
  auto exporting = storage.exportData();
  co_return co_await std::move(exporting);
}

// Whether a backup was written: not when the user chose no file.
Task<bool> saveBackup(FileChooser& chooser, Gtk::Window* parent, std::string text) {
  auto choosing =
      chooser.savePath(parent, "Simpan Backup Konfigurasi", BackupRestoreDialog::kSuggestedName, kJsonOnly);
  const std::optional<std::string> path = co_await std::move(choosing);
  if (!path) co_return false;
  // A temporary file of mode 0600 beside the target, renamed over it
  // once complete: the chosen path holds the old file or the whole backup.
  auto job = [path = *path, text = std::move(text)] { AtomicFile::write(path, text); };
  // The job owns its path and text and refers to nothing in this coroutine's frame.
  auto writing = runInBackground(std::move(job));
  co_await std::move(writing);
  co_return true;
}

// Whether a backup was merged in: not when the user chose no file. Chosen is
// chosen: the merge runs even if the dialog goes meanwhile.
Task<bool> restoreChosenBackup(FileChooser& chooser, Gtk::Window* parent) {
  auto choosing = chooser.pickedFile(parent, "Pilih File Backup", kJsonOnly);
  const std::optional<std::string> path = co_await std::move(choosing);
  if (!path) co_return false;
  auto job = [path = *path] { return readRestoreFile(path); };
  auto reading = runInBackground(std::move(job));
  std::string text = co_await std::move(reading);
  // Created only once the file has been read, so a cancelled choice or an unreadable file never
  // reaches the stored data.
  StorageService storage;
  auto importing = storage.importData(std::move(text));
  co_await std::move(importing);
  co_return true;
}

}  // namespace

// Neither parent, bloc nor notices may be null, since all three are dereferenced at once. The
// dialog lives in this coroutine's frame and is destroyed when the wait for its closing ends.
Task<void> BackupRestoreDialog::show(Gtk::Window* parent, ExplorerBloc* bloc, SnackBarHost* notices,
                                     bool isRestore) {
  auto dialog =
      std::make_unique<BackupRestoreDialog>(*parent, *bloc, *notices, isRestore, desktopFileChooser());
  dialog->present();
  auto closing = dialog->closing_.wait();
  co_await std::move(closing);
}

// The title is chosen from the parameter, not from isRestore_: the base class is initialised
// before the members, so isRestore_ has no value yet at that point. The build methods called from
// the body may use the member.
BackupRestoreDialog::BackupRestoreDialog(Gtk::Window& parent, ExplorerBloc& bloc, SnackBarHost& notices,
                                         bool isRestore, FileChooser& chooser)
    : Gtk::Dialog(textsFor(isRestore).title, parent, true),
      bloc_(bloc),
      chooser_(chooser),
      isRestore_(isRestore),
      notify_(sigc::track_obj(
          [&notices](const std::string& text) { notices.show(text, NoticeTone::accent, kNoticeMs); },
          notices)) {
  // With a side margin of 24, the content gets 380 - 2 * 24 = 332 pixels.
  frameDialog(*this, isRestore ? "restore-dialog" : "backup-dialog", body_, kWidth,
              {kPadding + 4, kPadding, kPadding});

  const Texts& texts = textsFor(isRestore);
  auto* title = Gtk::make_managed<Gtk::Label>(texts.title);
  title->set_name("backup-title");
  title->get_style_context()->add_class("dialog-title");
  title->set_margin_top(16);
  auto* description = Gtk::make_managed<Gtk::Label>(texts.description);
  description->set_name("backup-description");
  description->get_style_context()->add_class("backup-description");
  description->set_justify(Gtk::JUSTIFY_CENTER);
  description->set_line_wrap(true);
  description->set_max_width_chars(40);
  description->set_margin_top(8);
  description->set_margin_bottom(24);
  body_.pack_start(buildIconTile(), false, false);
  body_.pack_start(*title, false, false);
  body_.pack_start(*description, false, false);
  body_.pack_start(buildButtons(), false, false);

  // A click outside only closes; an action already running finishes quietly.
  closeOnClickOutside(*this);
  get_content_area()->show_all();
  // The action button starts with the keyboard focus, so Enter presses it.
  action_.grab_focus();
}

BackupRestoreDialog::~BackupRestoreDialog() = default;

Gtk::Widget& BackupRestoreDialog::buildIconTile() {
  auto* tile = Gtk::make_managed<Gtk::Box>();
  tile->set_name("backup-icon-tile");
  tile->get_style_context()->add_class("round-icon-tile");
  tile->set_halign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name(textsFor(isRestore_).icon, Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(kIconSize);
  icon->set_hexpand(true);
  icon->set_vexpand(true);
  tile->pack_start(*icon, true, true);
  return *tile;
}

Gtk::Widget& BackupRestoreDialog::buildButtons() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_homogeneous(true);
  cancel_.set_label("Batal / Cancel");
  cancel_.set_name("backup-cancel");
  cancel_.get_style_context()->add_class("outlined-button");
  // This button stays enabled while an action runs. Once it is pressed, closing_ reads as closed
  // and the outcome of that action is dropped.
  cancel_.signal_clicked().connect([this] { response(Gtk::RESPONSE_CANCEL); });
  action_.set_label(textsFor(isRestore_).action);
  action_.set_name("backup-action");
  action_.get_style_context()->add_class("accent-button");
  action_.get_style_context()->add_class("dialog-wide-button");
  action_.signal_clicked().connect([this] { handleAction(); });
  row->pack_start(cancel_, true, true);
  row->pack_start(action_, true, true);
  return *row;
}

void BackupRestoreDialog::handleAction() {
  // One action at a time: a second press would open a second chooser.
  if (busy_ || closing_.closed()) return;
  busy_ = true;
  action_.set_sensitive(false);
  if (isRestore_) {
    auto restoring = restoreChosenBackup(chooser_, this);
    tasks_.spawn(std::move(restoring), [this](bool merged) {
      if (closing_.closed()) return;
      // No file was chosen: the dialog stays open without a notice and its action button works
      // again.
      if (!merged) return finish(std::nullopt, false);
      // The reload is requested only after a completed merge, and before finish() closes the
      // dialog.
      bloc_.add(ReloadAllDataEvent{});
      finish("Konfigurasi berhasil dipulihkan!", true);
    });
  } else {
    // The data is exported before the chooser opens, so a failed export is reported without first
    // asking for a path.
    tasks_.spawn(exportedData(), [this](std::string text) {
      if (closing_.closed()) return;
      auto saving = saveBackup(chooser_, this, std::move(text));
      // Spawned on the same scope as the export, so an error while choosing or writing also ends
      // in showFailure().
      tasks_.spawn(std::move(saving), [this](bool written) {
        if (closing_.closed()) return;
        // written decides both the notice and the closing: a cancelled choice gives false, hence
        // no notice and an open dialog.
        finish(written ? std::optional<std::string>("Backup berhasil disimpan!") : std::nullopt, written);
      });
    });
  }
}

// The error handler of tasks_, for whichever step threw. It passes false for close, so the dialog
// stays open and the user can try again.
void BackupRestoreDialog::showFailure(std::exception_ptr error) {
  if (closing_.closed()) return;
  if (isRestore_) {
    finish("Gagal memulihkan: format file tidak valid", false);
  } else {
    finish("Gagal menyimpan backup: " + errorText(error), false);
  }
}

// Ends an action and makes the next one possible. Success passes a notice and true, a failure a
// notice and false, a cancelled choice no notice and false. Callers check closing_ first, so a
// dialog that has already closed gets no second response and shows no notice.
void BackupRestoreDialog::finish(std::optional<std::string> notice, bool close) {
  busy_ = false;
  action_.set_sensitive(true);
  if (close) response(Gtk::RESPONSE_OK);
  if (notice) notify_(*notice);
}

}  // namespace prellix
