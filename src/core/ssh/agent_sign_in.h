#pragma once

#include <libssh/libssh.h>

#include <string>
#include <vector>

#include "ssh/ssh_agent_connection.h"

namespace prellix {

struct LoginRequest;
class LoginDriver;

// Public-key sign-in with the keys of the running SSH agent. The keys named by
// IdentityFile go first, in their order (and alone with IdentitiesOnly); each
// is offered on its own, so the server sees one key at a time and nothing is
// signed before it accepts that key. A server that disconnects after refusing
// too many keys (its MaxAuthTries) fails the login at once, with its reason.
class AgentSignIn {
 public:
  AgentSignIn(const LoginRequest& request, ssh_session session, LoginDriver& driver);

  // SSH_AUTH_SUCCESS, SSH_AUTH_PARTIAL or SSH_AUTH_DENIED; throws GeneralError
  // when there is no agent, no usable key, or the server hung up.
  int run();

  // The agent's keys in the order they are offered.
  static std::vector<AgentIdentity> offerOrder(std::vector<AgentIdentity> keys,
                                               const std::vector<std::string>& identityFiles,
                                               bool identitiesOnly);

 private:
  int signWith(SshAgentConnection& agent, const AgentIdentity& key);

  const LoginRequest& request_;
  ssh_session session_;
  LoginDriver& driver_;
};

}  // namespace prellix
