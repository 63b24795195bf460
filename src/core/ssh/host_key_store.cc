#include "ssh/host_key_store.h"

#include <glib.h>

#include <mutex>

#include "async/errors.h"
#include "ssh/libssh_error.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// Sessions of different servers log in on different threads at once; a check
// and the record that follows it must not interleave with another's.
std::mutex& knownHostsMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

HostKeyStore::HostKeyStore(std::string knownHostsPath) : path_(std::move(knownHostsPath)) {}

void HostKeyStore::configure(ssh_session session) const {
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, path_.c_str());
  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
}

void HostKeyStore::verify(ssh_session session, const std::string& host, int port) const {
  std::lock_guard lock(knownHostsMutex());
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      // A server that now shows only a key type we never saw for it is treated
      // like a changed key: accepting it would let an impostor pick a new type.
      throw GeneralError("The host key of " + host + ":" + std::to_string(port) +
                         " has changed, so the connection was refused. If the server's keys were replaced on "
                         "purpose, remove its line from " +
                         path_);
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
      gchar* folder = g_path_get_dirname(path_.c_str());
      g_mkdir_with_parents(folder, 0700);
      g_free(folder);
      if (ssh_session_update_known_hosts(session) != SSH_OK) {
        throw SshError(libraryError(session, "Could not record the host key"));
      }
      return;
    }
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      throw SshError(libraryError(session, "Could not check the host key"));
  }
}

}  // namespace prellix
