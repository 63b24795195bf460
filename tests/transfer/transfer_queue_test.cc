/*
 * Drives TransferBloc with fake executors whose runs the tests report on, complete or fail by
 * hand, and checks the slots, task states and tab callbacks that follow. Events given to the bloc
 * take effect later on the main loop, so a test adds an event, pumps until the effect shows, and
 * lets the loop settle before checking that nothing more happened. The QueueTest fixture owns the
 * executors, the bloc and the records its callbacks write to, and closes the bloc before they go
 * away. The remaining tests check task, state and list values and the byte formatting directly,
 * without a loop.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "features/transfer/transfer_bloc.h"
#include "support/main_loop.h"
#include "transfer/fake_executors.h"

namespace prellix {
namespace {

using test::FakeExecutors;
using test::pumpUntil;

// A bus address that accepts connections and never answers: initialising the
// notification service against it fails only after its time limit.
class SilentBus {
 public:
  // The process id in the name keeps test processes running side by side apart. An old file at the
  // path must go first, because bind fails when the path exists.
  SilentBus() {
    path_ = std::filesystem::temp_directory_path() / ("prellix-silent-bus-" + std::to_string(getpid()));
    std::filesystem::remove(path_);
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Writes at most the size of sun_path and always ends it with a zero byte; a longer path would
    // be cut short.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    // Nothing ever calls accept: the kernel completes connections into the backlog of 16 by
    // itself, so a client connects and then waits for a reply that does not come.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << path_;
    }
  }
  // Closing a Unix socket leaves its file behind, so the file is removed separately.
  ~SilentBus() {
    close(fd_);
    std::filesystem::remove(path_);
  }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// No socket exists at this path, so connecting fails at once and the queue does not spend the time
// limit, unlike with SilentBus.
std::shared_ptr<BackgroundTransferService> unreachableNotifications() {
  return BackgroundTransferService::create(
      {.busAddress = "unix:path=/nonexistent/prellix-bus", .callTimeoutMs = 500});
}

// The server ids follow from the type: the local side becomes __local__, the other side server-1
// as source or server-2 as target. A server-to-server copy therefore gets server-1 and server-2.
AddTransferTaskEvent addEvent(std::string source, std::string sourceTab = "tab-a",
                              std::string targetTab = "tab-b", TransferType type = TransferType::sftpToLocal,
                              bool isDirectory = false) {
  AddTransferTaskEvent event;
  event.sourcePath = "/remote/" + source;
  event.targetPath = "/local/" + source;
  event.sourceServerId = type == TransferType::localToSftp ? "__local__" : "server-1";
  event.targetServerId = type == TransferType::sftpToLocal ? "__local__" : "server-2";
  event.sourceTabId = std::move(sourceTab);
  event.targetTabId = std::move(targetTab);
  event.type = type;
  event.isDirectory = isDirectory;
  return event;
}

struct QueueTest : testing::Test {
  std::shared_ptr<FakeExecutors> executors = std::make_shared<FakeExecutors>();
  std::shared_ptr<TransferBloc> bloc;
  // Grows by one for each state the bloc publishes; comparing its size before and after shows
  // whether an event was ignored entirely.
  std::vector<TransferState> published;
  std::vector<std::string> released;   // "task source path -> tab id"
  std::vector<std::string> completed;  // tab ids

  void SetUp() override { makeBloc(unreachableNotifications()); }
  // A test may call this again before adding tasks, to swap the notification service; the
  // executors stay the same.
  void makeBloc(std::shared_ptr<BackgroundTransferService> notifications) {
    bloc = std::make_shared<TransferBloc>(executors, std::move(notifications));
    bloc->listen([this](const TransferState& state) { published.push_back(state); });
  }
  // Runs must end while the fixture's members still exist, since the callbacks write to them.
  // CloseStopsRunningExecutors has already closed the bloc by this point, so close() must accept a
  // second call.
  void TearDown() override {
    bloc->close();
    pumpUntil([&] { return executors->allEnded(); });
  }

  void add(std::string source, std::string sourceTab = "tab-a", std::string targetTab = "tab-b",
           TransferType type = TransferType::sftpToLocal, bool isDirectory = false) {
    auto event = addEvent(source, sourceTab, targetTab, type, isDirectory);
    // The name is captured by value because the callback runs long after add() has returned.
    event.onSourceReleased = [this, source](const std::string& tab) {
      released.push_back(source + "->" + tab);
    };
    event.onCompleted = [this](const std::string& tab) { completed.push_back(tab); };
    bloc->add(std::move(event));
  }
  // Searches the current list and returns a reference into it, so use it before events change the
  // list. It throws when the task is not there yet or has been cleared, so wait for the task to be
  // added first.
  const TransferTask& task(const std::string& source) const {
    for (const auto& t : *bloc->state().tasks)
      if (t.sourcePath == "/remote/" + source) return t;
    throw std::runtime_error("no task " + source);
  }
  TransferStatus status(const std::string& source) const { return task(source).status; }
  // Each label is followed by a space, which is why the expected strings end in one.
  std::string statuses() const {
    std::string text;
    for (const auto& t : *bloc->state().tasks) text += std::string(transferStatusLabel(t.status)) + " ";
    return text;
  }
  // Counts every run started so far, finished ones included. After three runs, waiting for a
  // fourth means waiting for one new start.
  void waitForRuns(std::size_t count) {
    pumpUntil([&] { return executors->runs.size() >= count; });
  }
  void settle() {
    runMainLoopUntil([] { return false; }, 30);
  }
};

TEST_F(QueueTest, FiveTasksStartThreeInOrderAndTheRestAsSlotsFree) {
  for (const char* name : {"1", "2", "3", "4", "5"}) add(name);
  waitForRuns(3);
  settle();
  EXPECT_EQ(executors->startOrder(), (std::vector<std::string>{"/remote/1", "/remote/2", "/remote/3"}));
  EXPECT_EQ(statuses(), "Running Running Running Waiting Waiting ");
  EXPECT_EQ(bloc->runningCount(), 3);
  // The active task is the one started last, not the first one still running.
  EXPECT_EQ(bloc->state().activeTaskId, task("3").id);

  // One slot becomes free and only task 4 moves up; task 5 waits for the next one.
  executors->runOf("/remote/2")->succeed();
  waitForRuns(4);
  settle();
  EXPECT_EQ(statuses(), "Running Done Running Running Waiting ");
  EXPECT_EQ(executors->startOrder().back(), "/remote/4");

  // A failure frees the slot just as a success does.
  executors->runOf("/remote/1")->fail("boom");
  waitForRuns(5);
  settle();
  EXPECT_EQ(statuses(), "Failed Done Running Running Running ");
  EXPECT_EQ(task("1").errorMessage, "Exception: boom");
  // No progress was ever reported for this run: success itself sets the fraction to 1.
  EXPECT_EQ(task("2").progress, 1.0);
  EXPECT_EQ(executors->runs.size(), 5u);
  EXPECT_EQ(bloc->runningCount(), 3);
}

TEST_F(QueueTest, TasksAddedWhileThePermissionIsPendingEachStartOnce) {
  // The first start waits for the notification service, which here only
  // gives up after its time limit; every handler waits side by side.
  SilentBus bus;
  // The limit of 300 must stay well above the 30 of settle(), or the service could give up before
  // the check that nothing has started.
  makeBloc(BackgroundTransferService::create({.busAddress = bus.address(), .callTimeoutMs = 300}));
  for (const char* name : {"1", "2", "3", "4", "5"}) add(name);
  settle();
  EXPECT_TRUE(executors->runs.empty());
  waitForRuns(3);
  settle();
  EXPECT_EQ(executors->startOrder(), (std::vector<std::string>{"/remote/1", "/remote/2", "/remote/3"}));
  EXPECT_EQ(bloc->runningCount(), 3);
  // Ending the first three runs makes room for tasks 4 and 5, which brings the total to five.
  for (auto& run : executors->runs) run->succeed();
  pumpUntil([&] { return executors->runs.size() == 5; });
  // This covers all five runs, so the first three are told to succeed a second time, which must
  // change nothing.
  for (auto& run : executors->runs) run->succeed();
  pumpUntil([&] { return statuses() == "Done Done Done Done Done "; });
  settle();
  // A sixth run would mean that two of the waiting handlers had started the same task.
  EXPECT_EQ(executors->runs.size(), 5u);
  EXPECT_EQ(bloc->runningCount(), 0);
}

TEST_F(QueueTest, ProgressAppliesToRunningTasksOnlyAndIsClamped) {
  add("1");
  add("2");
  add("3");
  // The fourth task finds all three slots taken and stays waiting, which the ignored report
  // further down needs.
  add("4");
  waitForRuns(3);
  auto run = executors->runOf("/remote/1");
  // 50 of 200 bytes gives 0.25. The waits look at the byte count, since it tells which report has
  // arrived.
  run->report(50, 200);
  pumpUntil([&] { return task("1").transferredBytes == 50; });
  EXPECT_DOUBLE_EQ(task("1").progress, 0.25);
  // 300 of 200 would be 1.5; the fraction stops at 1.0, but the byte count keeps the real 300.
  run->report(300, 200);  // a tree that grew while it was copied
  pumpUntil([&] { return task("1").transferredBytes == 300; });
  EXPECT_DOUBLE_EQ(task("1").progress, 1.0);
  run->report(7, 0);  // no total: no fraction
  pumpUntil([&] { return task("1").transferredBytes == 7; });
  EXPECT_DOUBLE_EQ(task("1").progress, 0.0);

  // Reports for a waiting or unknown task change nothing.
  const auto before = published.size();
  bloc->add(UpdateTransferProgressEvent{task("4").id, 0.5, 10});
  bloc->add(UpdateTransferProgressEvent{"no-such-task", 0.5, 10});
  settle();
  // Not even an unchanged state is published.
  EXPECT_EQ(published.size(), before);
  EXPECT_EQ(task("4").transferredBytes, 0);
}

TEST_F(QueueTest, CancelOfAWaitingTask) {
  add("1", "tab-x");
  add("2", "tab-x");
  add("3", "tab-x");
  // The only task reading from tab-y, so cancelling it must release that tab, while tab-x stays
  // held by the other three.
  add("4", "tab-y");
  waitForRuns(3);
  bloc->add(CancelTransferEvent{task("4").id});
  pumpUntil([&] { return status("4") == TransferStatus::failed; });
  settle();
  // There is no separate cancelled status: a cancelled task counts as failed and is told apart by
  // this text.
  EXPECT_EQ(task("4").errorMessage, "Cancelled by user");
  EXPECT_EQ(executors->runs.size(), 3u) << "three are still running: nothing new starts";
  EXPECT_EQ(bloc->runningCount(), 3);
  EXPECT_EQ(released, (std::vector<std::string>{"4->tab-y"})) << "its tab had no other unfinished task";
  EXPECT_TRUE(completed.empty());
}

TEST_F(QueueTest, CancelOfARunningTaskFreesItsSlotAndIgnoresItsLateReports) {
  for (const char* name : {"1", "2", "3", "4"}) add(name);
  waitForRuns(3);
  auto first = executors->runOf("/remote/1");
  // Makes the fake carry on after its token is cancelled, like an executor that is slow to notice.
  first->ignoreCancel = true;
  bloc->add(CancelTransferEvent{task("1").id});
  // The fourth run starts while the first has not ended yet: the cancel frees the slot, not the
  // end of the run.
  waitForRuns(4);
  EXPECT_EQ(executors->startOrder().back(), "/remote/4");
  EXPECT_EQ(status("1"), TransferStatus::failed);
  EXPECT_EQ(task("1").errorMessage, "Cancelled by user");
  EXPECT_TRUE(first->run.token.cancelled());

  // The cancelled run keeps reporting and then ends normally: none of it counts.
  first->report(10, 100);
  first->succeed();
  pumpUntil([&] { return first->ended; });
  settle();
  EXPECT_EQ(status("1"), TransferStatus::failed);
  EXPECT_EQ(task("1").transferredBytes, 0);
  // Tasks 2, 3 and 4 are running. Releasing the slot again when the old run ends would give 2 and
  // let too many tasks start later.
  EXPECT_EQ(bloc->runningCount(), 3) << "the slot was released once, by the cancel";
  EXPECT_TRUE(completed.empty());
}

TEST_F(QueueTest, ALateReportOfACancelledRunDoesNotTouchTheRetriedRun) {
  add("1");
  waitForRuns(1);
  auto old = executors->runOf("/remote/1");
  old->ignoreCancel = true;
  bloc->add(CancelTransferEvent{task("1").id});
  pumpUntil([&] { return status("1") == TransferStatus::failed; });
  bloc->add(RetryFailedTransferEvent{task("1").id});
  waitForRuns(2);
  // Both runs have the same source path, so the new one is taken from the end of the list; the
  // check below guards against getting the old one.
  auto fresh = executors->runs.back();
  ASSERT_NE(fresh, old);
  EXPECT_EQ(status("1"), TransferStatus::running);

  // The task has the same id and is running again, so neither the id nor the status can expose
  // this report as stale. The queue has to tell the runs themselves apart.
  old->report(99, 100);
  old->fail("late failure of the old run");
  pumpUntil([&] { return old->ended; });
  settle();
  EXPECT_EQ(status("1"), TransferStatus::running);
  EXPECT_EQ(task("1").transferredBytes, 0);

  // The new run's own reports must still get through, so the old run's are not kept out by
  // ignoring the task as a whole.
  fresh->report(40, 100);
  pumpUntil([&] { return task("1").transferredBytes == 40; });
  fresh->succeed();
  pumpUntil([&] { return status("1") == TransferStatus::success; });
  EXPECT_EQ(bloc->runningCount(), 0);
}

TEST_F(QueueTest, CancelAfterTheTaskEndedChangesNothing) {
  add("1");
  waitForRuns(1);
  executors->runOf("/remote/1")->succeed();
  pumpUntil([&] { return status("1") == TransferStatus::success; });
  // The task has left its slot and released its tab already; handling this cancel would turn a
  // success into a failure and release the tab twice.
  bloc->add(CancelTransferEvent{task("1").id});
  bloc->add(CancelTransferEvent{"no-such-task"});
  settle();
  EXPECT_EQ(status("1"), TransferStatus::success);
  EXPECT_EQ(released, (std::vector<std::string>{"1->tab-a"})) << "released once";
}

TEST_F(QueueTest, RetryOfAFailedFolderTransferRunsTheFolderAgainBeforeLaterTasks) {
  add("dir", "tab-a", "tab-b", TransferType::sftpToSftp, true);
  waitForRuns(1);
  executors->runOf("/remote/dir")->report(5, 10);
  pumpUntil([&] { return task("dir").transferredBytes == 5; });
  executors->runOf("/remote/dir")->fail("disk full");
  pumpUntil([&] { return status("dir") == TransferStatus::failed; });
  EXPECT_EQ(task("dir").transferredBytes, 5) << "a failure keeps the progress";

  // Fill the queue so the retried task has to wait for a slot.
  for (const char* name : {"a", "b", "c"}) add(name);
  // The failed folder run was the first, so four runs mean that a, b and c now hold all three
  // slots.
  waitForRuns(4);
  add("later");
  settle();
  bloc->add(RetryFailedTransferEvent{task("dir").id});
  pumpUntil([&] { return status("dir") == TransferStatus::waiting; });
  // A retry starts from nothing: the 5 bytes kept by the failure and its error text are cleared
  // while the task waits.
  EXPECT_EQ(task("dir").progress, 0.0);
  EXPECT_EQ(task("dir").transferredBytes, 0);
  EXPECT_FALSE(task("dir").errorMessage.has_value());

  // One slot opens with two tasks waiting. The folder was added first and still stands ahead of
  // later, so the fifth run must be the folder.
  executors->runOf("/remote/a")->succeed();
  waitForRuns(5);
  auto retried = executors->runs.back();
  EXPECT_EQ(retried->task.sourcePath, "/remote/dir") << "the retried task keeps its place in the list";
  EXPECT_TRUE(retried->task.isDirectory);
  EXPECT_EQ(retried->task.type, TransferType::sftpToSftp);

  // Retrying a task that is not failed does nothing.
  bloc->add(RetryFailedTransferEvent{task("b").id});
  settle();
  EXPECT_EQ(status("b"), TransferStatus::running);
}

TEST_F(QueueTest, ClearDoneKeepsWaitingAndRunningTasks) {
  for (const char* name : {"ok", "bad", "cancelled", "running", "waiting"}) add(name);
  waitForRuns(3);
  executors->runOf("/remote/ok")->succeed();
  executors->runOf("/remote/bad")->fail("no");
  // The names are only labels. Once ok and bad have ended, the tasks called running and waiting
  // take their slots, which makes five runs.
  pumpUntil([&] { return executors->runs.size() == 5; });
  bloc->add(CancelTransferEvent{task("cancelled").id});
  pumpUntil([&] { return status("cancelled") == TransferStatus::failed; });
  // Takes the slot freed by the cancel, so three tasks are running when the list is cleared.
  add("queued");
  settle();
  EXPECT_EQ(statuses(), "Done Failed Failed Running Running Running ");
  // Removes the successful task and both failed ones, the cancelled one among them; six tasks
  // become three.
  bloc->add(ClearCompletedTransfersEvent{});
  pumpUntil([&] { return bloc->state().tasks->size() == 3; });
  EXPECT_EQ(status("running"), TransferStatus::running);
  EXPECT_EQ(status("waiting"), TransferStatus::running);
  EXPECT_EQ(status("queued"), TransferStatus::running);
  EXPECT_EQ(bloc->runningCount(), 3);
}

// The queue keeps where each task sits and how many unfinished tasks read
// from each tab: clearing moves tasks up the list, and a retry makes its tab
// busy again.
TEST_F(QueueTest, AfterClearDoneAndRetryReportsFindTheirTasksAndTabsStayHeld) {
  add("old", "tab-x");
  add("moved", "tab-x");
  waitForRuns(2);
  executors->runOf("/remote/old")->succeed();
  pumpUntil([&] { return status("old") == TransferStatus::success; });
  bloc->add(ClearCompletedTransfersEvent{});
  pumpUntil([&] { return bloc->state().tasks->size() == 1; });
  // Clearing moved this task from index 1 to 0. A position remembered from before would lose the
  // report or give it to the wrong task.
  executors->runOf("/remote/moved")->report(5, 10);
  pumpUntil([&] { return task("moved").transferredBytes == 5; });
  executors->runOf("/remote/moved")->succeed();
  pumpUntil([&] { return status("moved") == TransferStatus::success; });

  // Forget the release of tab-x, so that the checks below see only tab-a.
  released.clear();
  add("a", "tab-a");
  add("b", "tab-a");
  waitForRuns(4);
  // No release yet, as b still reads from tab-a.
  executors->runOf("/remote/a")->fail("denied");
  pumpUntil([&] { return status("a") == TransferStatus::failed; });
  bloc->add(RetryFailedTransferEvent{task("a").id});
  waitForRuns(5);
  // Now b ends, but the retry has counted a as a reader again. Without that count, the tab would
  // be released here while a is still reading.
  executors->runOf("/remote/b")->succeed();
  pumpUntil([&] { return status("b") == TransferStatus::success; });
  EXPECT_TRUE(released.empty()) << "the retried a reads from tab-a again";
  // Two runs have this path by now, and the one meant is the retry.
  executors->runOf("/remote/a")->succeed();
  pumpUntil([&] { return status("a") == TransferStatus::success; });
  EXPECT_EQ(released, (std::vector<std::string>{"a->tab-a"}));
}

TEST_F(QueueTest, CallbacksGetTheirTabIds) {
  // Two tasks from tab-a into tab-b, one from tab-c into tab-d.
  add("a1", "tab-a", "tab-b");
  add("a2", "tab-a", "tab-b");
  add("c1", "tab-c", "tab-d");
  waitForRuns(3);
  executors->runOf("/remote/a1")->succeed();
  pumpUntil([&] { return status("a1") == TransferStatus::success; });
  EXPECT_EQ(completed, (std::vector<std::string>{"tab-b"}));
  EXPECT_TRUE(released.empty()) << "a2 from the same tab is still running";

  // The source tab is released however a task ends, but the target tab is told of a completion
  // only after a success.
  executors->runOf("/remote/c1")->fail("denied");
  pumpUntil([&] { return status("c1") == TransferStatus::failed; });
  EXPECT_EQ(completed, (std::vector<std::string>{"tab-b"})) << "no refresh after a failure";
  EXPECT_EQ(released, (std::vector<std::string>{"c1->tab-c"}));

  // The last unfinished task of tab-a has ended, so the tab is released now, once for both of its
  // tasks.
  executors->runOf("/remote/a2")->fail("denied");
  pumpUntil([&] { return status("a2") == TransferStatus::failed; });
  EXPECT_EQ(released, (std::vector<std::string>{"c1->tab-c", "a2->tab-a"}));
}

TEST_F(QueueTest, TasksWithoutCallbacksAndStateRecords) {
  // Built with addEvent() and not the fixture's add(), so both callbacks stay empty and the queue
  // must end the task without calling them.
  AddTransferTaskEvent event = addEvent("plain", "t1", "t2", TransferType::localToSftp, false);
  bloc->add(event);
  waitForRuns(1);
  const auto& added = task("plain");
  // The length of a UUID written with its hyphens.
  EXPECT_EQ(added.id.size(), 36u);
  EXPECT_EQ(added.targetPath, "/local/plain");
  EXPECT_EQ(added.sourceServerId, "__local__");
  EXPECT_EQ(added.targetServerId, "server-2");
  EXPECT_EQ(added.sourceTabId, "t1");
  EXPECT_EQ(added.targetTabId, "t2");
  EXPECT_EQ(added.type, TransferType::localToSftp);
  EXPECT_TRUE(bloc->state().hasUnfinishedTaskFor("server-2"));
  // An upload has __local__ as its source, so server-1 takes no part in it.
  EXPECT_FALSE(bloc->state().hasUnfinishedTaskFor("server-1"));
  executors->runs[0]->succeed();
  pumpUntil([&] { return status("plain") == TransferStatus::success; });
  // With nothing running any more, no task is active.
  EXPECT_FALSE(bloc->state().activeTaskId.has_value());
  EXPECT_FALSE(bloc->state().hasUnfinishedTaskFor("server-2"));
}

TEST_F(QueueTest, CloseStopsRunningExecutors) {
  add("1");
  add("2");
  waitForRuns(2);
  bloc->close();
  pumpUntil([&] { return executors->allEnded(); });
  // The runs were ended by their tokens, not by a result from the test.
  for (const auto& run : executors->runs) EXPECT_TRUE(run->stoppedByCancel);
  bloc->add(CancelTransferEvent{task("1").id});
  settle();
  // Closing stops the executors but publishes no end for their tasks, so the status stays as it
  // was.
  EXPECT_EQ(status("1"), TransferStatus::running) << "a closed queue handles nothing";
}

// The name starts after the last slash or backslash, whichever comes later, so the mixed path
// gives c. A path ending in a separator gives an empty name.
TEST(TransferRecords, FileNameTakesTheLastPieceAtEitherSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/notes.txt", "notes.txt"},
      {"/home/u/dir/", ""},
      {"C:\\data\\report.pdf", "report.pdf"},
      {"plain", "plain"},
      {"/mixed\\a/b\\c", "c"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) {
    TransferTask task;
    task.sourcePath = path;
    EXPECT_EQ(task.fileName(), name) << path;
  }
}

TEST(TransferRecords, CopyWithFormsAndEquality) {
  TransferTask task;
  task.id = "t";
  task.isDirectory = true;
  task.progress = 0.4;
  task.transferredBytes = 40;
  task.errorMessage = "old";
  // Fields that are not named keep their old values, so a change of status alone loses neither
  // progress nor error text.
  const auto statusOnly = task.copyWith({.status = TransferStatus::running});
  EXPECT_EQ(statusOnly.progress, 0.4);
  EXPECT_EQ(statusOnly.transferredBytes, 40);
  EXPECT_EQ(statusOnly.errorMessage, "old");
  EXPECT_TRUE(statusOnly.isDirectory);
  // Leaving out the error text means keeping it, so removing it needs a flag of its own.
  const auto retried = task.copyWith(
      {.status = TransferStatus::waiting, .progress = 0.0, .transferredBytes = 0, .clearErrorMessage = true});
  EXPECT_EQ(retried.status, TransferStatus::waiting);
  EXPECT_EQ(retried.progress, 0.0);
  EXPECT_EQ(retried.transferredBytes, 0);
  EXPECT_FALSE(retried.errorMessage.has_value());
  EXPECT_TRUE(retried.isDirectory);

  // Equality is by id, status, progress and bytes: the error text does not count.
  EXPECT_EQ(task.copyWith({.errorMessage = "other"}), task);
  EXPECT_NE(task.copyWith({.progress = 0.5}), task);
  TransferTask other = task;
  // The target path does not count in the comparison either.
  other.targetPath = "/elsewhere";
  EXPECT_EQ(other, task);
}

TEST(TransferRecords, StateQueriesAndEquality) {
  auto make = [](std::string id, TransferStatus status) {
    TransferTask task;
    task.id = std::move(id);
    task.status = status;
    return task;
  };
  TransferState state =
      TransferState{}.copyWith({make("w", TransferStatus::waiting), make("r", TransferStatus::running),
                                make("s", TransferStatus::success), make("f", TransferStatus::failed)});
  // Completed means ended in either way, so the failed task is included, in list order.
  const auto done = state.completedTasks();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].id, "s");
  EXPECT_EQ(done[1].id, "f");
  EXPECT_EQ(state.taskById("r")->status, TransferStatus::running);
  EXPECT_FALSE(state.taskById("x").has_value());

  const TransferState same = TransferState{}.copyWith(*state.tasks);
  EXPECT_EQ(same, state) << "equal tasks in the same order, same active task";
  EXPECT_NE(state.copyWith(*state.tasks, std::string("r")), state);
  // Passing no active id means keep the current one; the last argument is what clears it. The
  // state goes from no active task to r and back, and equals the first again.
  EXPECT_EQ(state.copyWith(*state.tasks, std::string("r")).copyWith(*state.tasks, std::nullopt, true), state);
  TransferState::TaskList reversed(state.tasks->begin(), state.tasks->end());
  // The same tasks in another order make a different state.
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_NE(state.copyWith(reversed), state);
}

// Lists share blocks of task objects: a change to one list must never show
// in another, across the blocks' edges too.
TEST(TransferRecords, TaskListsShareUnchangedTasksAndNeverEachOthersChanges) {
  // 200 tasks are enough to spread a list over several blocks.
  std::vector<TransferTask> plain(200);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i].id = std::to_string(i);
  const TransferTaskList list(plain);
  TransferTask x, y;
  x.id = "x";
  y.id = "y";
  // Both lists grow from the same one, so the second append must not overwrite the first one's new
  // task, and the original must stay at 200.
  const auto withX = list.appended(x);
  const auto withY = list.appended(y);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(withX.back().id, "x");
  EXPECT_EQ(withY.back().id, "y");
  // Appending twice gives 0 to 199 from the original, x at 200 and y at 201.
  EXPECT_EQ(withX.appended(y)[199].id, "199");
  EXPECT_EQ(withX.appended(y)[201].id, "y");

  for (const std::size_t index :
       {std::size_t(0), std::size_t(63), std::size_t(64), std::size_t(130), std::size_t(199)}) {
    TransferTask running = list[index];
    running.status = TransferStatus::running;
    const auto changed = list.replaced(index, running);
    EXPECT_EQ(list[index].status, TransferStatus::waiting) << index;
    EXPECT_EQ(changed[index].status, TransferStatus::running) << index;
    // Only the replaced position is reported, so the unchanged tasks of both lists must compare as
    // the same.
    EXPECT_EQ(changed.differingFrom(list), std::vector<std::size_t>{index}) << index;
    EXPECT_EQ(changed.runningCount(), 1) << index;
    // New tasks start as waiting, so 200 less the one set to running leaves 199.
    EXPECT_EQ(changed.waitingCount(), 199) << index;
    EXPECT_NE(changed, list) << index;
    EXPECT_EQ(changed.replaced(index, list[index]), list) << "equal by content, not by object";
  }

  // Drops the tasks for which the condition holds, here the even ids, and leaves 1, 3, 5 up to
  // 199.
  const auto odd = list.without([](const TransferTask& task) { return std::stoi(task.id) % 2 == 0; });
  ASSERT_EQ(odd.size(), 100u);
  EXPECT_EQ(odd[99].id, "199");
  // The first task kept is the one with id 1, which stood at index 1 before.
  EXPECT_EQ(odd.entry(0), list.entry(1)) << "kept tasks stay shared";
  EXPECT_EQ(std::distance(odd.begin(), odd.end()), 100);
  EXPECT_EQ(std::prev(odd.end())->id, "199");
}

// Negative sizes show as zero, KB and MB get one decimal and GB two. The unit is chosen before
// rounding: 1048575 bytes is just under 1 MB, so it stays in KB and rounds up to 1024.0 KB.
TEST(TransferRecords, FormatBytes) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "0 B"},
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {5368709120, "5.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(TransferBloc::formatBytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace prellix
