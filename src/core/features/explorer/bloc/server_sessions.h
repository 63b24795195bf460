#pragma once

#include <string>

#include "async/task.h"
#include "models/server_connection.h"

namespace prellix {

// What the explorer needs of the SSH sessions: open one per server, drop it,
// and run a shell command on it (the archive commands). Coroutines resume on
// the UI thread; failures are exceptions whose text the explorer shows after
// its own prefix. Implemented over SshClientService by SshServerSessions.
class ServerSessions {
 public:
  virtual ~ServerSessions() = default;
  // Completes at once when the id already has a session.
  virtual Task<void> connect(ServerConnection connection) = 0;
  // Drops the session without waiting; an id without one is no error.
  virtual void disconnect(const std::string& serverId) = 0;
  // The command's standard output; fails when it exits with a status other than 0.
  virtual Task<std::string> runCommand(std::string serverId, std::string command) = 0;
};

}  // namespace prellix
