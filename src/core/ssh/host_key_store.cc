/*
 * Decides whether a server's host key is accepted and remembers newly accepted ones. configure
 * gives libssh the file paths before connecting; verify then reads the key the server presented,
 * looks it up in each file and lets the first file that knows the host decide, though a revocation
 * in any of them comes before that. A match returns at once, a refusal throws, and any other
 * acceptance ends in a write to path_. A process-wide mutex guards the file access inside verify.
 */
#include "ssh/host_key_store.h"

#include <mutex>

#include "async/errors.h"
#include "ssh/known_hosts_file.h"
#include "ssh/libssh_error.h"
#include "ssh/libssh_handles.h"
#include "ssh/prompt_bridge.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// Sessions of different servers log in on different threads at once; a check
// and the record that follows it must not interleave with another's.
std::mutex& knownHostsMutex() {
  static std::mutex mutex;
  return mutex;
}

struct ServerKey {
  std::string type;
  std::string base64;
};

ServerKey serverKey(ssh_session session) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK) {
    throw libraryFailure(session, SshErrorKind::hostKey, "Could not read the server's host key");
  }
  SshKeyPtr key(raw);
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK) {
    throw libraryFailure(session, SshErrorKind::hostKey, "Could not read the server's host key");
  }
  // The returned struct copies the characters before owned is destroyed, so the buffer can be
  // released on return.
  SshCharPtr owned(base64);
  const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
  return {type ? type : "unknown", base64};
}

[[noreturn]] void refuse(const std::string& message) {
  throw SshError::general(SshErrorKind::hostKey, message);
}

std::string endpoint(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

}  // namespace

HostKeyStore::HostKeyStore(std::string knownHostsPath, std::string userKnownHostsPath)
    : path_(std::move(knownHostsPath)) {
  if (!userKnownHostsPath.empty()) userPaths_.push_back(std::move(userKnownHostsPath));
}

HostKeyStore::HostKeyStore(std::string knownHostsPath, std::vector<std::string> userKnownHostsPaths)
    : path_(std::move(knownHostsPath)), userPaths_(std::move(userKnownHostsPaths)) {}

void HostKeyStore::configure(ssh_session session) const {
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, path_.c_str());
  // The option takes a single path, so libssh sees just the first of the user's files; the others
  // count in verify alone.
  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS,
                  userPaths_.empty() ? "/dev/null" : userPaths_.front().c_str());
}

void HostKeyStore::verify(ssh_session session, const std::string& host, int port,
                          PromptBridge& prompts) const {
  const ServerKey key = serverKey(session);
  // Ours first, then the user's in order.
  std::vector<std::string> paths{path_};
  paths.insert(paths.end(), userPaths_.begin(), userPaths_.end());
  std::vector<KnownHostLookup> lookups;
  {
    std::lock_guard lock(knownHostsMutex());
    for (const std::string& file : paths)
      lookups.push_back(KnownHostsFile(file).lookup(host, port, key.type, key.base64));
  }
  const std::string where = endpoint(host, port);
  // A separate pass before any other verdict is acted on: with a match in paths[0] and a
  // revocation in paths[1], the key is still refused, and the message names paths[1].
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (lookups[i].verdict != KnownHostVerdict::revoked) continue;
    refuse("The host key of " + where + " (" + key.type + " " + sha256Fingerprint(key.base64) +
           ") is marked @revoked in " + paths[i] + ", so the connection was refused");
  }
  // Stops at the first file that names the host, or at the last one if none does. With absent,
  // changed, match the decider is 1, so the match in the third file is not considered.
  std::size_t decider = 0;
  while (decider + 1 < paths.size() && lookups[decider].verdict == KnownHostVerdict::absent) ++decider;
  const KnownHostLookup& deciding = lookups[decider];
  const std::string& decidingPath = paths[decider];
  // A match in one of the user's files is not copied into ours.
  if (deciding.verdict == KnownHostVerdict::match) return;

  HostKeyQuestion question;
  question.host = host;
  question.port = port;
  question.keyType = key.type;
  question.fingerprint = sha256Fingerprint(key.base64);
  if (deciding.verdict == KnownHostVerdict::changed) {
    question.kind = HostKeyQuestion::Kind::changed;
    question.recordedIn = decidingPath;
    for (const std::string& recorded : deciding.recordedKeys) {
      const auto space = recorded.find(' ');
      question.recordedFingerprints.push_back(recorded.substr(0, space) + " " +
                                              sha256Fingerprint(recorded.substr(space + 1)));
    }
    // A server that now shows only a key type we never saw for it is treated
    // like a changed key: accepting it would let an impostor pick a new type.
    if (!prompts.confirmHostKey(question)) {
      refuse("The host key of " + where +
             " has changed, so the connection was refused. If the server's keys were replaced on "
             "purpose, remove its line from " +
             decidingPath);
    }
  } else if (deciding.verdict == KnownHostVerdict::certAuthority) {
    question.note =
        "The known-hosts file " + decidingPath +
        " names a certificate authority (@cert-authority) for this server. Host certificates are not "
        "supported: compare the fingerprint yourself.";
    if (!prompts.canAsk()) {
      refuse("The host " + where +
             " is trusted through a certificate authority (@cert-authority), which is not supported");
    }
    if (!prompts.confirmHostKey(question)) refuse("The host key of " + where + " was not trusted");
  } else if (prompts.canAsk() && !prompts.confirmHostKey(question)) {
    // Reached when someone was asked and declined; without anyone to ask, canAsk() ends the
    // condition early and the key goes on to be recorded.
    refuse("The host key of " + where + " was not trusted");
  }
  std::lock_guard lock(knownHostsMutex());
  // Goes to our file even when the deciding line is in a user's file; paths[0] is consulted first,
  // so this record then speaks before that line.
  KnownHostsFile(path_).record(host, port, key.type, key.base64);
}

}  // namespace prellix
