#pragma once

#include <optional>
#include <string>
#include <vector>

namespace prellix {

// One key the agent holds: its public blob and the agent's comment for it.
struct AgentIdentity {
  std::string blob;
  std::string comment;
};

// A connection to an SSH agent over its Unix socket, speaking the few
// messages a sign-in needs: listing the keys and passing on requests.
class SshAgentConnection {
 public:
  // Connects to socketPath, or to $SSH_AUTH_SOCK when it is empty. Throws
  // SshError (authentication) when no agent can be reached.
  explicit SshAgentConnection(const std::string& socketPath);
  ~SshAgentConnection();
  SshAgentConnection(const SshAgentConnection&) = delete;
  SshAgentConnection& operator=(const SshAgentConnection&) = delete;

  std::vector<AgentIdentity> identities();

  // Sends one message (without its length) and returns the agent's reply.
  std::string request(const std::string& message);

  // Frame helpers shared with the proxy side: a message is a 32-bit length and
  // that many bytes. read fails (nothing) on end of file or error.
  static std::optional<std::string> readMessage(int fd);
  static bool writeMessage(int fd, const std::string& message);

 private:
  int fd_ = -1;
};

}  // namespace prellix
