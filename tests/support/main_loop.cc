/*
 * Waits for a condition while the main loop runs. A timeout is recorded as a non-fatal failure at
 * the caller's line, so the test continues after it.
 */
#include "support/main_loop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace prellix::test {

void pumpUntil(const std::function<bool()>& pred, int timeoutMs, std::source_location where) {
  if (!runMainLoopUntil(pred, timeoutMs))
    ADD_FAILURE_AT(where.file_name(), int(where.line()))
        << "condition not reached within " << timeoutMs << " ms";
}

void pollUntil(const std::function<bool()>& pred, int timeoutMs, std::source_location where) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE_AT(where.file_name(), int(where.line()))
          << "condition not reached within " << timeoutMs << " ms";
      return;
    }
    // The result is ignored: this is only a slice of up to 10 ms, and the outer loop decides on
    // pred and the deadline.
    runMainLoopUntil(pred, 10);
  }
}

}  // namespace prellix::test
