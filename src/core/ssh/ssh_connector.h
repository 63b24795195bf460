#pragma once

#include <optional>
#include <string>

#include "models/server_connection.h"
#include "ssh/libssh_handles.h"
#include "ssh/ssh_timeouts.h"
#include "ssh/tcp_connector.h"

namespace prellix {

// What a login needs, with the key text already read.
struct LoginRequest {
  std::string host;
  int port = 22;
  std::string username;
  SshAuthMethod authMethod = SshAuthMethod::password;
  std::optional<std::string> password;
  std::optional<std::string> keyText;
  std::optional<std::string> passphrase;
  SshTimeouts timeouts;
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
