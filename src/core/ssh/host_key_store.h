#pragma once

#include <libssh/libssh.h>

#include <string>
#include <vector>

namespace prellix {

class PromptBridge;

// Host keys are checked against our own known-hosts file (OpenSSH format,
// hosts keyed "[host]:port", plain "host" for port 22), which is the only one
// ever written, and the user's own known-hosts files, which are only read. Our
// file speaks first; the user's count, in order, for hosts our file does not
// name.
//
// - A key marked @revoked in either file is refused.
// - A recorded key is accepted without asking.
// - A host recorded with other keys (a changed key, or a key of a type not
//   recorded) is refused, unless the user deliberately agrees to replace the
//   record in our file.
// - A host named by nothing is shown to the user with its key type and
//   fingerprint and recorded if trusted; when nobody can be asked, it is
//   recorded and accepted on first use.
// - A host named only by a @cert-authority line is treated as unknown, with a
//   note that certificates are not supported; without anybody to ask it is
//   refused.
// File checks and updates are serialised across all sessions of the process.
class HostKeyStore {
 public:
  explicit HostKeyStore(std::string knownHostsPath, std::string userKnownHostsPath = {});
  // Several files of the user's (UserKnownHostsFile), read in order.
  HostKeyStore(std::string knownHostsPath, std::vector<std::string> userKnownHostsPaths);

  // Points the session's known-hosts options at our file and the user's one
  // (or /dev/null) so that libssh neither writes nor reads other files and
  // negotiates the host-key types already recorded. Call before connecting.
  void configure(ssh_session session) const;

  // After the key exchange: accepts or throws SshError of kind hostKey (a
  // refused key reads like GeneralError: "Exception: The host key of ...").
  // Questions go to the user through prompts.
  // A host key alias is passed as host with port 22: OpenSSH looks it up and
  // records it without a port.
  void verify(ssh_session session, const std::string& host, int port, PromptBridge& prompts) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> userPaths_;
};

}  // namespace prellix
