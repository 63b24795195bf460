#include "ssh/ssh_config_login.h"

#include <glib.h>

#include <algorithm>

#include "ssh/ssh_config.h"
#include "ssh/ssh_connector.h"

namespace prellix {

void applySshConfig(const std::string& configPath, const std::string& alias, LoginRequest& request,
                    SshTimeouts& timeouts) {
  const SshConfig config(configPath, g_get_home_dir(), g_get_user_name());
  SshHostSettings host = config.resolve(alias);
  // Tokens such as %r and %p stand for what this login really uses.
  host.user = request.username;
  host.port = request.port;
  for (const std::string& file : host.identityFiles) {
    const std::string path = config.expandPath(file, host);
    if (std::find(request.identityFiles.begin(), request.identityFiles.end(), path) ==
        request.identityFiles.end()) {
      request.identityFiles.push_back(path);
    }
  }
  request.identitiesOnly = host.identitiesOnly;
  if (host.serverAliveInterval > 0)
    timeouts.keepaliveInterval = std::chrono::seconds(host.serverAliveInterval);
  if (request.jumpHosts.empty() && host.proxyJump != "none") request.jumpHosts = host.proxyJump;
}

}  // namespace prellix
