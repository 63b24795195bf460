#pragma once

#include <libssh/libssh.h>

#include <string>

namespace prellix {

// The session's last library error as the user sees it.
std::string libraryError(ssh_session session, const char* fallback);

}  // namespace prellix
