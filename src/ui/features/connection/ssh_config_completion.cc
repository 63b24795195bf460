#include "features/connection/ssh_config_completion.h"

#include <glib.h>

#include <filesystem>

#include "async/executor.h"
#include "async/task.h"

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
  completion_->set_popup_single_match(true);
  completion_->signal_match_selected().connect(
      [this](const Gtk::TreeModel::iterator& row) {
        choose(Glib::ustring((*row)[columns_.alias]));
        return true;
      },
      false);
  entry_.set_completion(completion_);
}

SshConfigCompletion::~SshConfigCompletion() {
  *alive_ = false;
}

void SshConfigCompletion::load() {
  if (configPath_.empty()) return;
  auto run = [](std::weak_ptr<bool> alive, SshConfigCompletion* self, std::string path) -> Task<void> {
    auto reading = runInBackground([path] { return configAt(path).aliases(); });
    const std::vector<std::string> names = co_await std::move(reading);
    auto still = alive.lock();
    if (!still || !*still) co_return;
    for (const std::string& name : names) (*self->aliases_->append())[self->columns_.alias] = name;
  };
  spawn(run(alive_, this, configPath_));
}

void SshConfigCompletion::choose(const std::string& alias) {
  auto run = [](std::weak_ptr<bool> alive, SshConfigCompletion* self, std::string path,
                std::string alias) -> Task<void> {
    auto resolving = runInBackground([path, alias] {
      const SshConfig config = configAt(path);
      Choice choice{config.resolve(alias), std::nullopt};
      if (!choice.host.identityFiles.empty()) {
        const std::string key = config.expandPath(choice.host.identityFiles.front(), choice.host);
        std::error_code ignored;
        if (std::filesystem::is_regular_file(key, ignored)) choice.keyFile = key;
      }
      return choice;
    });
    Choice choice = co_await std::move(resolving);
    auto still = alive.lock();
    if (!still || !*still) co_return;
    self->onChosen_(std::move(choice));
  };
  spawn(run(alive_, this, configPath_, alias));
}

}  // namespace prellix
