#pragma once

#include <optional>
#include <string>
#include <vector>

#include "async/task.h"

namespace prellix {

// A server key that needs the user's word before the login goes on.
struct HostKeyQuestion {
  enum class Kind {
    firstContact,  // no record of the server: trust this key?
    changed,       // the record holds another key: replace it?
  };
  Kind kind = Kind::firstContact;
  std::string host;
  int port = 22;
  std::string keyType;      // as OpenSSH names it: "ssh-ed25519", "ecdsa-sha2-nistp256"
  std::string fingerprint;  // as OpenSSH prints it: "SHA256:..."
  // For changed: the fingerprints on record and the file that holds them.
  std::vector<std::string> recordedFingerprints;
  std::string recordedIn;
  // Something the user should know beside the key, e.g. that the known-hosts
  // line for the host is a certificate authority, which is not supported.
  std::string note;
};

struct ServerPrompt {
  std::string text;
  bool echo = false;  // false: hide the answer as it is typed
};

// One round of keyboard-interactive sign-in, as the server sent it.
struct PromptRound {
  std::string host;
  int port = 22;
  std::string username;
  int number = 1;  // counted from 1 within one login
  std::string name;
  std::string instruction;
  std::vector<ServerPrompt> prompts;
};

// Asks the user what a login cannot decide alone. Called on the UI thread
// while the login waits on its worker thread; each call completes when the
// user has decided.
class LoginPrompter {
 public:
  virtual ~LoginPrompter() = default;

  // true: trust the key (first contact) or replace the recorded one (changed).
  virtual Task<bool> confirmHostKey(HostKeyQuestion question) = 0;

  // One answer per prompt, in order; nothing when the user cancels.
  virtual Task<std::optional<std::vector<std::string>>> answerPrompts(PromptRound round) = 0;
};

}  // namespace prellix
