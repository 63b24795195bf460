#include "async/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/executor.h"
#include "async/shared_result.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

using test::pumpUntil;
using test::runTask;

Task<int> answerAfter(int ms, int value) {
  co_await delay(ms);
  co_return value;
}

Task<void> record(std::vector<std::string>* log, std::string name, int waitMs) {
  log->push_back(name + " start");
  co_await delay(waitMs);
  log->push_back(name + " resumed");
}

TEST(Task, TwoCoroutinesInterleaveAtTheirWaits) {
  std::vector<std::string> log;
  spawn(record(&log, "a", 40));
  spawn(record(&log, "b", 5));
  pumpUntil([&] { return log.size() == 4; });
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "b start", "b resumed", "a resumed"}));
}

TEST(Task, ErrorsTravelThroughCoAwaitWithTheirText) {
  struct Case {
    std::function<void()> thrower;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[] { throw StateError("not connected"); }, "Bad state: not connected"},
      {[] { throw GeneralError("boom"); }, "Exception: boom"},
      {[] { throw std::runtime_error("library text"); }, "library text"},
      {[] { throw 42; }, "Unknown error"},
  };
  for (const auto& c : cases) {
    auto inner = [](std::function<void()> thrower) -> Task<int> {
      co_await delay(1);
      thrower();
      co_return 1;
    };
    auto outer = [](Task<int> t) -> Task<int> { co_return co_await std::move(t) + 1; };
    std::exception_ptr caught;
    try {
      runTask(outer(inner(c.thrower)));
    } catch (...) {
      caught = std::current_exception();
    }
    ASSERT_TRUE(caught);
    EXPECT_EQ(errorText(caught), c.text);
  }
}

TEST(Task, BlockingWorkRunsOffTheUiThreadAndResumesOnIt) {
  const auto ui = std::this_thread::get_id();
  std::thread::id worker, resumed;
  auto job = [&]() -> Task<int> {
    int v = co_await runInBackground([&] {
      worker = std::this_thread::get_id();
      return 7;
    });
    resumed = std::this_thread::get_id();
    co_return v;
  };
  EXPECT_EQ(runTask(job()), 7);
  EXPECT_NE(worker, ui);
  EXPECT_EQ(resumed, ui);
}

TEST(Task, SerialExecutorRunsJobsOneAtATimeInOrder) {
  SerialExecutor serial;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  int done = 0;
  for (int i = 0; i < 20; ++i) {
    spawn([](SerialExecutor* s, std::vector<int>* o, std::atomic<int>* r, std::atomic<bool>* ov, int* d,
             int i) -> Task<void> {
      co_await runOn(*s, [=] {
        if (r->fetch_add(1) != 0) *ov = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        o->push_back(i);
        r->fetch_sub(1);
      });
      ++*d;
    }(&serial, &order, &running, &overlapped, &done, i));
  }
  pumpUntil([&] { return done == 20; });
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(Task, ExecutorStoppedWithWorkInFlightFinishesTheRunningJobAndFailsTheQueuedOnes) {
  std::atomic<int> ran{0};
  int succeeded = 0, stopped = 0;
  auto serial = std::make_unique<SerialExecutor>();
  for (int i = 0; i < 5; ++i) {
    spawn([](SerialExecutor* s, std::atomic<int>* r, int* ok, int* failed) -> Task<void> {
      try {
        co_await runOn(*s, [r] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          ++*r;
        });
        ++*ok;
      } catch (const ExecutorStopped&) {
        ++*failed;
      }
    }(serial.get(), &ran, &succeeded, &stopped));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  serial.reset();  // waits for the running job, drops the queued ones
  EXPECT_EQ(ran.load(), 1);
  pumpUntil([&] { return succeeded + stopped == 5; });
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(stopped, 4);
}

TEST(Task, WorkOnAStoppedExecutorFailsInsteadOfHanging) {
  struct Refusing : Executor {
    bool submit(std::function<void(bool)>) override { return false; }
  } refusing;
  EXPECT_THROW(runTask(runOn(refusing, [] { return 1; })), ExecutorStopped);
}

// A session's last owner is often dropped by a job on the session's own worker.
// The worker may take that job the instant submit() releases the lock, so
// submit must not touch its pool afterwards. The race window is tiny: this
// stress shows it under the sanitizer builds (a heap-use-after-free under
// ASan, a race on the freed pool under TSan).
TEST(Task, AJobMayDestroyItsOwnPoolWhileItIsBeingSubmitted) {
  constexpr int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    auto pool = std::make_shared<SerialExecutor>();
    Executor* raw = pool.get();
    std::promise<void> destroyed;
    auto done = destroyed.get_future();
    // Keeps the worker busy for a moment, so that it is awake and takes the
    // next job the instant it is queued.
    raw->submit([](bool) {
      std::atomic<int> spin{0};
      while (spin.fetch_add(1, std::memory_order_relaxed) < 200) {
      }
    });
    const bool queued = raw->submit([owner = std::move(pool), &destroyed](bool) mutable {
      owner.reset();
      destroyed.set_value();
    });
    ASSERT_TRUE(queued);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
  }
}

TEST(Task, SharedResultWakesEveryWaiterWithOneValue) {
  SharedResult<std::string> opening;
  int resumed = 0;
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    spawn([](SharedResult<std::string> r, int* n, std::vector<std::string>* s) -> Task<void> {
      s->push_back(co_await r.wait());
      ++*n;
    }(opening, &resumed, &seen));
  }
  drainMainContext();
  EXPECT_EQ(resumed, 0);
  opening.set("client");
  pumpUntil([&] { return resumed == 3; });
  EXPECT_EQ(seen, std::vector<std::string>(3, "client"));

  SharedResult<int> failed;
  failed.fail(std::make_exception_ptr(GeneralError("no sftp")));
  EXPECT_THROW(runTask(failed.wait()), GeneralError);
}

TEST(Task, DelayResumesAfterItsTime) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runTask(answerAfter(20, 3)), 3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}

}  // namespace
}  // namespace prellix
