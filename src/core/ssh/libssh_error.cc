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

}  // namespace prellix
