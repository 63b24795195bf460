#include "ssh/channel_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace prellix {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// How often a quiet pump looks at its stop flag and at libssh's own buffers.
constexpr int kSliceMs = 20;

}  // namespace

ChannelPump::ChannelPump(ssh_session session, SshChannelPtr channel, UniqueFd local)
    : session_(session), channel_(std::move(channel)), local_(std::move(local)) {
  fcntl(local_.get(), F_SETFL, fcntl(local_.get(), F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

ChannelPump::~ChannelPump() {
  stop_ = true;
  thread_.join();
  // The channel closes here, on whichever thread destroys the pump, once the
  // pump's thread is gone: the session is never used by two at a time.
  channel_.reset();
}

void ChannelPump::run() {
  ssh_set_blocking(session_, 0);
  std::unique_ptr<ssh_event_struct, decltype(&ssh_event_free)> events(ssh_event_new(), &ssh_event_free);
  if (!events || ssh_event_add_session(events.get(), session_) != SSH_OK) return;
  std::string toLocal;
  std::size_t sent = 0;
  std::string toChannel;
  bool localEnded = false;
  bool eofSent = false;
  char buffer[kChunkBytes];
  while (!stop_) {
    const uint32_t window = ssh_channel_window_size(channel_.get());
    pollfd fds[2] = {{local_.get(), 0, 0}, {ssh_get_fd(session_), POLLIN, 0}};
    if (!localEnded && toChannel.empty()) fds[0].events |= POLLIN;
    if (sent < toLocal.size()) fds[0].events |= POLLOUT;
    if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) fds[1].events |= POLLOUT;
    // Data libssh has already taken off the socket does not show in poll.
    const bool buffered = sent == toLocal.size() && ssh_channel_poll(channel_.get(), 0) > 0;
    const bool ready = !toChannel.empty() && window > 0;
    poll(fds, 2, buffered || ready ? 0 : kSliceMs);

    // Incoming packets and outgoing buffers of the session, whatever else waits.
    if (ssh_event_dopoll(events.get(), 0) == SSH_ERROR && !ssh_is_connected(session_)) break;

    if (!localEnded && toChannel.empty() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(local_.get(), buffer, sizeof buffer);
      if (n > 0) {
        toChannel.assign(buffer, std::size_t(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        localEnded = true;
      }
    }
    if (!toChannel.empty()) {
      const uint32_t now = ssh_channel_window_size(channel_.get());
      if (now > 0) {
        const int n = ssh_channel_write(channel_.get(), toChannel.data(),
                                        uint32_t(std::min<std::size_t>(now, toChannel.size())));
        if (n < 0) break;
        toChannel.erase(0, std::size_t(n));
      }
    }
    if (localEnded && toChannel.empty() && !eofSent) {
      eofSent = true;
      ssh_channel_send_eof(channel_.get());
    }
    if (sent == toLocal.size()) {
      const int n = ssh_channel_read_nonblocking(channel_.get(), buffer, sizeof buffer, 0);
      if (n < 0) break;
      toLocal.assign(buffer, std::size_t(n));
      sent = 0;
    }
    if (sent < toLocal.size()) {
      const ssize_t n = ::send(local_.get(), toLocal.data() + sent, toLocal.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += std::size_t(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    if (sent == toLocal.size() &&
        (ssh_channel_is_eof(channel_.get()) || ssh_channel_is_closed(channel_.get()))) {
      break;
    }
  }
  ssh_event_remove_session(events.get(), session_);
  // The far end is gone (or we stop): the session on top sees its socket end.
  ::shutdown(local_.get(), SHUT_RDWR);
}

}  // namespace prellix
