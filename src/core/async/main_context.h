#pragma once

#include <functional>

namespace prellix {

// Queues fn on the UI thread's main context. Safe from any thread; never runs
// fn inline, even when called on the UI thread, so callers keep their order.
void postToMain(std::function<void()> fn);

// Runs the UI thread's main context until pred holds or timeoutMs passes.
// For tests and benchmarks only; the application never waits in a nested loop.
bool runMainLoopUntil(const std::function<bool()>& pred, int timeoutMs);

// Dispatches whatever is ready now, without blocking.
void drainMainContext();

}  // namespace prellix
