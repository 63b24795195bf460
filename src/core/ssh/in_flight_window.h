#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace prellix {

// How many bytes one stream keeps in flight: enough for the link's
// bandwidth-delay product, found by trying. It starts small and doubles after
// each round (a window's worth of bytes answered) whose throughput beat the
// best round before by a tenth, up to a memory cap; once more in flight no
// longer brings more throughput it stays where it is.
class InFlightWindow {
 public:
  using Clock = std::chrono::steady_clock;

  InFlightWindow(std::size_t initial, std::size_t cap) : bytes_(std::min(initial, cap)), cap_(cap) {}

  std::size_t bytes() const { return bytes_; }

  void answered(std::size_t bytes, Clock::time_point now = Clock::now()) {
    if (roundBytes_ == 0) roundStart_ = now;
    roundBytes_ += bytes;
    if (roundBytes_ < bytes_) return;
    const double seconds = std::chrono::duration<double>(now - roundStart_).count();
    const double rate = seconds > 0 ? double(roundBytes_) / seconds : 0;
    if (rate > bestRate_ * 1.1) bytes_ = std::min(cap_, bytes_ * 2);
    bestRate_ = std::max(bestRate_, rate);
    roundBytes_ = 0;
    roundStart_ = now;
  }

 private:
  std::size_t bytes_;
  std::size_t cap_;
  std::size_t roundBytes_ = 0;
  Clock::time_point roundStart_{};
  double bestRate_ = 0;
};

}  // namespace prellix
