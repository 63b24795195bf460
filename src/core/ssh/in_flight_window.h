#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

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
class InFlightWindow {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kInitialBytes = 4u << 20;
  static constexpr std::size_t kCapBytes = 32u << 20;

  InFlightWindow(std::size_t initial, std::size_t cap) : bytes_(std::min(initial, cap)), cap_(cap) {}
  // Starts from what the link's streams learned and keeps it up to date.
  explicit InFlightWindow(std::size_t& learned, std::size_t initial = kInitialBytes,
                          std::size_t cap = kCapBytes)
      : bytes_(std::min(std::max(initial, learned), cap)), cap_(cap), learned_(&learned) {}

  std::size_t bytes() const { return bytes_; }

  void answered(std::size_t bytes, Clock::time_point now = Clock::now()) {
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
    roundBytes_ = 0;
    roundStart_ = now;
  }

 private:
  void grow() {
    bytes_ = std::min(cap_, bytes_ * 2);
    if (learned_) *learned_ = std::max(*learned_, bytes_);
  }

  std::size_t bytes_;
  std::size_t cap_;
  std::size_t* learned_ = nullptr;
  std::size_t roundBytes_ = 0;
  Clock::time_point roundStart_{};
  double bestRate_ = 0;
  bool firstRound_ = true;
};

}  // namespace prellix
