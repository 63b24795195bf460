#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "ssh/libssh_handles.h"

namespace prellix {

// Opens count SFTP channels of a blocking session at once: the channel opens
// and the subsystem requests of all of them share their round trips, and only
// the version exchange goes one channel at a time. One after the other, each
// channel costs three round trips, which at a distance is most of the time a
// large file's first stripes take to start. Returns nothing when a channel
// could not be opened or the server stayed silent for timeout (the session's
// error tells why); the session is blocking again on return.
std::vector<SftpSessionPtr> openSftpChannelsTogether(ssh_session session, std::size_t count,
                                                     std::chrono::milliseconds timeout);

}  // namespace prellix
