// Runs inside the desktop-session wrapper: a private session bus with our
// notification peer, which records each Notify call as one JSON line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "features/transfer/transfer_bloc.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/glib_log_watch.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "transfer/fake_executors.h"

namespace prellix {
namespace {

using test::FakeExecutors;
using test::pumpUntil;
using test::runTask;

// Reads and parses the whole log again on each call, so the result grows as the peer appends. An
// unset variable gives an empty list, blank lines are skipped, and a line that is not valid JSON
// throws.
std::vector<nlohmann::json> recorded() {
  std::vector<nlohmann::json> lines;
  const char* path = std::getenv("PRELLIX_NOTIFY_LOG");
  if (!path) return lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The log is not emptied between tests, so each test notes how many lines exist at its start and
// looks only at what follows. With seen at 4 and six lines in the log, fresh() returns the last
// two.
struct NotificationTest : testing::Test {
  std::size_t seen = 0;
  void SetUp() override {
    // A fatal failure here keeps the test body from running. Without the check, recorded() would
    // return nothing and the tests that expect silence would pass for the wrong reason.
    ASSERT_NE(std::getenv("PRELLIX_NOTIFY_LOG"), nullptr) << "run inside with_desktop_session.sh";
    seen = recorded().size();
  }
  // Relies on the log only growing during a test: a file shorter than seen would put the first
  // iterator past the end.
  std::vector<nlohmann::json> fresh() const {
    auto all = recorded();
    return {all.begin() + std::ptrdiff_t(seen), all.end()};
  }
  // The condition is never true, so the loop turns until its limit is used up. Use it before
  // checking that something did not happen, since fresh() would otherwise be empty merely because
  // it was read too early.
  void settle() {
    runMainLoopUntil([] { return false; }, 100);
  }
};

TEST_F(NotificationTest, NothingIsShownBeforeInitialisationAndARepeatReplaces) {
  auto service = BackgroundTransferService::create({});
  // Called before requestBackgroundPermissions(), so the text must be dropped and not kept for
  // later: the list read further down holds two lines, not three.
  runTask(service->showCompletionNotification("early.txt", 7, "✅ Transfer complete"));
  settle();
  EXPECT_TRUE(fresh().empty());

  EXPECT_TRUE(runTask(service->requestBackgroundPermissions()));
  EXPECT_TRUE(service->isInitialised());
  // Both calls pass id 7, which ties the second notification to the first. The log is read
  // straight after them, so each Notify must be recorded by the time runTask returns.
  runTask(service->showCompletionNotification("report.pdf", 7, "✅ Transfer complete"));
  runTask(service->showCompletionNotification("report.pdf", 7, "❌ Transfer failed"));
  const auto lines = fresh();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["summary"], "✅ Transfer complete");
  EXPECT_EQ(lines[0]["body"], "report.pdf");
  EXPECT_EQ(lines[0]["app_name"], "SFTP Prellix");
  EXPECT_EQ(lines[0]["replaces_id"], 0) << "a first notification asks for a fresh id";
  // In the desktop notification protocol, -1 leaves the display time to the server.
  EXPECT_EQ(lines[0]["expire_timeout"], -1);
  EXPECT_EQ(lines[1]["replaces_id"], lines[0]["id"]) << "the same id replaces the earlier notification";
  EXPECT_EQ(lines[1]["summary"], "❌ Transfer failed");
}

TEST_F(NotificationTest, TasksEndingTogetherGiveOneNotificationEachAndCancelGivesNone) {
  auto executors = std::make_shared<FakeExecutors>();
  auto bloc = std::make_shared<TransferBloc>(executors, BackgroundTransferService::create({}));
  for (const char* name : {"/srv/a.bin", "/srv/b.bin", "/srv/c.bin"}) {
    AddTransferTaskEvent event;
    event.sourcePath = name;
    event.targetPath = std::string("/tmp") + name;
    event.sourceServerId = "s";
    event.targetServerId = "__local__";
    bloc->add(event);
  }
  // Wait for all three runs before touching them, because events are handled on the main loop and
  // runOf() needs a run that has started.
  pumpUntil([&] { return executors->runs.size() == 3; });
  executors->runOf("/srv/a.bin")->succeed();
  executors->runOf("/srv/b.bin")->fail("broken pipe");
  // The task list keeps the order of adding, so index 2 is c.bin.
  bloc->add(CancelTransferEvent{bloc->state().tasks->at(2).id});
  // Two lines are expected, and the extra settling gives a wrong third one time to arrive before
  // the count is checked.
  pumpUntil([&] { return fresh().size() >= 2; });
  settle();
  const auto lines = fresh();
  ASSERT_EQ(lines.size(), 2u) << "the cancelled task is not announced";
  // A set, because the order in which the two announcements arrive is not fixed. The size check
  // above is still needed, since a set would merge duplicates.
  std::set<std::string> texts;
  for (const auto& line : lines)
    texts.insert(line["summary"].get<std::string>() + " " + line["body"].get<std::string>());
  EXPECT_EQ(texts, (std::set<std::string>{"✅ Transfer complete a.bin", "❌ Transfer failed b.bin"}));
  // Different ids from the server mean that the second notification did not replace the first. The
  // ids derived from the task ids must differ for the same reason.
  EXPECT_NE(lines[0]["id"], lines[1]["id"]);
  EXPECT_NE(BackgroundTransferService::notificationIdFor(bloc->state().tasks->at(0).id),
            BackgroundTransferService::notificationIdFor(bloc->state().tasks->at(1).id));
  bloc->close();
  // Let the runs, including the cancelled one, finish while the executors and the bloc still
  // exist.
  pumpUntil([&] { return executors->allEnded(); });
}

// File names are bytes: one that is not UTF-8 (here Latin-1) is announced
// with the invalid byte shown as U+FFFD, instead of breaking the D-Bus call.
TEST_F(NotificationTest, ANameThatIsNotUtf8IsAnnouncedReadably) {
  auto executors = std::make_shared<FakeExecutors>();
  auto bloc = std::make_shared<TransferBloc>(executors, BackgroundTransferService::create({}));
  AddTransferTaskEvent event;
  // The byte E9 opens a three-byte sequence in UTF-8, but a dot follows, so this one byte is
  // invalid. The dot also ends the hex escape, as it is not a hex digit.
  event.sourcePath = "/srv/caf\xe9.txt";
  event.targetPath = "/tmp/caf\xe9.txt";
  event.sourceServerId = "s";
  event.targetServerId = "__local__";
  bloc->add(event);
  pumpUntil([&] { return executors->runs.size() == 1; });
  executors->runs[0]->succeed();
  pumpUntil([&] { return !fresh().empty(); });
  const auto lines = fresh();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["summary"], "✅ Transfer complete");
  EXPECT_EQ(lines[0]["body"], "caf\uFFFD.txt");
  EXPECT_EQ(bloc->state().tasks->at(0).fileName(), "caf\xe9.txt") << "the task keeps the raw name";
  bloc->close();
  pumpUntil([&] { return executors->allEnded(); });
}

// Said once, in words a user understands; nothing else changes.
TEST_F(NotificationTest, WithoutANotificationServerTheQueueStillRunsAndSaysSoOnce) {
  // Created before the service, so that messages logged from its creation onwards are counted.
  test::GLibLogWatch logs(true);
  auto executors = std::make_shared<FakeExecutors>();
  auto service =
      BackgroundTransferService::create({.busAddress = "unix:path=/nonexistent/bus", .callTimeoutMs = 500});
  auto bloc = std::make_shared<TransferBloc>(executors, service);
  for (const char* path : {"/srv/x", "/srv/y"}) {
    AddTransferTaskEvent event;
    // Only the source path is set; the other fields keep their defaults, which is enough for the
    // fake executors.
    event.sourcePath = path;
    bloc->add(event);
  }
  pumpUntil([&] { return executors->runs.size() == 2; });
  executors->runs[0]->succeed();
  executors->runs[1]->fail("refused");
  pumpUntil([&] { return bloc->state().tasks->at(1).isFinished(); });
  settle();
  EXPECT_EQ(bloc->state().tasks->at(0).status, TransferStatus::success);
  EXPECT_FALSE(service->isInitialised());
  EXPECT_TRUE(fresh().empty());
  // Two tasks ended, one well and one badly, yet a single message is allowed.
  ASSERT_EQ(logs.messages().size(), 1u) << testing::PrintToString(logs.messages());
  EXPECT_NE(logs.messages()[0].find("Finished transfers will not be announced"), std::string::npos)
      << logs.messages()[0];
  bloc->close();
}

// The queue as the application builds it: SftpService over a connected
// server, the shared notification service, and lanes opened on demand.
TEST_F(NotificationTest, TheApplicationsQueueDownloadsAndAnnouncesIt) {
  auto& sshd = test::SshdFixture::shared();
  const std::string remote = sshd.makeRemoteDir("app-queue");
  // The test only names this folder and does not create it, so the download has to cope with a
  // missing target folder.
  const std::string local = sshd.tempDir() + "/app-queue-local";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // download starts.
  std::ofstream(remote + "/report.txt") << "quarterly figures";
  SshClientOptions options;
  options.knownHostsPath = sshd.tempDir() + "/app-queue-known-hosts";
  SshClientService ssh(options);
  SftpService sftp(ssh);
  const ServerConnection connection("srv", sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                                    SshAuthMethod::privateKey, std::nullopt,
                                    sshd.keyPath(test::TestKey::ed25519));
  test::runTask(ssh.connect(connection));
  // The lane opener ignores the server id it is given and always uses the one connection, which
  // works because every task here reads from srv. It holds ssh by reference, so ssh must outlive
  // the bloc.
  auto bloc = std::make_shared<TransferBloc>(
      sftp, [&ssh, connection](std::string) { return ssh.openLane(connection); });
  std::vector<std::string> completedTabs;
  AddTransferTaskEvent event;
  event.type = TransferType::sftpToLocal;
  event.sourcePath = remote + "/report.txt";
  event.targetPath = local + "/report.txt";
  event.sourceServerId = "srv";
  event.targetServerId = "__local__";
  event.sourceTabId = "remote-tab";
  event.targetTabId = "__local__";
  event.onCompleted = [&](const std::string& tab) { completedTabs.push_back(tab); };
  bloc->add(event);
  // The list stays empty until the add event has been handled, and at(0) would throw on it. The
  // limit is long because a real SSH transfer runs here.
  pumpUntil([&] { return !bloc->state().tasks->empty() && bloc->state().tasks->at(0).isFinished(); }, 30000);
  const auto task = bloc->state().tasks->at(0);
  ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
  std::ifstream in(local + "/report.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "quarterly figures");
  EXPECT_EQ(completedTabs, (std::vector<std::string>{"__local__"}));
  // A finished status does not mean that the notification is already in the log, so it gets its
  // own wait.
  pumpUntil([&] { return !fresh().empty(); });
  const auto lines = fresh();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["summary"], "✅ Transfer complete");
  EXPECT_EQ(lines[0]["body"], "report.txt");
  bloc->close();
}

// The two ids differ only in their last digit, so the number must depend on the whole text, and
// equal text must give an equal number.
TEST(NotificationIds, AreStableAndNonNegative) {
  const auto a = BackgroundTransferService::notificationIdFor("3f2b6a1e-0000-4000-8000-000000000001");
  EXPECT_EQ(a, BackgroundTransferService::notificationIdFor("3f2b6a1e-0000-4000-8000-000000000001"));
  EXPECT_GE(a, 0);
  EXPECT_NE(a, BackgroundTransferService::notificationIdFor("3f2b6a1e-0000-4000-8000-000000000002"));
}

}  // namespace
}  // namespace prellix
