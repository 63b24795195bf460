#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/unique_fd.h"
#include "models/server_connection.h"
#include "ssh/libssh_handles.h"
#include "ssh/ssh_timeouts.h"
#include "ssh/tcp_connector.h"

namespace prellix {

class LoginPrompter;

// What a login needs, with the key text already read.
struct LoginRequest {
  std::string host;
  int port = 22;
  std::string username;
  SshAuthMethod authMethod = SshAuthMethod::password;
  std::optional<std::string> password;
  std::optional<std::string> keyText;
  // The file keyText came from, if any: its "-cert.pub" certificate is
  // offered with it, and an IdentityFile naming it is not offered twice.
  std::string keyPath;
  std::optional<std::string> passphrase;
  SshTimeouts timeouts;
  // Asks the user about unknown or changed host keys and answers the server's
  // sign-in questions; none: unknown keys are trusted on first use and nobody
  // answers questions.
  std::shared_ptr<LoginPrompter> prompter;
  // The user's own known-hosts file, only read; empty for none.
  std::string userKnownHostsPath;
  // The configuration's UserKnownHostsFile list, read instead of
  // userKnownHostsPath when not empty.
  std::vector<std::string> configuredKnownHostsFiles;
  // The name the host key is looked up and recorded under instead of
  // host:port (HostKeyAlias).
  std::string hostKeyAlias;
  // Agent sign-in: the agent's socket ($SSH_AUTH_SOCK when empty), the key
  // files whose keys go first, and whether only those may be offered.
  std::string agentSocket;
  std::vector<std::string> identityFiles;
  bool identitiesOnly = false;
  // Certificates offered with the keys they certify (CertificateFile).
  std::vector<std::string> certificateFiles;
  // Agent keys already refused by the server on an earlier connection.
  std::size_t agentKeysToSkip = 0;
  // OpenSSH's -J list; the login goes through these hosts (JumpChain).
  std::string jumpHosts;
  // ~/.ssh/config, for jump hosts named by alias; empty: none.
  std::string sshConfigPath;
  // The configuration's ProxyCommand, tokens not yet expanded (ProxyCommand);
  // used when there are no jump hosts. configAlias is its %n.
  std::string proxyCommand;
  std::string configAlias;
  // When set, gives the connected socket instead of a TCP connection to
  // host:port (a channel through a jump host).
  std::function<UniqueFd()> openSocket;
  // Empty: the system's resolver.
  HostResolver resolver;
};

// Opens an authenticated libssh session: name lookup and TCP connection
// (every address of the host in turn, TcpConnector) within
// timeouts.tcpConnect, then key exchange, host-key check and login within
// timeouts.authentication, then TCP keepalives on the socket. libssh gets the
// connected socket; its own connect would try the first address only.
// Blocking; runs on the session's worker thread. Throws on failure, leaving
// nothing open.
class SshConnector {
 public:
  static SshSessionPtr open(const LoginRequest& request, const std::string& knownHostsPath);
};

}  // namespace prellix
