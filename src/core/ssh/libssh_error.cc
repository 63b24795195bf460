#include "ssh/libssh_error.h"

namespace prellix {

std::string libraryError(ssh_session session, const char* fallback) {
  const char* text = session ? ssh_get_error(session) : nullptr;
  if (!text || !*text) return fallback;
  std::string message = text;
  // libssh formats a socket that has already gone with errno 0.
  static const std::string stale = "Socket error: Success";
  if (message == stale) return "Socket error: disconnected";
  return message;
}

SshError libraryFailure(ssh_session session, SshErrorKind kind, const char* fallback) {
  return SshError(kind, libraryError(session, fallback));
}

SshError sftpRequestFailure(ssh_session session, sftp_session sftp, const std::string& path,
                            const char* fallback) {
  // libssh files a status reply that is not OK as a denied request and keeps
  // its code on the SFTP session; a failure to get any answer is fatal.
  if (session && sftp && ssh_get_error_code(session) == SSH_REQUEST_DENIED) {
    return SshError::serverStatus(std::uint32_t(sftp_get_error(sftp)), path, libraryError(session, fallback));
  }
  return libraryFailure(session, SshErrorKind::protocol, fallback);
}

}  // namespace prellix
