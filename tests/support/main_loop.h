#pragma once

#include <functional>
#include <source_location>

#include "async/main_context.h"
#include "async/task.h"

namespace prellix::test {

// Runs the UI main loop until pred holds; fails the test after timeoutMs,
// naming the line that waited.
void pumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000,
               std::source_location where = std::source_location::current());

// The same for conditions that change outside the main loop (a process that
// ends, a file written by another thread): checks every few milliseconds.
void pollUntil(const std::function<bool()>& pred, int timeoutMs = 10000,
               std::source_location where = std::source_location::current());

// Runs a task to completion on the main loop and returns its result.
template <class T>
T runTask(Task<T> task, int timeoutMs = 30000);

}  // namespace prellix::test

#include "support/main_loop_impl.h"
