#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/errors.h"
#include "async/shared_result.h"
#include "async/task_scope.h"

namespace prellix {

class SftpService;

// The modal dialog in which the user chooses the destination folder of a move, browsing folders only,
// on a connected server or on the local disk.
class DirectoryPickerDialog : public Gtk::Dialog {
 public:
  // Opens the modal picker over `parent` (a click outside never closes it) and completes with the chosen
  // folder's path, or nothing when cancelled. Never runs a nested main loop: callers co_await it.
  // local == true browses the local disk (serverId is "__local__"); otherwise the server over `sftp`.
  static Task<std::optional<std::string>> pick(Gtk::Window& parent, SftpService& sftp, std::string serverId,
                                               std::string startFolder, bool local);

  // Shows nothing until start(); pick() does both.
  DirectoryPickerDialog(Gtk::Window& parent, SftpService& sftp, std::string serverId, std::string startFolder,
                        bool local);
  ~DirectoryPickerDialog() override;
  DirectoryPickerDialog(const DirectoryPickerDialog&) = delete;
  DirectoryPickerDialog& operator=(const DirectoryPickerDialog&) = delete;

  // Lists the start folder.
  void start();
  // What the user's choice will be; set when the dialog closes.
  Task<std::optional<std::string>> result() const;

  const std::string& currentPath() const { return currentPath_; }
  const std::vector<std::string>& folders() const { return folders_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }

  // The row actions, as a click runs them.
  void navigateToDir(const std::string& name);
  void navigateUp();

 private:
  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() {
      add(icon);
      add(name);
    }
    Gtk::TreeModelColumn<Glib::RefPtr<Gdk::Pixbuf>> icon;
    Gtk::TreeModelColumn<Glib::ustring> name;
  };

  void buildContent();
  void loadDirectories(std::string path);
  void showListed(std::string path, std::vector<std::string> names);
  void showFailed(std::string description);
  void render();
  void fillRows();
  void complete(std::optional<std::string> result);

  SftpService& sftp_;
  const std::string serverId_;
  const bool local_;
  std::string currentPath_;
  std::vector<std::string> folders_;
  bool loading_ = true;
  std::optional<std::string> error_;

  // Listings are not cancelled by the user: each one writes its result when
  // it ends, so the last to end decides. A failed one shows why.
  TaskScope tasks_{"the folder picker", [this](std::exception_ptr error) { showFailed(errorText(error)); }};
  SharedResult<std::optional<std::string>> completion_;
  bool completed_ = false;

  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button parentButton_;
  Gtk::Label pathLabel_;
  Gtk::Stack body_;
  Gtk::Spinner spinner_;
  Gtk::Label errorLabel_;
  Gtk::Label emptyLabel_{"Empty directory"};
  Gtk::ScrolledWindow scroller_;
  Columns columns_;
  Glib::RefPtr<Gtk::ListStore> rows_;
  Gtk::TreeView list_;
  Glib::RefPtr<Gdk::Pixbuf> folderIcon_;
  Gtk::Button* selectButton_ = nullptr;
  sigc::connection filling_;
  std::size_t filled_ = 0;
};

}  // namespace prellix
