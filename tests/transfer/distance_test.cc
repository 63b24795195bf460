// Transfers and listings through a delay line: a link with a round trip,
// where requests stay in flight deep enough for their order, their edges and
// their ends to matter.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "features/transfer/sftp_transfer_executors.h"
#include "support/delay_line.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "transfer/transfer_server_test.h"
#include "transfer/transfer_test_events.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::DelayLine;
using test::pumpUntil;
using test::readFile;
using test::SshdFixture;
using test::writeFile;

constexpr const char* kServer = "far-server";
constexpr auto kRoundTrip = std::chrono::milliseconds(20);
// The first window of requests in flight and the size of one read request.
constexpr std::size_t kWindow = 4u << 20;
constexpr std::size_t kBlock = 64 * 1024;
// From here on a file is spread over several channels.
constexpr std::size_t kStriped = 8u << 20;

class DistanceTest : public test::TransferServerTest {
 protected:
  void SetUp() override { start(SshdFixture::shared(), true); }

  void start(SshdFixture& server, bool withLanes) {
    line_ = std::make_unique<DelayLine>(server.port(), kRoundTrip);
    Setup setup;
    setup.serverId = kServer;
    setup.withLanes = withLanes;
    setup.port = line_->port();
    setup.timeouts.keepaliveInterval = std::chrono::seconds(2);
    setup.timeouts.deadPeerTimeout = std::chrono::seconds(6);
    startWith(server, setup);
  }

  void TearDown() override {
    TransferServerTest::TearDown();
    line_.reset();
  }

  void add(TransferType type, const fs::path& source, const fs::path& target) {
    TransferServerTest::add(type, source.string(), target.string(), fs::is_directory(source));
  }

  TransferTask transfer(TransferType type, const fs::path& source, const fs::path& target) {
    return TransferServerTest::transfer(type, source.string(), target.string(), fs::is_directory(source),
                                        120000);
  }

  std::unique_ptr<DelayLine> line_;
};

// Sizes around a request, the first window and the start of striping, in
// both directions, on the browsing session alone and with lanes.
TEST_F(DistanceTest, ContentArrivesIntactAtTheEdgesOfBlocksWindowsAndStripes) {
  const std::vector<std::size_t> sizes{0,       1,           kBlock - 1,   kBlock + 1,      kWindow - 1,
                                       kWindow, kWindow + 1, kStriped - 1, kStriped + 12345};
  for (const bool withLanes : {false, true}) {
    TearDown();
    start(SshdFixture::shared(), withLanes);
    unsigned seed = 1;
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + (withLanes ? " bytes with lanes" : " bytes on the session"));
      const std::string name = "f" + std::to_string(size);
      writeFile(remote_ / "down" / name, size, seed++);
      writeFile(scratch_ / "up" / name, size, seed++);
      const TransferTask down = transfer(TransferType::sftpToLocal, remote_ / "down" / name, scratch_ / name);
      ASSERT_EQ(down.status, TransferStatus::success) << down.errorMessage.value_or("");
      EXPECT_TRUE(readFile(scratch_ / name) == readFile(remote_ / "down" / name));
      const TransferTask up = transfer(TransferType::localToSftp, scratch_ / "up" / name, remote_ / name);
      ASSERT_EQ(up.status, TransferStatus::success) << up.errorMessage.value_or("");
      EXPECT_TRUE(readFile(remote_ / name) == readFile(scratch_ / "up" / name));
    }
  }
}

// The server's own listing, as "ls -f" reads it: every name once.
std::multiset<std::string> serverListing(const fs::path& folder) {
  std::multiset<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST_F(DistanceTest, APipelinedListingHoldsEveryEntryOnce) {
  const fs::path folder = remote_ / "many";
  fs::create_directories(folder);
  for (int i = 0; i < 5000; ++i) {
    // Names of many lengths, so that answers hold different numbers of entries.
    std::ofstream(folder / ("entry-" + std::string(std::size_t(i % 97), 'x') + std::to_string(i)));
  }
  const auto listed = test::runTask(sftp_->listDirectory(kServer, folder.string()), 60000);
  std::multiset<std::string> names;
  for (const auto& file : listed) names.insert(file.name);
  EXPECT_EQ(names.size(), 5000u);
  EXPECT_EQ(names, serverListing(folder));
  // An empty folder and a missing one end as before.
  fs::create_directories(remote_ / "empty");
  EXPECT_TRUE(test::runTask(sftp_->listDirectory(kServer, (remote_ / "empty").string())).empty());
  EXPECT_THROW(test::runTask(sftp_->listDirectory(kServer, (remote_ / "missing").string())), std::exception);
}

// A cancel in the middle of a deep transfer takes every reply still owed:
// the session answers a listing right after.
TEST_F(DistanceTest, CancelInTheMiddleOfADeepTransferLeavesTheSessionUsable) {
  TearDown();
  start(SshdFixture::shared(), false);
  constexpr std::size_t kSize = 96u << 20;
  writeFile(remote_ / "big.bin", kSize, 3);
  fs::copy_file(remote_ / "big.bin", scratch_ / "big.bin");
  writeFile(remote_ / "folder" / "a.txt", 10, 4);
  for (const auto type : {TransferType::sftpToLocal, TransferType::localToSftp}) {
    SCOPED_TRACE(type == TransferType::sftpToLocal ? "download" : "upload");
    const bool down = type == TransferType::sftpToLocal;
    const std::size_t index = bloc_->state().tasks->size();
    add(type, down ? remote_ / "big.bin" : scratch_ / "big.bin",
        down ? scratch_ / "down.bin" : remote_ / "up.bin");
    auto task = [&] { return bloc_->state().tasks->at(index); };
    pumpUntil(
        [&] {
          return bloc_->state().tasks->size() > index && task().transferredBytes > std::int64_t(4 * kWindow);
        },
        60000);
    bloc_->add(CancelTransferEvent{task().id});
    pumpUntil([&] { return task().isFinished(); }, 30000);
    EXPECT_EQ(task().errorMessage, "Cancelled by user");
    EXPECT_LT(task().transferredBytes, std::int64_t(kSize));
    const auto start = std::chrono::steady_clock::now();
    const auto listed = test::runTask(sftp_->listDirectory(kServer, (remote_ / "folder").string()), 10000);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "a.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "nothing left in the way";
  }
}

// The server's side of every connection killed in the middle of deep
// transfers on lanes and on the browsing session: the tasks fail, within the
// keepalive limits.
TEST_F(DistanceTest, AServerKilledInTheMiddleOfADeepTransferFailsTheTask) {
  for (const bool withLanes : {false, true}) {
    SCOPED_TRACE(withLanes ? "with lanes" : "on the session");
    TearDown();
    start(SshdFixture::shared(), withLanes);
    constexpr std::size_t kSize = 128u << 20;
    writeFile(remote_ / "big.bin", kSize, 5);
    writeFile(scratch_ / "big.bin", kSize, 6);
    add(TransferType::sftpToLocal, remote_ / "big.bin", scratch_ / "down.bin");
    add(TransferType::localToSftp, scratch_ / "big.bin", remote_ / "up.bin");
    pumpUntil(
        [&] {
          const auto& tasks = *bloc_->state().tasks;
          return tasks.size() == 2 && tasks[0].transferredBytes > std::int64_t(kWindow) &&
                 tasks[1].transferredBytes > std::int64_t(kWindow);
        },
        60000);
    std::vector<bool> runningAtKill;
    for (const auto& task : *bloc_->state().tasks) runningAtKill.push_back(!task.isFinished());
    SshdFixture::shared().killSessions();
    const auto killed = std::chrono::steady_clock::now();
    pumpUntil(
        [&] {
          const auto& tasks = *bloc_->state().tasks;
          return tasks[0].isFinished() && tasks[1].isFinished();
        },
        30000);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(15));
    EXPECT_TRUE(std::count(runningAtKill.begin(), runningAtKill.end(), true) > 0);
    for (std::size_t i = 0; i < runningAtKill.size(); ++i) {
      if (!runningAtKill[i]) continue;
      const TransferTask& task = bloc_->state().tasks->at(i);
      EXPECT_EQ(task.status, TransferStatus::failed) << i;
      EXPECT_FALSE(task.errorMessage.value_or("").empty());
    }
  }
}

}  // namespace
}  // namespace prellix
