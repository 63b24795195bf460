#include "ssh/session_opener.h"

#include "ssh/agent_sign_in.h"
#include "ssh/ssh_connector.h"

namespace prellix {

SshSessionPtr openSession(const LoginRequest& request, const std::string& knownHostsPath) {
  LoginRequest attempt = request;
  while (true) {
    try {
      return SshConnector::open(attempt, knownHostsPath);
    } catch (const AgentKeysRefused& refused) {
      // Always further than before (AgentSignIn throws only then), so this ends.
      attempt.agentKeysToSkip = refused.offered;
      // A socket given by a jump host serves one connection only.
      if (request.openSocket) throw;
    }
  }
}

}  // namespace prellix
