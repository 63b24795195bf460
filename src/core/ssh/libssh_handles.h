#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <unistd.h>

#include <memory>

namespace prellix {

// Owning handles for libssh objects. They must be destroyed on the worker
// thread of the session they belong to, like every other call on it.

// Every session gets its socket from us (SSH_OPTIONS_FD). libssh 0.10 leaves
// such a socket open on disconnect and free, so the handle closes it; on its
// own error paths libssh closes it itself and forgets it (ssh_get_fd is then
// invalid), so it is never closed twice.
struct SshSessionDeleter {
  void operator()(ssh_session session) const {
    const socket_t socket = ssh_get_fd(session);
    if (ssh_is_connected(session)) ssh_disconnect(session);
    ssh_free(session);
    if (socket != SSH_INVALID_SOCKET) ::close(socket);
  }
};
using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionDeleter>;

struct SshKeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyDeleter>;

struct SshChannelDeleter {
  void operator()(ssh_channel channel) const {
    if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelDeleter>;

struct SftpSessionDeleter {
  void operator()(sftp_session sftp) const { sftp_free(sftp); }
};
using SftpSessionPtr = std::unique_ptr<sftp_session_struct, SftpSessionDeleter>;

struct SftpFileDeleter {
  void operator()(sftp_file file) const { sftp_close(file); }
};
using SftpFilePtr = std::unique_ptr<sftp_file_struct, SftpFileDeleter>;

struct SftpDirDeleter {
  void operator()(sftp_dir dir) const { sftp_closedir(dir); }
};
using SftpDirPtr = std::unique_ptr<sftp_dir_struct, SftpDirDeleter>;

struct SftpAttributesDeleter {
  void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
using SftpAttributesPtr = std::unique_ptr<sftp_attributes_struct, SftpAttributesDeleter>;

struct SshStringDeleter {
  void operator()(char* text) const { ssh_string_free_char(text); }
};
using SshCharPtr = std::unique_ptr<char, SshStringDeleter>;

}  // namespace prellix
