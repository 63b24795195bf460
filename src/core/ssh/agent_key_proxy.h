#pragma once

#include <thread>

#include "ssh/ssh_agent_connection.h"

namespace prellix {

// Stands in for the SSH agent towards libssh, which offers every key an agent
// lists: this one lists a single key and passes the signing request for it on
// to the real agent. Served on a thread of its own, since libssh waits for the
// agent's replies inside its own calls; it stops when destroyed.
class AgentKeyProxy {
 public:
  AgentKeyProxy(SshAgentConnection& agent, AgentIdentity key);
  ~AgentKeyProxy();
  AgentKeyProxy(const AgentKeyProxy&) = delete;
  AgentKeyProxy& operator=(const AgentKeyProxy&) = delete;

  // The socket to give libssh (ssh_set_agent_socket), which then owns it.
  int libraryEnd() const { return libraryEnd_; }

 private:
  void serve();

  SshAgentConnection& agent_;
  AgentIdentity key_;
  int ownEnd_ = -1;
  int libraryEnd_ = -1;
  std::thread thread_;
};

}  // namespace prellix
