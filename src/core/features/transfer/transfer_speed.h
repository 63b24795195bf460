#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace prellix {

// How fast a running transfer goes and how long it still needs, from the
// bytes it reported over time and its fraction done. Speed is the byte count's
// slope over the last few seconds, so that one slow chunk does not make the
// estimate jump.
class TransferSpeedMeter {
 public:
  // Samples older than this (seconds) no longer count.
  static constexpr double kWindowSeconds = 3.0;
  // Below this span of samples (seconds) there is no estimate yet.
  static constexpr double kMinSpanSeconds = 0.5;

  struct Estimate {
    double bytesPerSecond = 0;
    // None while nothing moves or the size is not known yet.
    std::optional<double> secondsLeft;
  };

  // What task id has done by now (seconds on any steady clock). A byte count
  // below the last one means the task started over: the old samples go.
  void sample(const std::string& taskId, std::int64_t bytes, double progress, double now);
  std::optional<Estimate> estimate(const std::string& taskId) const;
  void forget(const std::string& taskId) { samples_.erase(taskId); }
  bool tracks(const std::string& taskId) const { return samples_.count(taskId) != 0; }

 private:
  struct Sample {
    double time;
    std::int64_t bytes;
  };
  struct History {
    std::deque<Sample> samples;
    double progress = 0;
  };
  std::map<std::string, History> samples_;
};

// "2.4 MB/s · 12 s left"; only the speed while the time left is not known.
std::string speedText(const TransferSpeedMeter::Estimate& estimate);
// "12 s", "3 min 5 s", "2 h 10 min".
std::string durationText(double seconds);

}  // namespace prellix
