/*
 * Runs a task to its end from ordinary code: a spawned coroutine stores the result or exception in
 * a shared outcome while the main loop turns until it is done.
 */
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace prellix::test {

// Shared with the running task: one that ends after runTask gave up waiting
// must not write into runTask's finished frame.
template <class T>
struct TaskOutcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<T> result;
};
// std::optional<void> is not allowed, so a task without a result needs its own form.
template <>
struct TaskOutcome<void> {
  bool done = false;
  std::exception_ptr error;
};

template <class T>
T runTask(Task<T> task, int timeoutMs) {
  auto outcome = std::make_shared<TaskOutcome<T>>();
  // The lambda captures nothing: parameters are moved into the coroutine's frame, while captures
  // would be gone with the temporary lambda at its first suspension.
  spawn(
      [](Task<T> t, std::shared_ptr<TaskOutcome<T>> o) -> Task<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(t);
        } else {
          o->result.emplace(co_await std::move(t));
        }
        o->done = true;
      }(std::move(task), outcome),
      [outcome](std::exception_ptr e) {
        outcome->error = e;
        outcome->done = true;
      });
  if (!runMainLoopUntil([&] { return outcome->done; }, timeoutMs)) throw std::runtime_error("task timed out");
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->result);
}

}  // namespace prellix::test
