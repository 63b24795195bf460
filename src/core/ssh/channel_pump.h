#pragma once

#include <atomic>
#include <thread>

#include "async/unique_fd.h"
#include "ssh/libssh_handles.h"

namespace prellix {

// Carries the bytes of one direct-tcpip channel to and from a local socket, on
// a thread of its own that from then on makes every library call of the
// channel's session (one session, one thread). From the socket it reads no
// more than the channel's window, so a write to the channel never waits for
// the peer; towards the socket it holds at most one read at a time. Nothing
// blocks: the session's packets (window adjustments above all) are handled
// every turn even while the socket is not taking data, since the session on
// top may be waiting for exactly that before it reads again. Ends when either
// side closes, or when destroyed.
class ChannelPump {
 public:
  ChannelPump(ssh_session session, SshChannelPtr channel, UniqueFd local);
  ~ChannelPump();
  ChannelPump(const ChannelPump&) = delete;
  ChannelPump& operator=(const ChannelPump&) = delete;

 private:
  void run();

  ssh_session session_;
  SshChannelPtr channel_;
  UniqueFd local_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace prellix
