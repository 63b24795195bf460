#include "async/bloc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/main_loop.h"

namespace prellix {
namespace {

using test::pumpUntil;

struct CounterState {
  int count = 0;
  std::string note;
  bool operator==(const CounterState&) const = default;
};

struct Increment {
  int by = 1;
};
struct SlowIncrement {
  int waitMs = 0;
};
struct SetNote {
  std::string note;
};
struct Chain {};
struct Fail {};
using CounterEvent = std::variant<Increment, SlowIncrement, SetNote, Chain, Fail>;

class CounterBloc : public Bloc<CounterBloc, CounterState, CounterEvent> {
 public:
  CounterBloc() : Bloc(CounterState{}) {}
  std::vector<std::string> log;
  int errors = 0;

 protected:
  void onHandlerError(std::exception_ptr) override { ++errors; }

 private:
  friend Bloc;

  Task<void> handle(Increment e) {
    log.push_back("increment");
    emit(CounterState{state().count + e.by, state().note});
    co_return;
  }
  Task<void> handle(SlowIncrement e) {
    log.push_back("slow start");
    co_await delay(e.waitMs);
    // Re-read the latest state after the wait: other handlers ran meanwhile.
    emit(CounterState{state().count + 1, state().note});
    log.push_back("slow end");
  }
  Task<void> handle(SetNote e) {
    emit(CounterState{state().count, e.note});
    co_return;
  }
  Task<void> handle(Chain) {
    add(Increment{10});
    log.push_back("chain step done");
    co_return;
  }
  Task<void> handle(Fail) {
    co_await delay(1);
    throw GeneralError("handler failed");
  }
};

struct Fixture : testing::Test {
  std::shared_ptr<CounterBloc> bloc = std::make_shared<CounterBloc>();
  std::vector<CounterState> published;
  void SetUp() override {
    bloc->listen([this](const CounterState& s) { published.push_back(s); });
  }
};

using BlocTest = Fixture;

TEST_F(BlocTest, AddIsQueuedNeverHandledInline) {
  bloc->add(Increment{});
  EXPECT_TRUE(bloc->log.empty());
  pumpUntil([&] { return bloc->state().count == 1; });
}

TEST_F(BlocTest, HandlersInterleaveAtTheirWaitsAndReadTheLatestState) {
  bloc->add(SlowIncrement{30});
  bloc->add(Increment{5});
  pumpUntil([&] { return bloc->log.size() == 3; });
  EXPECT_EQ(bloc->log, (std::vector<std::string>{"slow start", "increment", "slow end"}));
  EXPECT_EQ(bloc->state().count, 6);
}

TEST_F(BlocTest, EventSentFromAHandlerRunsAfterTheSendersStep) {
  bloc->add(Chain{});
  pumpUntil([&] { return bloc->state().count == 10; });
  EXPECT_EQ(bloc->log, (std::vector<std::string>{"chain step done", "increment"}));
}

TEST_F(BlocTest, EqualStatesAreNotPublishedExceptTheFirstEmission) {
  bloc->add(SetNote{""});  // equal to the initial state, still the first emission
  bloc->add(SetNote{""});
  bloc->add(SetNote{"x"});
  bloc->add(SetNote{"x"});
  pumpUntil([&] { return bloc->state().note == "x"; });
  drainMainContext();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].note, "");
  EXPECT_EQ(published[1].note, "x");
}

TEST_F(BlocTest, NoEventIsHandledAfterClose) {
  bloc->add(SlowIncrement{20});
  bloc->add(Increment{});
  pumpUntil([&] { return !bloc->log.empty(); });
  bloc->close();
  bloc->add(Increment{});
  pumpUntil([&] { return bloc->log.size() >= 3; }, 500);
  // The running handler finishes but publishes nothing once closed.
  EXPECT_EQ(bloc->state().count, 1);
}

TEST_F(BlocTest, AnEscapingHandlerErrorIsReportedAndTheBlocKeepsWorking) {
  bloc->add(Fail{});
  pumpUntil([&] { return bloc->errors == 1; });
  bloc->add(Increment{});
  pumpUntil([&] { return bloc->state().count == 1; });
}

// What a test waits for before it checks that nothing else happened: a
// handler still waiting, an event sent on by a handler, one that throws.
TEST_F(BlocTest, IdleOnlyOnceEveryHandlerHasEnded) {
  EXPECT_TRUE(bloc->idle());
  bloc->add(SlowIncrement{30});
  bloc->add(Chain{});
  bloc->add(Fail{});
  EXPECT_FALSE(bloc->idle());
  pumpUntil([&] { return !bloc->log.empty(); });
  EXPECT_FALSE(bloc->idle()) << "the slow handler waits";
  pumpUntil([&] { return bloc->idle(); });
  EXPECT_EQ(bloc->state().count, 11);
  EXPECT_EQ(bloc->log.back(), "slow end");
  EXPECT_EQ(bloc->errors, 1);
}

TEST_F(BlocTest, ARunningHandlerKeepsItsBlocAlive) {
  bloc->add(SlowIncrement{20});
  pumpUntil([&] { return !bloc->log.empty(); });
  std::weak_ptr<CounterBloc> weak = bloc;
  bloc.reset();
  EXPECT_FALSE(weak.expired());
  pumpUntil([&] { return weak.expired(); });
}

}  // namespace
}  // namespace prellix
