/*
 * Turns the byte counts a task reports into a speed and a time left, and these into text. sample
 * feeds a window of times and byte counts per task, estimate reads the two ends of that window
 * without changing it, and speedText words the result with the help of durationText. The time
 * comes from the caller, so the samples of one task must all use the same clock.
 */
#include "features/transfer/transfer_speed.h"

#include <algorithm>
#include <cmath>

#include "features/transfer/transfer_bloc.h"

namespace prellix {

void TransferSpeedMeter::sample(const std::string& taskId, std::int64_t bytes, double progress, double now) {
  auto& history = samples_[taskId];
  if (!history.samples.empty() && bytes < history.samples.back().bytes) history.samples.clear();
  // A report with nothing new (the same bytes) still moves time on, which is
  // what slows the speed down when a transfer stalls.
  history.samples.push_back({now, bytes});
  history.progress = progress;
  // The front goes only once the sample after it is a full window old: with samples at 0, 1, 2,
  // 3.5 and 4 s, the one at 0 is dropped and the span stays 3 s. Two samples are kept however old,
  // since a slope needs both.
  while (history.samples.size() > 2 && now - history.samples[1].time >= kWindowSeconds)
    history.samples.pop_front();
}

std::optional<TransferSpeedMeter::Estimate> TransferSpeedMeter::estimate(const std::string& taskId) const {
  const auto found = samples_.find(taskId);
  if (found == samples_.end() || found->second.samples.size() < 2) return std::nullopt;
  const auto& history = found->second;
  const Sample& first = history.samples.front();
  const Sample& last = history.samples.back();
  const double span = last.time - first.time;
  if (span < kMinSpanSeconds) return std::nullopt;
  Estimate estimate;
  estimate.bytesPerSecond = double(last.bytes - first.bytes) / span;
  if (estimate.bytesPerSecond > 0 && history.progress > 0 && last.bytes > 0) {
    // The size is worked out from the fraction done: 30 MB at 0.25 means 120 MB in all, so 90 MB
    // are left, or 9 s at 10 MB/s.
    const double total = double(last.bytes) / std::min(history.progress, 1.0);
    estimate.secondsLeft = std::max(0.0, total - double(last.bytes)) / estimate.bytesPerSecond;
  }
  return estimate;
}

std::string durationText(double seconds) {
  // Rounded up before the unit is chosen, so 59.2 s reads "1 min" and not "60 s".
  const auto whole = static_cast<long long>(std::ceil(std::max(0.0, seconds)));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) {
    const long long rest = whole % 60;
    return std::to_string(whole / 60) + " min" + (rest ? " " + std::to_string(rest) + " s" : "");
  }
  const long long minutes = (whole % 3600) / 60;
  return std::to_string(whole / 3600) + " h" + (minutes ? " " + std::to_string(minutes) + " min" : "");
}

std::string speedText(const TransferSpeedMeter::Estimate& estimate) {
  std::string text = TransferBloc::formatBytes(std::int64_t(std::llround(estimate.bytesPerSecond))) + "/s";
  if (estimate.secondsLeft) text += " · " + durationText(*estimate.secondsLeft) + " left";
  return text;
}

}  // namespace prellix
