#pragma once

#include <libssh/libssh.h>

#include <string>

namespace prellix {

// Trust on first use against our own known-hosts file (OpenSSH format, hosts
// keyed "[host]:port", plain "host" for port 22). A host without a record is
// recorded and accepted; the recorded key is accepted; a different key, or a
// key of a type that is not recorded for a host that has records, is refused.
// Checks and updates are serialised across all sessions of the process.
class HostKeyStore {
 public:
  explicit HostKeyStore(std::string knownHostsPath);

  // Points the session's known-hosts options at our file (and the global one
  // at /dev/null) so that libssh neither reads nor writes the user's files and
  // negotiates the host-key types already recorded. Call before connecting.
  void configure(ssh_session session) const;

  // After the key exchange: accepts or throws (GeneralError for a changed key,
  // SshError for a library failure).
  void verify(ssh_session session, const std::string& host, int port) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace prellix
