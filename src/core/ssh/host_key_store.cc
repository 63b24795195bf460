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
    : path_(std::move(knownHostsPath)), userPath_(std::move(userKnownHostsPath)) {}

void HostKeyStore::configure(ssh_session session) const {
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, path_.c_str());
  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS,
                  userPath_.empty() ? "/dev/null" : userPath_.c_str());
}

void HostKeyStore::verify(ssh_session session, const std::string& host, int port,
                          PromptBridge& prompts) const {
  const ServerKey key = serverKey(session);
  const KnownHostsFile ours(path_);
  const KnownHostsFile users(userPath_);
  KnownHostLookup own;
  KnownHostLookup user;
  {
    std::lock_guard lock(knownHostsMutex());
    own = ours.lookup(host, port, key.type, key.base64);
    user = users.lookup(host, port, key.type, key.base64);
  }
  const std::string where = endpoint(host, port);
  if (own.verdict == KnownHostVerdict::revoked || user.verdict == KnownHostVerdict::revoked) {
    const std::string& file = own.verdict == KnownHostVerdict::revoked ? path_ : userPath_;
    refuse("The host key of " + where + " (" + key.type + " " + sha256Fingerprint(key.base64) +
           ") is marked @revoked in " + file + ", so the connection was refused");
  }
  const KnownHostLookup& deciding = own.verdict != KnownHostVerdict::absent ? own : user;
  const std::string& decidingPath = own.verdict != KnownHostVerdict::absent ? path_ : userPath_;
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
    refuse("The host key of " + where + " was not trusted");
  }
  std::lock_guard lock(knownHostsMutex());
  ours.record(host, port, key.type, key.base64);
}

}  // namespace prellix
