#pragma once

#include "features/explorer/bloc/server_sessions.h"

namespace prellix {

class SshClientService;

// The explorer's sessions: the application's SSH session pool, which must
// outlive this.
class SshServerSessions : public ServerSessions {
 public:
  explicit SshServerSessions(SshClientService& ssh) : ssh_(ssh) {}
  Task<void> connect(ServerConnection connection) override;
  void disconnect(const std::string& serverId) override;
  Task<std::string> runCommand(std::string serverId, std::string command) override;

 private:
  SshClientService& ssh_;
};

}  // namespace prellix
