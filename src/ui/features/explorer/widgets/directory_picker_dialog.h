#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "async/task.h"

namespace prellix {

class SftpService;

// A modal folder chooser over the local disk or a connected server.
class DirectoryPickerDialog : public Gtk::Dialog {
 public:
  // Opens the modal picker over `parent` (a click outside never closes it) and completes with the chosen
  // folder's path, or nothing when cancelled. Never runs a nested main loop: callers co_await it.
  // local == true browses the local disk (serverId is "__local__"); otherwise the server over `sftp`.
  static Task<std::optional<std::string>> pick(Gtk::Window& parent, SftpService& sftp, std::string serverId,
                                               std::string startFolder, bool local);

  DirectoryPickerDialog(Gtk::Window& parent, SftpService& sftp, std::string serverId, std::string startFolder,
                        bool local);
  ~DirectoryPickerDialog() override;
  DirectoryPickerDialog(const DirectoryPickerDialog&) = delete;
  DirectoryPickerDialog& operator=(const DirectoryPickerDialog&) = delete;
};

}  // namespace prellix
