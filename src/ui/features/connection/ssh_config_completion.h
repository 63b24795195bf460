#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/task_scope.h"
#include "ssh/ssh_config.h"

namespace prellix {

// Offers the Host aliases of the user's OpenSSH configuration as completions
// of a host entry. Choosing one resolves it as OpenSSH would and hands the
// result over; the file is read off the UI thread.
class SshConfigCompletion {
 public:
  struct Choice {
    SshHostSettings host;
    // The first IdentityFile, expanded, when the file exists.
    std::optional<std::string> keyFile;
  };

  SshConfigCompletion(Gtk::Entry& entry, std::string configPath, std::function<void(Choice)> onChosen);
  ~SshConfigCompletion();

  // Reads the aliases; completions appear once they are in.
  void load();
  std::size_t aliasCount() const { return aliases_ ? aliases_->children().size() : 0; }
  // As if the alias had been picked from the list (for tests, too).
  void choose(const std::string& alias);

 private:
  class Columns : public Gtk::TreeModel::ColumnRecord {
   public:
    Columns() { add(alias); }
    Gtk::TreeModelColumn<Glib::ustring> alias;
  };

  Gtk::Entry& entry_;
  std::string configPath_;
  std::function<void(Choice)> onChosen_;
  Columns columns_;
  Glib::RefPtr<Gtk::ListStore> aliases_;
  Glib::RefPtr<Gtk::EntryCompletion> completion_;
  TaskScope tasks_{"the host completion"};
};

}  // namespace prellix
