/*
 * Runs a keyboard-interactive login as a loop driven by libssh's return code. run starts the
 * exchange, and for each SSH_AUTH_INFO it copies the server's questions into a PromptRound, gets
 * replies from answersFor, stores them on the session and calls ssh_userauth_kbdint again to send
 * them. answersFor takes the replies from the saved password or, through PromptBridge, from the
 * user. The saved password is dropped on first use, so later rounds go to the user.
 */
#include "ssh/keyboard_interactive.h"

#include <algorithm>
#include <cctype>

#include "async/errors.h"
#include "ssh/login_driver.h"
#include "ssh/prompt_bridge.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// A server that keeps sending rounds is not going to let us in.
constexpr int kMostRounds = 32;

// Ignores case, so "Password:" and "root's password: " both match; a prompt worded otherwise goes
// to the user.
bool looksLikePasswordPrompt(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find("password") != std::string::npos;
}

std::string textOf(const char* text) {
  return text ? text : "";
}

}  // namespace

KeyboardInteractive::KeyboardInteractive(ssh_session session, LoginDriver& driver, PromptBridge& prompts,
                                         PromptRound about, std::optional<std::string> password)
    : session_(session),
      driver_(driver),
      prompts_(prompts),
      about_(std::move(about)),
      password_(std::move(password)) {}

std::optional<std::vector<std::string>> KeyboardInteractive::answersFor(const PromptRound& round) {
  if (round.prompts.empty()) return std::vector<std::string>{};
  const bool passwordRound =
      round.prompts.size() == 1 && !round.prompts[0].echo && looksLikePasswordPrompt(round.prompts[0].text);
  if (password_ && passwordRound) {
    // Only once: a second password prompt means the saved one was refused.
    std::vector<std::string> answers{*password_};
    password_.reset();
    return answers;
  }
  // Checked after the empty round and the saved password, so a login with nobody to ask can still
  // get through those.
  if (!prompts_.canAsk()) {
    throw SshError::general(SshErrorKind::authentication,
                            "The server " + round.host + ":" + std::to_string(round.port) +
                                " asks questions at sign-in (keyboard-interactive), but nobody can "
                                "answer them here");
  }
  return prompts_.answerPrompts(round);
}

int KeyboardInteractive::run() {
  int rc = driver_.repeat([&] { return ssh_userauth_kbdint(session_, nullptr, nullptr); }, SSH_AUTH_AGAIN);
  for (int number = 1; rc == SSH_AUTH_INFO; ++number) {
    // Rounds 1 to 32 are answered; a 33rd request for answers ends the login as denied.
    if (number > kMostRounds) return SSH_AUTH_DENIED;
    PromptRound round = about_;
    round.number = number;
    round.name = textOf(ssh_userauth_kbdint_getname(session_));
    round.instruction = textOf(ssh_userauth_kbdint_getinstruction(session_));
    const int count = ssh_userauth_kbdint_getnprompts(session_);
    for (int i = 0; i < count; ++i) {
      char echo = 0;
      const char* text = ssh_userauth_kbdint_getprompt(session_, unsigned(i), &echo);
      round.prompts.push_back({textOf(text), echo != 0});
    }
    const auto answers = answersFor(round);
    // No value means the user cancelled, which is different from a list of empty answers.
    if (!answers)
      throw SshError::general(SshErrorKind::cancelled, "Sign-in to " + round.host + ":" +
                                                           std::to_string(round.port) + " was cancelled");
    for (int i = 0; i < count; ++i) {
      // A list shorter than the prompts is filled up with empty answers: with 3 prompts and 2
      // answers, the third goes out empty.
      const std::string& answer =
          std::size_t(i) < answers->size() ? (*answers)[std::size_t(i)] : std::string();
      if (ssh_userauth_kbdint_setanswer(session_, unsigned(i), answer.c_str()) < 0) return SSH_AUTH_ERROR;
    }
    rc = driver_.repeat([&] { return ssh_userauth_kbdint(session_, nullptr, nullptr); }, SSH_AUTH_AGAIN);
  }
  return rc;
}

}  // namespace prellix
