#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "async/main_context.h"
#include "async/task.h"

namespace prellix {

// A value that arrives once and that any number of coroutines may wait for,
// e.g. one opening shared by every concurrent first caller. UI thread only.
template <class T>
class SharedResult {
 public:
  bool ready() const { return state_->value.has_value() || state_->error; }

  void set(T value) {
    state_->value.emplace(std::move(value));
    wakeAll();
  }
  void fail(std::exception_ptr error) {
    state_->error = std::move(error);
    wakeAll();
  }

  // Copies the value out; waiters resume on a later main-loop turn.
  Task<T> wait() const {
    auto state = state_;
    if (!(state->value.has_value() || state->error)) {
      // Named, not a temporary: see the co_await note in docs/architecture.md.
      Waiter waiter{state};
      co_await waiter;
    }
    if (state->error) std::rethrow_exception(state->error);
    co_return *state->value;
  }

 private:
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };
  struct Waiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    void await_resume() const noexcept {}
  };
  void wakeAll() {
    for (auto handle : std::exchange(state_->waiters, {})) postToMain([handle] { handle.resume(); });
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace prellix
