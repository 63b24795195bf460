#pragma once

#include <chrono>

namespace prellix {

// Time limits of one SSH connection. The session pool uses the defaults; the
// connection dialog's test login passes 10 seconds for each of the first two.
struct SshTimeouts {
  // Opening the TCP connection (all addresses of the host together); also
  // how long the server's SFTP part may take to start on a new channel.
  std::chrono::milliseconds tcpConnect{20000};
  // Key exchange, host-key check and login together, from the open socket on.
  std::chrono::milliseconds authentication{20000};
  // A session sends a keepalive request the server must answer this often,
  // idle or while it waits for a reply.
  std::chrono::seconds keepaliveInterval{15};
  // A peer from which nothing at all arrives for this long is declared dead
  // (also when its kernel still acknowledges our bytes, as it does for a
  // stopped server process); so is one that acknowledges nothing (TCP
  // keepalive probes and unacknowledged data). The operation waiting on it
  // fails with "The server stopped answering: ..." instead of hanging, and so
  // does every later one on that session.
  std::chrono::seconds deadPeerTimeout{30};
};

}  // namespace prellix
