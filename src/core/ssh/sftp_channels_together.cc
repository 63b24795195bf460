/*
 * Opens a group of SFTP channels in step: the session is made non-blocking, the same libssh call
 * is repeated on each unfinished channel until all are through, first to open, then to request the
 * subsystem. Blocking mode then returns for the SFTP handshakes. The result is all or nothing,
 * since an early return drops whatever was already opened.
 */
#include "ssh/sftp_channels_together.h"

#include <libssh/sftp.h>
#include <poll.h>

#include <algorithm>

namespace prellix {

namespace {

// Restores blocking mode on every exit from the scope. It sets 1 rather than the earlier mode, so
// the session must have been blocking before.
class NonBlocking {
 public:
  explicit NonBlocking(ssh_session session) : session_(session) { ssh_set_blocking(session_, 0); }
  ~NonBlocking() { ssh_set_blocking(session_, 1); }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  ssh_session session_;
};

// Runs step on every channel until each has returned SSH_OK, waiting on the
// socket between rounds; false on an error or at the deadline.
template <class Step>
bool untilAllDone(ssh_session session, std::vector<SshChannelPtr>& channels, Step step,
                  std::chrono::steady_clock::time_point deadline) {
  std::vector<bool> done(channels.size(), false);
  for (;;) {
    bool pending = false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      // A finished channel must not be stepped again: a repeated subsystem call would send a new
      // request, while repeating an unfinished one only continues it.
      if (done[i]) continue;
      const int rc = step(channels[i].get());
      if (rc == SSH_ERROR) return false;
      done[i] = rc == SSH_OK;
      pending = pending || !done[i];
    }
    if (!pending) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{ssh_get_fd(session), POLLIN, 0};
    // POLLOUT is added only for pending output; a writable socket would otherwise end each poll at
    // once and make the loop spin.
    if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) waiting.events |= POLLOUT;
    // Short slices: libssh may have buffered what the socket no longer shows.
    poll(&waiting, 1, int(std::min<long long>(left.count(), 50)));
  }
}

}  // namespace

std::vector<SftpSessionPtr> openSftpChannelsTogether(ssh_session session, std::size_t count,
                                                     std::chrono::milliseconds timeout) {
  std::vector<SshChannelPtr> channels;
  for (std::size_t i = 0; i < count; ++i) {
    channels.emplace_back(ssh_channel_new(session));
    if (!channels.back()) return {};
  }
  // One deadline for both phases: if opening takes 3 of 10 seconds, the subsystem requests have 7
  // left.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    NonBlocking nonBlocking(session);
    if (!untilAllDone(session, channels, ssh_channel_open_session, deadline)) return {};
    auto subsystem = [](ssh_channel channel) { return ssh_channel_request_subsystem(channel, "sftp"); };
    if (!untilAllDone(session, channels, subsystem, deadline)) return {};
  }
  std::vector<SftpSessionPtr> sftp;
  for (auto& channel : channels) {
    SftpSessionPtr opened(sftp_new_channel(session, channel.get()));
    if (!opened) return {};
    // The SFTP session owns its channel from here on.
    channel.release();
    if (sftp_init(opened.get()) != SSH_OK) return {};
    sftp.push_back(std::move(opened));
  }
  return sftp;
}

}  // namespace prellix
