#pragma once

#include <coroutine>
#include <deque>
#include <memory>

#include "async/task.h"

namespace prellix {

// A lock for coroutines on the UI thread: held across waits, handed to waiters
// in the order they asked. Used to run read-modify-write operations on one set
// of files one after another.
class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  // Releases the lock when it goes out of scope.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncMutex> mutex) : mutex_(std::move(mutex)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    std::shared_ptr<AsyncMutex> mutex_;
  };

  static std::shared_ptr<AsyncMutex> create() { return std::shared_ptr<AsyncMutex>(new AsyncMutex()); }

  // Completes with the guard once the lock is ours.
  Task<Guard> lock();

 private:
  AsyncMutex() = default;
  struct Waiter {
    AsyncMutex* mutex;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { mutex->waiters_.push_back(handle); }
    void await_resume() const noexcept {}
  };
  void unlock();

  bool locked_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace prellix
