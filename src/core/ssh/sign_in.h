#pragma once

#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <vector>

#include "ssh/libssh_handles.h"

namespace prellix {

struct LoginRequest;
class LoginDriver;
class PromptBridge;

// The authentication part of a login, after the host key is accepted. The
// record's method goes first (keys, the agent, or a password, which falls back
// to keyboard-interactive where the server offers only that); a server that
// wants more (partial success, e.g. a key and then a one-time code) gets the
// remaining methods it lists, keyboard-interactive prompts going to the user.
// A server that wants a password nobody saved for it (a jump host, say, or a
// record whose password is empty) gets one typed by the user for it alone.
class SignIn {
 public:
  SignIn(const LoginRequest& request, ssh_session session, LoginDriver& driver, PromptBridge& prompts,
         const std::vector<SshKeyPtr>& keys);

  // Returns when the server accepted us; throws SshError otherwise: kind
  // authentication with the library's text, or cancelled for a cancelled
  // prompt.
  void run();

 private:
  enum class Method { none, publicKey, agent, password, keyboardInteractive, typedPassword };

  Method nextMethod(int offered) const;
  int attempt(Method method);
  int tryKeys();
  int askPassword();
  [[noreturn]] void fail() const;

  const LoginRequest& request_;
  ssh_session session_;
  LoginDriver& driver_;
  PromptBridge& prompts_;
  const std::vector<SshKeyPtr>& keys_;
  // The saved password; none when the record has none or an empty one.
  std::optional<std::string> password_;
  std::vector<Method> tried_;
};

}  // namespace prellix
