#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <string>

#include "ssh/ssh_error.h"

namespace prellix {

// The session's last library error as the user sees it.
std::string libraryError(ssh_session session, const char* fallback);

// The session's last library error, as a failure of kind.
SshError libraryFailure(ssh_session session, SshErrorKind kind, const char* fallback);

// After a libssh SFTP request about path on sftp failed: the server's refusal
// (serverStatus, with its status code) when the server answered, otherwise the
// connection's failure (protocol).
SshError sftpRequestFailure(ssh_session session, sftp_session sftp, const std::string& path,
                            const char* fallback);

}  // namespace prellix
