#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/unique_fd.h"

namespace prellix {

// One address of a host, ready for connect().
struct TcpAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Turns a host (a name or a numeric address) and a port into the addresses to
// try, best first. Blocking; throws with the resolver's text on failure.
using HostResolver = std::function<std::vector<TcpAddress>(const std::string& host, int port)>;

// The system's resolver (getaddrinfo for TCP), in the order it prefers.
// Failure: SshError "Failed to resolve hostname <host> (<reason>)".
std::vector<TcpAddress> resolveWithSystem(const std::string& host, int port);

// The time limit of a TCP connection ran out (name lookup included).
class TcpTimedOut : public std::runtime_error {
 public:
  TcpTimedOut() : std::runtime_error("The TCP connection timed out") {}
};

// Opens a login's TCP connection as OpenSSH's client does, across every
// address a name has (a standard "localhost" is ::1 and 127.0.0.1, and a
// server may listen on one of them only), and bounded by one deadline.
class TcpConnector {
 public:
  using Clock = std::chrono::steady_clock;
  // How long an address may stay silent before the next one is started too.
  static constexpr std::chrono::milliseconds kStagger{250};

  // Runs the resolver on a helper thread and waits for it until the deadline;
  // a lookup that outlives the deadline is abandoned (it finishes on its own)
  // and TcpTimedOut is thrown. The resolver's own errors pass through.
  static std::vector<TcpAddress> resolve(const HostResolver& resolver, const std::string& host, int port,
                                         Clock::time_point deadline);

  // Tries the addresses in order: the next starts as soon as one fails
  // (refused, unreachable) or after stagger without an answer, while earlier
  // ones may still answer; the first to connect wins and the others are
  // closed. Returns the connected, non-blocking socket. All failing: SshError
  // with the last failure's system text ("Connection refused"); the deadline
  // passing first: TcpTimedOut.
  static UniqueFd connectFirst(const std::vector<TcpAddress>& addresses, Clock::time_point deadline,
                               std::chrono::milliseconds stagger = kStagger);
};

}  // namespace prellix
