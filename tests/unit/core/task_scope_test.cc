#include "async/task_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/executor.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

using test::pumpUntil;

// Holds its scope as widgets do: callbacks and the error handler write into
// the owner's own members.
struct Owner {
  std::vector<int> results;
  std::vector<std::string> errors;
  TaskScope tasks{"test owner", [this](std::exception_ptr error) { errors.push_back(errorText(error)); }};
};

Task<int> valueAfter(int ms, int value) {
  co_await delay(ms);
  co_return value;
}

Task<int> failingValueAfter(int ms) {
  co_await delay(ms);
  throw GeneralError("lost");
}

Task<void> failAfter(int ms) {
  co_await delay(ms);
  throw GeneralError("lost");
}

// Counts the ends of work, wherever its owner went meanwhile.
template <class T>
Task<T> counted(Task<T> work, std::shared_ptr<int> ended) {
  struct Count {
    std::shared_ptr<int> ended;
    ~Count() { ++*ended; }
  } count{std::move(ended)};
  co_return co_await std::move(work);
}

TEST(TaskScope, EveryEscapingErrorReachesTheOwnersHandler) {
  struct Case {
    const char* name;
    std::function<void(Owner&)> start;
  };
  const std::vector<Case> cases = {
      {"work without a result", [](Owner& o) { o.tasks.spawn(failAfter(1)); }},
      {"work that fails before its first wait", [](Owner& o) { o.tasks.spawn(failAfter(0)); }},
      {"work with a result",
       [](Owner& o) {
         o.tasks.spawn(failingValueAfter(1), [&o](int value) { o.results.push_back(value); });
       }},
      {"the callback",
       [](Owner& o) { o.tasks.spawn(valueAfter(1, 5), [](int) { throw GeneralError("lost"); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner;
    c.start(owner);
    pumpUntil([&] { return !owner.errors.empty(); });
    EXPECT_EQ(owner.errors, std::vector<std::string>{"Exception: lost"});
    EXPECT_TRUE(owner.results.empty());
  }
}

TEST(TaskScope, ResultsReachTheOwnerInTheOrderTheyArrive) {
  Owner owner;
  owner.tasks.spawn(valueAfter(30, 2), [&owner](int value) { owner.results.push_back(value); });
  owner.tasks.spawn(valueAfter(1, 1), [&owner](int value) { owner.results.push_back(value); });
  owner.tasks.spawn(delay(1), [&owner] { owner.results.push_back(0); });
  pumpUntil([&] { return owner.results.size() == 3; });
  EXPECT_EQ(owner.results, (std::vector<int>{1, 0, 2}));
  EXPECT_TRUE(owner.errors.empty());
}

// Without the scope, each callback below writes into a freed Owner: a crash
// under the address sanitizer, a silent overwrite elsewhere (the count shows it).
TEST(TaskScope, NothingArrivingAfterTheOwnerWentTouchesIt) {
  auto ended = std::make_shared<int>(0);
  auto touched = std::make_shared<int>(0);
  auto owner = std::make_unique<Owner>();
  Owner* gone = owner.get();
  owner->tasks.spawn(counted(valueAfter(20, 7), ended), [gone, touched](int value) {
    ++*touched;
    gone->results.push_back(value);
  });
  owner->tasks.spawn(counted(failingValueAfter(20), ended), [gone, touched](int value) {
    ++*touched;
    gone->results.push_back(value);
  });
  owner->tasks.spawn(counted(failAfter(20), ended));
  owner.reset();
  pumpUntil([&] { return *ended == 3; });
  drainMainContext();
  EXPECT_EQ(*touched, 0);
}

TEST(TaskScope, ACallbackMadeSafeRunsOnlyWhileTheOwnerLives) {
  auto owner = std::make_unique<Owner>();
  Owner* gone = owner.get();
  auto add = owner->tasks.whileOpen([gone] { gone->results.push_back(1); });
  add();
  EXPECT_EQ(owner->results, std::vector<int>{1});
  owner.reset();
  add();  // would write into the freed owner
}

TEST(TaskScope, DestroyingTheOwnerCancelsItsRunningWork) {
  auto owner = std::make_unique<Owner>();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<int>(0);
  // A worker that reads the token between chunks, for at most a minute.
  auto job = [token = owner->tasks.token(), started] {
    started->store(true);
    for (int i = 0; i < 6000 && !token.cancelled(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return token.cancelled();
  };
  auto work = runInBackground(std::move(job));
  auto touched = std::make_shared<int>(0);
  auto sawCancel = std::make_shared<std::optional<bool>>();
  auto watched = [](Task<bool> work, std::shared_ptr<std::optional<bool>> saw) -> Task<bool> {
    const bool cancelled = co_await std::move(work);
    *saw = cancelled;
    co_return cancelled;
  };
  Owner* gone = owner.get();
  owner->tasks.spawn(counted(watched(std::move(work), sawCancel), ended), [gone, touched](bool) {
    ++*touched;
    gone->results.push_back(1);
  });
  // The job was queued inline by spawn. Not pumpUntil: the loop would sleep
  // until the job ends and hands its result over.
  for (int i = 0; i < 500 && !started->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(started->load());
  EXPECT_FALSE(owner->tasks.token().cancelled());
  const auto before = std::chrono::steady_clock::now();
  owner.reset();
  pumpUntil([&] { return *ended == 1; }, 90000);
  EXPECT_EQ(*sawCancel, std::optional<bool>(true));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30))
      << "stopped, not run to its end";
  EXPECT_EQ(*touched, 0);
}

TEST(TaskScope, OnlyTheSourceCancelsAndEveryTokenSeesIt) {
  CancellationSource source;
  const CancellationToken first = source.token();
  const CancellationToken second = source.token();
  EXPECT_TRUE(first == second);
  EXPECT_FALSE(first.cancelled());
  source.cancel();
  EXPECT_TRUE(first.cancelled() && second.cancelled());
  EXPECT_FALSE(CancellationToken{}.cancelled());
  EXPECT_FALSE(CancellationSource{}.token() == first);
}

}  // namespace
}  // namespace prellix
