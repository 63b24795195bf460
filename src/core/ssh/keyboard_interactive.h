#pragma once

#include <libssh/libssh.h>

#include <optional>
#include <string>

#include "ssh/login_prompter.h"

namespace prellix {

class LoginDriver;
class PromptBridge;

// Keyboard-interactive sign-in over as many rounds as the server asks. Each
// round with prompts goes to the user (name, instruction, prompts echoed or
// hidden as the server says); a round without prompts is answered empty, as
// the protocol wants. A saved password answers the first round that is a
// single hidden password prompt, which is how a PAM stack asks for it.
class KeyboardInteractive {
 public:
  KeyboardInteractive(ssh_session session, LoginDriver& driver, PromptBridge& prompts, PromptRound about,
                      std::optional<std::string> password);

  // SSH_AUTH_SUCCESS, SSH_AUTH_PARTIAL, SSH_AUTH_DENIED or SSH_AUTH_ERROR.
  // Throws SshError when the user cancels (cancelled) or nobody can answer
  // (authentication).
  int run();

 private:
  std::optional<std::vector<std::string>> answersFor(const PromptRound& round);

  ssh_session session_;
  LoginDriver& driver_;
  PromptBridge& prompts_;
  PromptRound about_;
  std::optional<std::string> password_;
};

}  // namespace prellix
