#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "async/unique_fd.h"

namespace prellix {

struct LoginRequest;

// The configuration's ProxyCommand, run as OpenSSH runs it: by /bin/sh, with
// one end of a socket pair as its standard input and output; the other end
// carries the SSH connection (SSH_OPTIONS_FD). The command is the user's own;
// the tokens put into it (%h %p %r %n %%) are not, so a host, user or alias
// that the shell would read as more than a word (anything but letters,
// digits and . _ - : @ +, or a leading -) is refused rather than run.
// Stopped (terminated, then killed, and reaped) when destroyed.
class ProxyCommand {
 public:
  // Throws GeneralError for an unknown token or an unsafe value, or when the
  // process cannot be started.
  static std::unique_ptr<ProxyCommand> start(const LoginRequest& request);
  ~ProxyCommand();
  ProxyCommand(const ProxyCommand&) = delete;
  ProxyCommand& operator=(const ProxyCommand&) = delete;

  // The command with its tokens replaced, as it is handed to the shell.
  static std::string expand(const LoginRequest& request);

  // The connection's end of the socket pair; once.
  UniqueFd takeSocket() { return std::move(socket_); }

 private:
  ProxyCommand(pid_t pid, UniqueFd socket) : pid_(pid), socket_(std::move(socket)) {}

  pid_t pid_;
  UniqueFd socket_;
};

}  // namespace prellix
