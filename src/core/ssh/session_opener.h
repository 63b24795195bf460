#pragma once

#include <string>

#include "ssh/libssh_handles.h"

namespace prellix {

struct LoginRequest;

// SshConnector::open, again on a new connection while an agent sign-in was
// hung up on with keys still to offer (AgentKeysRefused): each connection
// offers the keys after the ones already refused, so a server's MaxAuthTries
// never stops a login whose key the agent holds. Bounded by the agent's keys.
SshSessionPtr openSession(const LoginRequest& request, const std::string& knownHostsPath);

}  // namespace prellix
