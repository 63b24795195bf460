#include "ssh/sign_in.h"

#include <algorithm>

#include "async/errors.h"
#include "ssh/agent_sign_in.h"
#include "ssh/identity_file_keys.h"
#include "ssh/keyboard_interactive.h"
#include "ssh/libssh_error.h"
#include "ssh/login_driver.h"
#include "ssh/prompt_bridge.h"
#include "ssh/ssh_connector.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// Each method is tried at most once, so the loop ends by itself.
constexpr int kMostSteps = 6;

}  // namespace

SignIn::SignIn(const LoginRequest& request, ssh_session session, LoginDriver& driver, PromptBridge& prompts,
               const std::vector<SshKeyPtr>& keys)
    : request_(request),
      session_(session),
      driver_(driver),
      prompts_(prompts),
      keys_(keys),
      // An empty password field means "ask me", as ssh asks; the user can
      // still confirm an empty answer when the server allows one.
      password_(request.password && !request.password->empty() ? request.password : std::nullopt) {}

void SignIn::fail() const {
  throw libraryFailure(session_, SshErrorKind::authentication, "Authentication failed");
}

SignIn::Method SignIn::nextMethod(int offered) const {
  auto fresh = [&](Method method, int flag) {
    return (offered & flag) && std::find(tried_.begin(), tried_.end(), method) == tried_.end();
  };
  // The record's own method first.
  switch (request_.authMethod) {
    case SshAuthMethod::privateKey:
      if (fresh(Method::publicKey, SSH_AUTH_METHOD_PUBLICKEY)) return Method::publicKey;
      break;
    case SshAuthMethod::agent:
      if (fresh(Method::agent, SSH_AUTH_METHOD_PUBLICKEY)) return Method::agent;
      break;
    case SshAuthMethod::password:
      if (password_ && fresh(Method::password, SSH_AUTH_METHOD_PASSWORD)) return Method::password;
      break;
  }
  // What else the server asks for: questions the user can answer (or the
  // saved password answers), then a saved password a second time round.
  const bool canAnswer = prompts_.canAsk() || password_;
  if (canAnswer && fresh(Method::keyboardInteractive, SSH_AUTH_METHOD_INTERACTIVE)) {
    return Method::keyboardInteractive;
  }
  if (password_ && fresh(Method::password, SSH_AUTH_METHOD_PASSWORD)) return Method::password;
  if (!password_ && prompts_.canAsk() && fresh(Method::typedPassword, SSH_AUTH_METHOD_PASSWORD)) {
    return Method::typedPassword;
  }
  return Method::none;
}

int SignIn::tryKeys() {
  return IdentityFileKeys(request_, session_, driver_, prompts_, keys_).run();
}

int SignIn::askPassword() {
  PromptRound round;
  round.host = request_.host;
  round.port = request_.port;
  round.username = request_.username;
  round.prompts = {
      {"Password for " + request_.username + "@" + request_.host + ":" + std::to_string(request_.port) + ": ",
       false}};
  const auto answers = prompts_.answerPrompts(round);
  if (!answers || answers->empty()) {
    throw SshError::general(SshErrorKind::cancelled, "Sign-in to " + request_.host + ":" +
                                                         std::to_string(request_.port) + " was cancelled");
  }
  const std::string password = answers->front();
  return driver_.repeat([&] { return ssh_userauth_password(session_, nullptr, password.c_str()); },
                        SSH_AUTH_AGAIN);
}

int SignIn::attempt(Method method) {
  switch (method) {
    case Method::publicKey:
      return tryKeys();
    case Method::agent:
      return AgentSignIn(request_, session_, driver_).run();
    case Method::password:
      return driver_.repeat([&] { return ssh_userauth_password(session_, nullptr, password_->c_str()); },
                            SSH_AUTH_AGAIN);
    case Method::keyboardInteractive: {
      PromptRound about;
      about.host = request_.host;
      about.port = request_.port;
      about.username = request_.username;
      // The saved password answers a password prompt only when the password
      // method itself has not already been refused with it.
      const bool passwordRefused = std::find(tried_.begin(), tried_.end(), Method::password) != tried_.end();
      KeyboardInteractive questions(session_, driver_, prompts_, about,
                                    passwordRefused ? std::nullopt : password_);
      return questions.run();
    }
    case Method::typedPassword:
      return askPassword();
    case Method::none:
      break;
  }
  return SSH_AUTH_DENIED;
}

void SignIn::run() {
  int rc = driver_.repeat([&] { return ssh_userauth_none(session_, nullptr); }, SSH_AUTH_AGAIN);
  for (int step = 0; step < kMostSteps && rc != SSH_AUTH_SUCCESS; ++step) {
    if (rc == SSH_AUTH_ERROR) fail();
    const Method method = nextMethod(ssh_userauth_list(session_, nullptr));
    if (method == Method::none) fail();
    tried_.push_back(method);
    rc = attempt(method);
  }
  if (rc != SSH_AUTH_SUCCESS) fail();
}

}  // namespace prellix
