#pragma once

#include <string>

namespace prellix {

struct LoginRequest;
struct SshTimeouts;

// Applies what ~/.ssh/config says about a saved server's Host alias to its
// login: IdentityFile keys (expanded, in OpenSSH's order) after the record's
// own key, IdentitiesOnly, CertificateFile, UserKnownHostsFile, HostKeyAlias,
// ServerAliveInterval as the keepalive interval, and ProxyJump or
// ProxyCommand when the record names no jump hosts of its own. Host, port and
// user stay as the record has them: the user saw and confirmed those when the
// alias was chosen. Reads the file: not on the UI thread.
void applySshConfig(const std::string& configPath, const std::string& alias, LoginRequest& request,
                    SshTimeouts& timeouts);

}  // namespace prellix
