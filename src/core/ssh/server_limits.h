#pragma once

#include <atomic>

namespace prellix {

// What a server was found to allow, remembered for every connection to it
// while the program runs: its browsing session, its lanes, and connections
// opened again. Written on the worker that finds out, read on any thread.
struct ServerLimits {
  // The server allows one channel per connection: it refuses a second one,
  // or closes the whole connection when a second one is asked for. Every
  // SFTP job of such a connection shares its one channel.
  std::atomic<bool> oneChannelPerConnection{false};
};

}  // namespace prellix
