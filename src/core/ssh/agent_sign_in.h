#pragma once

#include <libssh/libssh.h>

#include <string>
#include <vector>

#include "async/errors.h"
#include "ssh/ssh_agent_connection.h"
#include "ssh/ssh_error.h"

namespace prellix {

struct LoginRequest;
class LoginDriver;

// Public-key sign-in with the keys of the running SSH agent. The keys named by
// IdentityFile go first, in their order (and alone with IdentitiesOnly); each
// is offered on its own, so the server sees one key at a time and nothing is
// signed before it accepts that key. A server that disconnects after refusing
// too many keys (its MaxAuthTries) ends the attempt at once: with the keys
// that are left, AgentKeysRefused asks for a new connection that offers those
// (openSession does that); with none left, the login fails with the reason.
// The server hung up after refusing some of the agent's keys while others are
// still to be tried: log in again, skipping offered keys.
class AgentKeysRefused : public SshError {
 public:
  AgentKeysRefused(std::size_t offered, const std::string& reason)
      : SshError(SshError::general(SshErrorKind::authentication,
                                   "The server closed the connection after refusing " +
                                       std::to_string(offered) + " of the agent's keys (" + reason + ")")),
        offered(offered) {}
  std::size_t offered;
};

class AgentSignIn {
 public:
  AgentSignIn(const LoginRequest& request, ssh_session session, LoginDriver& driver);

  // SSH_AUTH_SUCCESS, SSH_AUTH_PARTIAL or SSH_AUTH_DENIED (the chosen key was
  // accepted, then its signature refused); throws SshError (authentication)
  // when there is no agent, no key, every key was refused, or the server hung
  // up.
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
