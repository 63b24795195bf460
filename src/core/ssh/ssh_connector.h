#pragma once

#include <optional>
#include <string>

#include "models/server_connection.h"
#include "ssh/libssh_handles.h"
#include "ssh/ssh_timeouts.h"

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
};

// Opens an authenticated libssh session: TCP connection within
// timeouts.tcpConnect, then key exchange, host-key check and login within
// timeouts.authentication, then TCP keepalives on the socket. Blocking; runs
// on the session's worker thread. Throws on failure, leaving nothing open.
class SshConnector {
 public:
  static SshSessionPtr open(const LoginRequest& request, const std::string& knownHostsPath);
};

}  // namespace prellix
