/*
 * Forwards the explorer's session requests unchanged to the SSH client service, so the tasks
 * handed back, and their failures, are that service's own.
 */
#include "features/explorer/bloc/ssh_server_sessions.h"

#include <utility>

#include "ssh/ssh_client_service.h"

namespace prellix {

Task<void> SshServerSessions::connect(ServerConnection connection) {
  return ssh_.connect(std::move(connection));
}

void SshServerSessions::disconnect(const std::string& serverId) {
  ssh_.disconnect(serverId);
}

Task<std::string> SshServerSessions::runCommand(std::string serverId, std::string command) {
  return ssh_.runCommand(std::move(serverId), std::move(command));
}

}  // namespace prellix
