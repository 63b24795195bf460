#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/unique_fd.h"
#include "ssh/channel_pump.h"
#include "ssh/libssh_handles.h"

namespace prellix {

struct LoginRequest;

// The jump hosts of a login, connected natively in OpenSSH's order: the first
// hop over TCP, each next one over a direct-tcpip channel of the one before
// (a socket pair handed to the next session with SSH_OPTIONS_FD, and a pump
// per hop). Every hop is a full session with its own host-key check and its
// own sign-in with the record's method (keys or the agent; a saved password
// is never sent to a jump host, which asks the user instead) through the same
// prompter. As with OpenSSH, the first hop's own ProxyJump in the SSH
// configuration puts more hops in front of it (and theirs in turn, a loop
// refused), and its own ProxyCommand is the way to it; later hops never take
// theirs. No ssh process is started but such a ProxyCommand. Blocking; built
// and destroyed on the target session's worker.
class JumpChain {
 public:
  // Nothing when the request names no jump hosts. Throws when a hop fails,
  // naming the hop; whatever was opened is closed again.
  static std::unique_ptr<JumpChain> open(const LoginRequest& request, const std::string& knownHostsPath);
  ~JumpChain();

  // A socket that reaches host:port from the last hop.
  UniqueFd forwardTo(const std::string& host, int port);

 private:
  struct Hop;
  JumpChain() = default;

  // Last hop last; torn down from the last hop back.
  std::vector<std::unique_ptr<Hop>> hops_;
};

}  // namespace prellix
