#pragma once

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "async/main_context.h"
#include "async/task.h"

namespace prellix {

// Somewhere blocking work can run off the UI thread.
class Executor {
 public:
  virtual ~Executor() = default;
  // Queues job; returns false when the executor no longer takes work. A queued
  // job runs as job(true), or is called with job(false) when the executor
  // stops before reaching it, so that whoever waits for it is told.
  virtual bool submit(std::function<void(bool run)> job) = 0;
};

// A fixed set of worker threads sharing one queue, for local file and process
// work. Jobs still queued when it is destroyed are dropped (called with false).
class ThreadPool : public Executor {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  bool submit(std::function<void(bool run)> job) override;

 private:
  // Shared with the threads, so that a thread detached by a destructor that
  // runs on it can still finish its loop safely.
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(bool)>> jobs;
    bool stopping = false;
  };
  static void work(std::shared_ptr<Queue> queue);
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::vector<std::thread> threads_;
};

// One worker thread running jobs one after another in the order submitted.
// Each SSH session owns one: its library calls must all come from one thread.
class SerialExecutor : public ThreadPool {
 public:
  SerialExecutor() : ThreadPool(1) {}
};

// The process-wide pool for local blocking work. Never destroyed, so a job
// blocked at exit cannot hold the process up.
ThreadPool& sharedPool();

class ExecutorStopped : public std::runtime_error {
 public:
  ExecutorStopped() : std::runtime_error("Exception: The worker has stopped") {}
};

namespace detail {

template <class R>
struct WorkResult {
  std::optional<R> value;
  std::exception_ptr error;
  R take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};
template <>
struct WorkResult<void> {
  std::exception_ptr error;
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

template <class R, class F>
struct WorkAwaiter {
  Executor& executor;
  F fn;
  WorkResult<R> result;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> handle) {
    const bool queued = executor.submit([this, handle](bool run) {
      if (!run) {
        result.error = std::make_exception_ptr(ExecutorStopped());
      } else {
        try {
          if constexpr (std::is_void_v<R>) {
            fn();
          } else {
            result.value.emplace(fn());
          }
        } catch (...) {
          result.error = std::current_exception();
        }
      }
      postToMain([handle] { handle.resume(); });
    });
    if (!queued) result.error = std::make_exception_ptr(ExecutorStopped());
    return queued;
  }
  R await_resume() { return result.take(); }
};

}  // namespace detail

// Runs fn on executor and resumes the awaiting coroutine on the UI thread with
// its result or exception. Name the lambda and the task before awaiting them
// (see the co_await note in docs/architecture.md):
//   auto work = runInBackground(std::move(job));
//   co_await std::move(work);
template <class F>
auto runOn(Executor& executor, F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Named, not a temporary: see the co_await note in docs/architecture.md.
  detail::WorkAwaiter<R, F> work{executor, std::move(fn), {}};
  if constexpr (std::is_void_v<R>) {
    co_await work;
  } else {
    co_return co_await work;
  }
}

template <class F>
auto runInBackground(F fn) {
  return runOn(sharedPool(), std::move(fn));
}

}  // namespace prellix
