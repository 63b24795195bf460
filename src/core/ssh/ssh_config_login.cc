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
  for (const std::string& file : host.certificateFiles)
    request.certificateFiles.push_back(config.expandPath(file, host));
  if (!host.userKnownHostsFiles.empty()) {
    request.configuredKnownHostsFiles.clear();
    // "none": no file of the user's is read.
    for (const std::string& file : host.userKnownHostsFiles)
      request.configuredKnownHostsFiles.push_back(file == "none" ? "/dev/null"
                                                                 : config.expandPath(file, host));
  }
  request.hostKeyAlias = host.hostKeyAlias;
  if (host.serverAliveInterval > 0)
    timeouts.keepaliveInterval = std::chrono::seconds(host.serverAliveInterval);
  // The record's own jump hosts win over the configuration's way there.
  if (request.jumpHosts.empty() && host.proxyJump != "none") request.jumpHosts = host.proxyJump;
  if (request.jumpHosts.empty() && host.proxyCommand != "none") {
    request.proxyCommand = host.proxyCommand;
    request.configAlias = alias;
  }
}

}  // namespace prellix
