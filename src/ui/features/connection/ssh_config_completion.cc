/*
 * Feeds a host entry's completion list from an OpenSSH configuration and resolves the alias the
 * user picks. Both load() and choose() do their file work through runInBackground and handle the
 * outcome in a callback spawned into tasks_. The configuration is read anew for each, so a choice
 * reflects the file as it is then, not as it was when the list was filled.
 */
#include "features/connection/ssh_config_completion.h"

#include <glib.h>

#include <filesystem>

#include "async/executor.h"

namespace prellix {

namespace {

SshConfig configAt(const std::string& path) {
  return SshConfig(path, g_get_home_dir(), g_get_user_name());
}

}  // namespace

SshConfigCompletion::SshConfigCompletion(Gtk::Entry& entry, std::string configPath,
                                         std::function<void(Choice)> onChosen)
    : entry_(entry), configPath_(std::move(configPath)), onChosen_(std::move(onChosen)) {
  aliases_ = Gtk::ListStore::create(columns_);
  completion_ = Gtk::EntryCompletion::create();
  completion_->set_model(aliases_);
  completion_->set_text_column(columns_.alias);
  completion_->set_minimum_key_length(0);
  // Without this GTK may be set to hide the list when one alias is left, which would leave nothing
  // to pick.
  completion_->set_popup_single_match(true);
  completion_->signal_match_selected().connect(
      [this](const Gtk::TreeModel::iterator& row) {
        choose(Glib::ustring((*row)[columns_.alias]));
        // True tells GTK the match is dealt with, so it does not write the alias into the entry
        // itself. That works because the handler is connected with false, ahead of GTK's default
        // one.
        return true;
      },
      false);
  entry_.set_completion(completion_);
}

SshConfigCompletion::~SshConfigCompletion() = default;

// Appends without clearing the list, so it is meant to be called once; a second call would offer
// each alias twice.
void SshConfigCompletion::load() {
  if (configPath_.empty()) return;
  auto reading = runInBackground([path = configPath_] { return configAt(path).aliases(); });
  tasks_.spawn(std::move(reading), [this](std::vector<std::string> names) {
    for (const std::string& name : names) (*aliases_->append())[columns_.alias] = name;
  });
}

void SshConfigCompletion::choose(const std::string& alias) {
  // Captures copies of the path and the alias rather than this, so the background work does not
  // depend on the object.
  auto resolving = runInBackground([path = configPath_, alias] {
    const SshConfig config = configAt(path);
    Choice choice{config.resolve(alias), std::nullopt};
    if (!choice.host.identityFiles.empty()) {
      const std::string key = config.expandPath(choice.host.identityFiles.front(), choice.host);
      // The error_code overload returns false on a failure instead of throwing, so an unreachable
      // key just leaves keyFile empty.
      std::error_code ignored;
      if (std::filesystem::is_regular_file(key, ignored)) choice.keyFile = key;
    }
    return choice;
  });
  tasks_.spawn(std::move(resolving), [this](Choice choice) { onChosen_(std::move(choice)); });
}

}  // namespace prellix
