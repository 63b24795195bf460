#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace prellix::test {

template <class T>
T runTask(Task<T> task, int timeoutMs) {
  bool done = false;
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    spawn(
        [](Task<T> t, bool* d) -> Task<void> {
          co_await std::move(t);
          *d = true;
        }(std::move(task), &done),
        [&](std::exception_ptr e) { error = e, done = true; });
    if (!runMainLoopUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("task timed out");
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> result;
    spawn(
        [](Task<T> t, std::optional<T>* r, bool* d) -> Task<void> {
          r->emplace(co_await std::move(t));
          *d = true;
        }(std::move(task), &result, &done),
        [&](std::exception_ptr e) { error = e, done = true; });
    if (!runMainLoopUntil([&] { return done; }, timeoutMs)) throw std::runtime_error("task timed out");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace prellix::test
