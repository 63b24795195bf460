#pragma once

#include <functional>

namespace prellix {

// When a posted function runs relative to the toolkit's own work.
enum class PostPriority {
  // With input events: coroutine resumptions, state-machine events.
  normal,
  // After input, layout and drawing: news that a busy worker keeps sending
  // (transfer progress). Posted at normal priority, such news would be ready
  // at every turn of the loop and no frame would ever be drawn.
  afterRedraw,
};

// Queues fn on the UI thread's main context. Safe from any thread; never runs
// fn inline, even when called on the UI thread, so callers keep their order
// (among posts of one priority).
void postToMain(std::function<void()> fn, PostPriority priority = PostPriority::normal);

// Runs the UI thread's main context until pred holds or timeoutMs passes.
// For tests and benchmarks only; the application never waits in a nested loop.
bool runMainLoopUntil(const std::function<bool()>& pred, int timeoutMs);

// Dispatches whatever is ready now, without blocking.
void drainMainContext();

}  // namespace prellix
