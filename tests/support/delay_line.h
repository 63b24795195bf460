#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace prellix::test {

// A loopback TCP proxy that holds every chunk it receives a fixed time before
// passing it on, in each direction: a link at a distance, with no bandwidth
// limit and no loss. Listens on 127.0.0.1 and a free port; every connection
// made to it is relayed to 127.0.0.1:targetPort.
//
// Each direction of each connection has a reading and a writing thread; the
// reader stops taking data while more than bufferCap bytes wait (the writer's
// peer is not taking them), so memory stays bounded.
class DelayLine {
 public:
  DelayLine(int targetPort, std::chrono::microseconds roundTrip, std::size_t bufferCap = 64u << 20);
  ~DelayLine();
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;

  int port() const;
  // Stops passing data on without closing anything, as a peer that vanished
  // from the network: only the endpoints' own time limits notice.
  void freeze();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace prellix::test
