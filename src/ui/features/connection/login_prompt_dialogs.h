#pragma once

#include "ssh/login_prompter.h"

namespace Gtk {
class Window;
}

namespace prellix {

// The login's questions as dialogs over the window the user is looking at.
class LoginPromptDialogs : public LoginPrompter {
 public:
  Task<bool> confirmHostKey(HostKeyQuestion question) override;
  Task<std::optional<std::vector<std::string>>> answerPrompts(PromptRound round) override;

 private:
  static Gtk::Window* currentWindow();
};

}  // namespace prellix
