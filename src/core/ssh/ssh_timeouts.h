#pragma once

#include <chrono>

namespace prellix {

// Time limits of one SSH connection. The session pool uses the defaults; the
// connection dialog's test login passes 10 seconds for each of the first two.
struct SshTimeouts {
  // Opening the TCP connection (all addresses of the host together).
  std::chrono::milliseconds tcpConnect{20000};
  // Key exchange, host-key check and login together, from the open socket on.
  std::chrono::milliseconds authentication{20000};
  // An idle session sends an SSH keepalive message this often.
  std::chrono::seconds keepaliveInterval{15};
  // A peer that acknowledges nothing for this long (TCP keepalive probes and
  // unacknowledged data) is declared dead: the operation waiting on it fails
  // with the library's error instead of hanging.
  std::chrono::seconds deadPeerTimeout{30};
};

}  // namespace prellix
