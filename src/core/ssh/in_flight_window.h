#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>

namespace prellix {

// What the streams of one connection learned about its link: the window the
// last read stream and the last write stream reached. A large file moves in
// pieces, each a stream of its own; without this every piece would find the
// link's window again from a small start.
struct LinkWindows {
  std::size_t reads = 0;
  std::size_t writes = 0;
};

// How many bytes one stream keeps in flight: enough for the link's
// bandwidth-delay product, found by trying. It starts small, or where the
// link's last stream left off, and doubles after each round (a window's worth
// of bytes answered) whose throughput beat the best round before by a tenth,
// up to a memory cap; once more in flight no longer brings more throughput it
// stays where it is.
//
// It also keeps within a few times what the link carries in one of its
// shortest round trips. More than that only waits in the server's buffers,
// and OpenSSH grows those by copying them whole at each step: on a nearby
// link that copying, not the link, sets the speed. A link whose round trip
// is short starts at kNearbyBytes for the same reason, before its rate is
// known.
class InFlightWindow {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kInitialBytes = 4u << 20;
  static constexpr std::size_t kCapBytes = 32u << 20;
  static constexpr std::size_t kNearbyBytes = 512u << 10;
  static constexpr auto kNearbyRoundTrip = std::chrono::milliseconds(5);
  // In flight at most this many times the bytes of one shortest round trip.
  static constexpr double kRoundTripsInFlight = 4;

  InFlightWindow(std::size_t initial, std::size_t cap) : bytes_(std::min(initial, cap)), cap_(cap) {}
  // Starts from what the link's streams learned and keeps it up to date.
  explicit InFlightWindow(std::size_t& learned, std::size_t initial = kInitialBytes,
                          std::size_t cap = kCapBytes)
      : bytes_(std::min(std::max(initial, learned), cap)), cap_(cap), learned_(&learned) {}

  std::size_t bytes() const { return bytes_; }

  // The shortest round trip the stream's requests (its open first) have seen.
  void roundTrip(Clock::duration shortest) {
    shortest_ = shortest;
    keepWithinLink();
  }

  void answered(std::size_t bytes, Clock::duration shortestRoundTrip, Clock::time_point now = Clock::now()) {
    shortest_ = shortestRoundTrip;
    if (roundBytes_ == 0) roundStart_ = now;
    roundBytes_ += bytes;
    if (roundBytes_ < bytes_) return;
    const double seconds = std::chrono::duration<double>(now - roundStart_).count();
    const double rate = seconds > 0 ? double(roundBytes_) / seconds : 0;
    // The first round answers requests that all went out together, so its
    // replies arrive in one burst: that rate is the line's, not what this
    // window carries per round trip, and would stop the growth at once.
    if (firstRound_) {
      firstRound_ = false;
      grow();
    } else {
      if (rate > bestRate_ * 1.1) grow();
      bestRate_ = std::max(bestRate_, rate);
    }
    keepWithinLink();
    roundBytes_ = 0;
    roundStart_ = now;
  }

 private:
  void grow() {
    bytes_ = std::min(cap_, bytes_ * 2);
    keepWithinLink();
    if (learned_) *learned_ = std::max(*learned_, bytes_);
  }

  void keepWithinLink() {
    if (!shortest_) return;
    const double seconds = std::chrono::duration<double>(*shortest_).count();
    std::size_t most = cap_;
    if (bestRate_ > 0) {
      most = std::size_t(std::min(double(cap_), kRoundTripsInFlight * bestRate_ * seconds));
    } else if (*shortest_ < kNearbyRoundTrip) {
      most = kNearbyBytes;
    }
    bytes_ = std::min(bytes_, std::max(most, std::min(kNearbyBytes, cap_)));
  }

  std::size_t bytes_;
  std::size_t cap_;
  std::size_t* learned_ = nullptr;
  std::size_t roundBytes_ = 0;
  Clock::time_point roundStart_{};
  double bestRate_ = 0;
  bool firstRound_ = true;
  std::optional<Clock::duration> shortest_;
};

}  // namespace prellix
