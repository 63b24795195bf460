#pragma once

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace prellix {

// Names what held the main loop up. While the loop has not turned for a while,
// a thread of its own interrupts the main thread with a signal whose handler
// records the main thread's stack; the stacks of the longest stall are kept.
// Such a stack shows the callback that ran (a posted job, a coroutine resumed
// by a state-machine event or a worker's answer, a timer) and the call it was
// in. One sampler at a time per process; made and used on the main thread.
class StallSampler {
 public:
  explicit StallSampler(int afterMs);
  ~StallSampler();
  StallSampler(const StallSampler&) = delete;
  StallSampler& operator=(const StallSampler&) = delete;

  // The main loop turned; stallUs is how late that turn was. A stall longer
  // than any before keeps the stacks sampled during it.
  void turned(gint64 stallUs);
  // The longest stall's stacks, one line each, innermost frame first.
  std::vector<std::string> longestStacks() const;

  static constexpr int kFrames = 40;
  static constexpr int kSamplesPerStall = 4;
  struct Stack {
    void* frames[kFrames];
    int depth = 0;
  };

 private:
  void watch();
  static void onSignal(int);

  int afterMs_;
  pthread_t mainThread_;
  std::atomic<gint64> lastTurnUs_;
  std::atomic<bool> stop_{false};
  gint64 longestUs_ = 0;
  std::vector<Stack> longest_;
  std::thread thread_;
};

}  // namespace prellix
