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
#include <random>
#include <set>
#include <string>
#include <vector>

#include "features/transfer/sftp_transfer_executors.h"
#include "features/transfer/transfer_bloc.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/delay_line.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "transfer/transfer_test_events.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::DelayLine;
using test::pumpUntil;
using test::SshdFixture;
using test::TestKey;

constexpr const char* kServer = "far-server";
constexpr auto kRoundTrip = std::chrono::milliseconds(20);
// The first window of requests in flight and the size of one read request.
constexpr std::size_t kWindow = 4u << 20;
constexpr std::size_t kBlock = 64 * 1024;
// From here on a file is spread over several channels.
constexpr std::size_t kStriped = 8u << 20;

void writeFile(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = char(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DistanceTest : public testing::Test {
 protected:
  void SetUp() override { start(SshdFixture::shared(), true); }

  void start(SshdFixture& server, bool withLanes) {
    char templ[] = "/tmp/prellix-distance-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ));
    scratch_ = templ;
    remote_ = server.makeRemoteDir(fs::path(scratch_).filename().string());
    line_ = std::make_unique<DelayLine>(server.port(), kRoundTrip);
    SshClientOptions options;
    options.knownHostsPath = (scratch_ / "known_hosts").string();
    options.timeouts.keepaliveInterval = std::chrono::seconds(2);
    options.timeouts.deadPeerTimeout = std::chrono::seconds(6);
    ssh_ = std::make_unique<SshClientService>(options);
    sftp_ = std::make_unique<SftpService>(*ssh_);
    connection_ = ServerConnection(kServer, server.host(), line_->port(), server.keyUser(), std::nullopt,
                                   SshAuthMethod::privateKey, std::nullopt, server.keyPath(TestKey::ed25519));
    test::runTask(ssh_->connect(connection_));
    TransferLanePool::Opener opener;
    if (withLanes) opener = [this](std::string) { return ssh_->openLane(connection_); };
    bloc_ = std::make_shared<TransferBloc>(
        std::make_shared<SftpTransferExecutors>(*sftp_, opener),
        BackgroundTransferService::create({.busAddress = "unix:path=/nonexistent", .callTimeoutMs = 100}));
  }

  void TearDown() override {
    if (bloc_) {
      bloc_->close();
      runMainLoopUntil([] { return false; }, 100);
    }
    bloc_.reset();
    sftp_.reset();
    ssh_.reset();
    line_.reset();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
    fs::remove_all(remote_, ignored);
  }

  void add(TransferType type, const fs::path& source, const fs::path& target) {
    bloc_->add(test::transferEvent(type, source.string(), target.string(), fs::is_directory(source), kServer));
  }

  TransferTask transfer(TransferType type, const fs::path& source, const fs::path& target) {
    const std::size_t index = bloc_->state().tasks->size();
    add(type, source, target);
    pumpUntil(
        [&] { return bloc_->state().tasks->size() > index && bloc_->state().tasks->at(index).isFinished(); },
        120000);
    return bloc_->state().tasks->at(index);
  }

  fs::path scratch_;
  fs::path remote_;
  std::unique_ptr<DelayLine> line_;
  ServerConnection connection_;
  std::unique_ptr<SshClientService> ssh_;
  std::unique_ptr<SftpService> sftp_;
  std::shared_ptr<TransferBloc> bloc_;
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
