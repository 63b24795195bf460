#include "ssh/channel_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace prellix {

namespace {

constexpr std::size_t chunk = 64 * 1024;
// How often a quiet pump looks at its stop flag and at libssh's own buffers.
constexpr int sliceMs = 20;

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
  std::string toLocal;
  std::size_t sent = 0;
  bool localEnded = false;
  char buffer[chunk];
  while (!stop_) {
    const uint32_t window = ssh_channel_window_size(channel_.get());
    pollfd fds[2] = {{local_.get(), 0, 0}, {ssh_get_fd(session_), POLLIN, 0}};
    if (!localEnded && window > 0) fds[0].events |= POLLIN;
    if (sent < toLocal.size()) fds[0].events |= POLLOUT;
    // Data libssh has already taken off the socket does not show in poll.
    const bool buffered = sent == toLocal.size() && ssh_channel_poll(channel_.get(), 0) > 0;
    poll(fds, 2, buffered ? 0 : sliceMs);

    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!localEnded && window > 0) {
        const ssize_t n = ::read(local_.get(), buffer, std::min<std::size_t>(window, sizeof buffer));
        if (n > 0) {
          if (ssh_channel_write(channel_.get(), buffer, uint32_t(n)) < 0) return;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          localEnded = true;
          ssh_channel_send_eof(channel_.get());
        }
      }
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
  // The far end is gone (or we stop): the session on top sees its socket end.
  ::shutdown(local_.get(), SHUT_RDWR);
}

}  // namespace prellix
