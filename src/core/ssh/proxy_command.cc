/*
 * Expands the tokens of a ProxyCommand, runs the result through /bin/sh on one end of a socket
 * pair, and ends the process when the object goes. start builds the whole line before it creates
 * sockets, so a refused value leaves nothing to undo. The object owns the process id and, until
 * takeSocket, the connection's end; its destructor can block for a few seconds while the command
 * stops.
 */
#include "ssh/proxy_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "async/errors.h"
#include "ssh/ssh_connector.h"
#include "ssh/ssh_error.h"

extern char** environ;

namespace prellix {

namespace {

// Letters, digits and a few marks that the shell takes as part of a word.
bool safeWord(const std::string& value) {
  // An empty value would vanish from the command line and shift the words after it; a leading -
  // would be read as an option.
  if (value.empty() || value[0] == '-') return false;
  // unsigned, because isalnum is undefined for negative values, which plain char can give for
  // bytes above 127.
  for (unsigned char c : value) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != ':' && c != '@' && c != '+')
      return false;
  }
  return true;
}

std::string checked(const std::string& value, const char* what) {
  if (!safeWord(value)) {
    throw SshError::general(
        SshErrorKind::connect,
        std::string("The ") + what + " \"" + value +
            "\" cannot be put into the configured ProxyCommand safely, so it was not run");
  }
  return value;
}

}  // namespace

std::string ProxyCommand::expand(const LoginRequest& request) {
  const std::string& command = request.proxyCommand;
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] != '%') {
      out += command[i];
      continue;
    }
    if (i + 1 == command.size())
      throw SshError::general(SshErrorKind::connect, "The ProxyCommand ends in a lone %");
    // The letter is consumed together with its %, so %%h becomes the text %h and is not expanded
    // again.
    switch (command[++i]) {
      case '%':
        out += '%';
        break;
      case 'h':
        out += checked(request.host, "host name");
        break;
      case 'p':
        out += std::to_string(request.port);
        break;
      case 'r':
        out += checked(request.username, "user name");
        break;
      case 'n':
        out += checked(request.configAlias.empty() ? request.host : request.configAlias, "host alias");
        break;
      default:
        throw SshError::general(SshErrorKind::connect,
                                std::string("The ProxyCommand token %") + command[i] + " is not supported");
    }
  }
  return out;
}

std::unique_ptr<ProxyCommand> ProxyCommand::start(const LoginRequest& request) {
  // As OpenSSH does: exec, so that the shell does not linger between us and
  // the command.
  const std::string line = "exec " + expand(request);
  int ends[2];
  // Close-on-exec keeps both ends out of the command; the copies dup2 makes on 0 and 1 do not
  // inherit the flag. A stray copy of our end in the command would keep it from seeing the
  // connection close.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw SshError::general(SshErrorKind::connect, "Could not set up the ProxyCommand's connection");
  }
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw SshError::general(SshErrorKind::connect, "Could not run the ProxyCommand for " + request.host);
  return std::unique_ptr<ProxyCommand>(new ProxyCommand(pid, std::move(ours)));
}

ProxyCommand::~ProxyCommand() {
  socket_ = UniqueFd();
  // Most commands end by themselves once their connection is closed; a
  // short while for that, then they are stopped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  bool terminated = false;
  // About 3 seconds in all: 300 rounds of 10 ms, with SIGTERM after 200 ms and SIGKILL if the
  // process is still there at the end.
  for (int round = 0; round < 300; ++round) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // A negative result means there is no child left to wait for, so no signal may go to that id.
    if (done == pid_ || done < 0) return;
    if (!terminated && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGTERM);
      terminated = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace prellix
