// The executors against a real OpenSSH server on loopback. The server's file
// system is this machine's, so the tests prepare and inspect "remote" files
// directly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "features/transfer/running_transfer.h"
#include "features/transfer/sftp_transfer_executors.h"
#include "features/transfer/transfer_bloc.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/asyncssh_fixture.h"
#include "support/main_loop.h"
#include "support/proftpd_fixture.h"
#include "support/sshd_fixture.h"
#include "transfer/transfer_server_test.h"
#include "transfer/transfer_test_events.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::pumpUntil;
using test::readFile;
using test::SshdFixture;
using test::TestKey;
using test::writeFile;

constexpr const char* kServer = "server-1";

// The permission bits of path as octal text.
std::string modeOf(const fs::path& path) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o", unsigned(fs::status(path).permissions() & fs::perms::mask));
  return text;
}

// Relative path -> permissions and content ("<dir>" for folders) of
// everything below root.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    tree[relative] = modeOf(entry.path()) + " " + (entry.is_directory() ? "<dir>" : readFile(entry.path()));
  }
  return tree;
}

// The process that accepts the server's new connections; killing it leaves
// the sessions made so far running.
int listenerOf(const SshdFixture& server) {
  std::ifstream pidFile(server.tempDir() + "/sshd.pid");
  int listener = 0;
  pidFile >> listener;
  EXPECT_GT(listener, 0);
  return listener;
}

bool accepts(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return ok;
}

void setMode(const fs::path& path, unsigned mode) {
  fs::permissions(path, fs::perms(mode), fs::perm_options::replace);
}

// A tree with nested folders, an empty folder, an empty file and a file large
// enough to move in ranges; private files and folders among them, whose
// permissions must survive the move.
void makeTree(const fs::path& root) {
  writeFile(root / "a.txt", 1000, 1);
  writeFile(root / "empty.bin", 0);
  writeFile(root / "sub" / "b.bin", 300 * 1024 + 7, 2);
  writeFile(root / "sub" / "deeper" / "c.bin", 70 * 1024, 3);
  writeFile(root / "large.bin", 1024 * 1024 + 123, 4);
  fs::create_directories(root / "empty-folder");
  setMode(root, 0700);
  setMode(root / "a.txt", 0600);
  setMode(root / "sub", 0750);
  setMode(root / "sub" / "b.bin", 0640);
  setMode(root / "sub" / "deeper" / "c.bin", 0755);
  setMode(root / "large.bin", 0600);
}

// Small sizes, so that ranges, streaming and the in-memory path of small
// files are all reached with small test files.
SftpTransferExecutors::Options testOptions() {
  SftpTransferExecutors::Options options;
  options.splitThreshold = 256 * 1024;
  options.blockBytes = 96 * 1024;
  options.serverCopyBlockBytes = 300 * 1024;
  options.smallFileBytes = 64 * 1024;
  options.lanes.idleClose = std::chrono::milliseconds(300);
  return options;
}

class ExecutorTest : public test::TransferServerTest {
 protected:
  void SetUp() override { start(SshdFixture::shared(), true); }

  void start(test::TestSftpServer& server, bool withLanes,
             SftpTransferExecutors::Options options = testOptions(), bool unprivileged = false,
             std::vector<SharedResult<bool>> laneGates = {}) {
    Setup setup;
    setup.serverId = kServer;
    setup.withLanes = withLanes;
    setup.options = options;
    setup.unprivileged = unprivileged;
    setup.jumpHosts = jumpHosts_;
    setup.laneGates = std::move(laneGates);
    startWith(server, setup);
  }
  // Lanes whose logins wait for gates the test sets.
  void startGated(std::vector<SharedResult<bool>> gates,
                  SftpTransferExecutors::Options options = testOptions()) {
    start(SshdFixture::shared(), true, options, false, std::move(gates));
  }

  // Into how many pieces the plan of a download cuts a file of eight blocks
  // from the server, once its lanes are open.
  std::size_t piecesOfLargeDownload() {
    auto pool = executors_->lanePool();
    test::runTask(pool->settled(kServer));
    const std::size_t streams = test::runTask(pool->capacity(kServer));
    const auto options = testOptions();
    TransferTask task;
    task.sourceServerId = kServer;
    auto plan = transfer_engine::newTransfer(transfer_engine::Direction::download, task, TransferRun{},
                                             options, pool);
    transfer_engine::addFile(*plan, "/large.bin", "large.bin", 8 * options.blockBytes, std::nullopt,
                             transfer_engine::rangesAcrossLanes(*pool, kServer, streams));
    return plan->pieces.size();
  }

  // A folder down and a file up, each checked on arrival.
  void downloadATreeAndUploadAFile() {
    makeTree(remote_ / "tree");
    const TransferTask task =
        transfer(TransferType::sftpToLocal, (remote_ / "tree").string(), (scratch_ / "tree").string(), true);
    ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
    EXPECT_EQ(treeOf(scratch_ / "tree"), treeOf(remote_ / "tree"));
    writeFile(scratch_ / "up.bin", 512 * 1024, 12);
    const TransferTask upload = transfer(TransferType::localToSftp, (scratch_ / "up.bin").string(),
                                         (remote_ / "up.bin").string(), false);
    ASSERT_EQ(upload.status, TransferStatus::success) << upload.errorMessage.value_or("");
    EXPECT_EQ(readFile(remote_ / "up.bin"), readFile(scratch_ / "up.bin"));
  }

  struct TransferCase {
    const char* name;
    TransferType type;
    fs::path source;
    fs::path target;
    bool isDirectory;
  };
  // Runs the case and compares what arrived, byte for byte.
  void expectMoved(const TransferCase& c, int timeoutMs = 60000) {
    SCOPED_TRACE(c.name);
    const TransferTask task =
        transfer(c.type, c.source.string(), c.target.string(), c.isDirectory, timeoutMs);
    ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
    if (c.isDirectory) {
      EXPECT_EQ(treeOf(c.target), treeOf(c.source));
    } else {
      EXPECT_EQ(readFile(c.target), readFile(c.source));
    }
  }

  // The -J list of the server's record, set before start.
  std::string jumpHosts_;
};

struct DirectionCase {
  const char* name;
  TransferType type;
  bool isDirectory;
};

// The protocol lets a server answer a read with fewer bytes than asked; only
// an end-of-file status ends a file. This server's answers carry at most
// 7,001 bytes.
test::AsyncsshFixture& shortReadServer() {
  static test::AsyncsshFixture server(test::AsyncsshOptions{.shortReads = 7001});
  return server;
}

// The servers every direction is tried against.
enum class ServerKind {
  openssh,
  // MaxSessions 1: a second channel is refused, the connection stays.
  opensshOneChannel,
  proftpd,
  // SFTPMaxChannels 1: a second channel closes the whole connection.
  proftpdOneChannel,
  // MaxClientsPerHost 2: the third connection is refused at sign-in.
  proftpdTwoConnections,
  // asyncssh, see shortReadServer()
  shortReads,
};

std::string nameOf(ServerKind kind) {
  switch (kind) {
    case ServerKind::openssh:
      return "";
    case ServerKind::opensshOneChannel:
      return "OfAServerWithOneChannelPerConnection";
    case ServerKind::proftpd:
      return "OfProftpd";
    case ServerKind::proftpdOneChannel:
      return "OfProftpdWithOneChannelPerConnection";
    case ServerKind::proftpdTwoConnections:
      return "OfProftpdWithTwoConnectionsPerHost";
    case ServerKind::shortReads:
      return "OfAServerThatAnswersReadsShort";
  }
  return "";
}

constexpr ServerKind kServerKinds[] = {
    ServerKind::openssh,           ServerKind::opensshOneChannel,     ServerKind::proftpd,
    ServerKind::proftpdOneChannel, ServerKind::proftpdTwoConnections, ServerKind::shortReads};

// Starts the executors over a server of the given kind (with lanes or on the
// session only): the shared sshd, or a server of the test's own.
class ExecutorOnServerTest : public ExecutorTest {
 protected:
  void startOn(ServerKind kind, bool withLanes) {
    switch (kind) {
      case ServerKind::openssh:
        start(SshdFixture::shared(), withLanes);
        return;
      case ServerKind::shortReads:
        start(shortReadServer(), withLanes);
        return;
      case ServerKind::opensshOneChannel:
        own_ = std::make_unique<SshdFixture>(test::SshdOptions{{"MaxSessions 1"}, ""});
        break;
      case ServerKind::proftpd:
      case ServerKind::proftpdOneChannel:
      case ServerKind::proftpdTwoConnections:
        if (const auto reason = test::ProftpdFixture::unavailableReason(); !reason.empty())
          GTEST_SKIP() << reason;
        own_ = std::make_unique<test::ProftpdFixture>(kind == ServerKind::proftpd ? test::ProftpdLimit::none
                                                      : kind == ServerKind::proftpdOneChannel
                                                          ? test::ProftpdLimit::oneChannelPerConnection
                                                          : test::ProftpdLimit::twoConnectionsPerHost);
        break;
    }
    start(*own_, withLanes);
  }

  std::unique_ptr<test::TestSftpServer> own_;
};

// With lanes or on the session only, against each kind of server.
class ExecutorDirectionTest
    : public ExecutorOnServerTest,
      public testing::WithParamInterface<std::tuple<DirectionCase, bool, ServerKind>> {
 protected:
  void SetUp() override { startOn(std::get<2>(GetParam()), std::get<1>(GetParam())); }
};

TEST_P(ExecutorDirectionTest, MovesFilesAndTreesWithProgressOverTheWhole) {
  const auto& [direction, withLanes, kind] = GetParam();
  const fs::path local = scratch_ / "local";
  const fs::path remote = remote_;
  fs::create_directories(local);
  fs::path source;
  fs::path target;
  switch (direction.type) {
    case TransferType::sftpToLocal:
      source = remote / "item";
      target = local / "item";
      break;
    case TransferType::localToSftp:
      source = local / "item";
      target = remote / "item";
      break;
    case TransferType::sftpToSftp:
      source = remote / "item";
      target = remote / "copy" / "item";
      fs::create_directories(remote / "copy");
      break;
  }
  if (direction.isDirectory) {
    makeTree(source);
  } else {
    writeFile(source, 1024 * 1024 + 123, 9);
    setMode(source, 0600);
  }
  const std::int64_t total =
      direction.isDirectory ? 1000 + 300 * 1024 + 7 + 70 * 1024 + 1024 * 1024 + 123 : 1024 * 1024 + 123;
  // A transfer that starts while the first lane logs in may end on the
  // session before it opens: with lanes, they carry this one. Checked now:
  // once the transfer has ended, its lanes may already have closed as idle.
  if (withLanes) {
    test::runTask(executors_->lanePool()->settled(kServer));
    EXPECT_GT(executors_->lanePool()->openLanes(kServer), 0u) << "the transfer goes over lanes";
  }

  const TransferTask task = transfer(direction.type, source.string(), target.string(), direction.isDirectory);
  ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
  EXPECT_EQ(task.progress, 1.0);
  EXPECT_EQ(task.transferredBytes, total);
  if (direction.isDirectory) {
    EXPECT_EQ(treeOf(target), treeOf(source));
  } else {
    EXPECT_EQ(readFile(target), readFile(source));
  }
  EXPECT_EQ(modeOf(target), modeOf(source)) << "a private source stays private";
  const auto& seen = progressOf(task);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "progress only grows";
  EXPECT_GT(seen.size(), 2u) << "one report per chunk";
  if (!withLanes) EXPECT_EQ(laneLogins(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, ExecutorDirectionTest,
    testing::Combine(testing::Values(DirectionCase{"DownloadFile", TransferType::sftpToLocal, false},
                                     DirectionCase{"DownloadTree", TransferType::sftpToLocal, true},
                                     DirectionCase{"UploadFile", TransferType::localToSftp, false},
                                     DirectionCase{"UploadTree", TransferType::localToSftp, true},
                                     DirectionCase{"CopyFile", TransferType::sftpToSftp, false},
                                     DirectionCase{"CopyTree", TransferType::sftpToSftp, true}),
                     testing::Bool(), testing::ValuesIn(kServerKinds)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "WithLanes" : "OnTheSession") + nameOf(std::get<2>(info.param));
    });

struct ShortReadCase {
  const char* name;
  TransferType type;
  // A single file of this size; 0: a folder holding one file of each size.
  std::size_t size;
};

constexpr std::size_t kShortReadSizes[] = {64 * 1024, 256 * 1024, 1024 * 1024, 64 * 1024 * 1024};

// Downloads and copies on the server, with lanes and on one connection, with
// the engine's own options: small files in batches, larger ones streamed,
// the largest in ranges.
class ShortReadServerTest : public test::TransferServerTest,
                            public testing::WithParamInterface<std::tuple<ShortReadCase, bool>> {
 protected:
  void SetUp() override {
    Setup setup;
    setup.serverId = kServer;
    setup.withLanes = std::get<1>(GetParam());
    setup.options.lanes.idleClose = std::chrono::milliseconds(300);
    startWith(shortReadServer(), setup);
  }
};

TEST_P(ShortReadServerTest, FilesArriveWhole) {
  const auto& [item, withLanes] = GetParam();
  const fs::path source = remote_ / "item";
  const fs::path target = item.type == TransferType::sftpToLocal ? scratch_ / "item" : remote_ / "copy";
  std::int64_t total = 0;
  if (item.size > 0) {
    writeFile(source, item.size, 5);
    total = std::int64_t(item.size);
  } else {
    for (const std::size_t size : kShortReadSizes) {
      writeFile(source / ("f" + std::to_string(size)), size, unsigned(size));
      total += std::int64_t(size);
    }
  }
  const TransferTask task = transfer(item.type, source.string(), target.string(), item.size == 0, 600000);
  ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
  EXPECT_EQ(task.transferredBytes, total);
  if (item.size > 0) {
    EXPECT_TRUE(readFile(target) == readFile(source))
        << fs::file_size(target) << " of " << item.size << " bytes";
  } else {
    for (const std::size_t size : kShortReadSizes) {
      const std::string name = "f" + std::to_string(size);
      EXPECT_TRUE(readFile(target / name) == readFile(source / name))
          << name << ": " << fs::file_size(target / name) << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ShortReadServerTest,
    testing::Combine(testing::Values(ShortReadCase{"Download64KiB", TransferType::sftpToLocal, 64 * 1024},
                                     ShortReadCase{"Download256KiB", TransferType::sftpToLocal, 256 * 1024},
                                     ShortReadCase{"Download1MiB", TransferType::sftpToLocal, 1024 * 1024},
                                     ShortReadCase{"Download64MiB", TransferType::sftpToLocal, 64 << 20},
                                     ShortReadCase{"DownloadFolder", TransferType::sftpToLocal, 0},
                                     ShortReadCase{"Copy64KiB", TransferType::sftpToSftp, 64 * 1024},
                                     ShortReadCase{"Copy256KiB", TransferType::sftpToSftp, 256 * 1024},
                                     ShortReadCase{"Copy1MiB", TransferType::sftpToSftp, 1024 * 1024},
                                     ShortReadCase{"Copy64MiB", TransferType::sftpToSftp, 64 << 20},
                                     ShortReadCase{"CopyFolder", TransferType::sftpToSftp, 0}),
                     testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "WithLanes" : "OnOneConnection");
    });

// What users move besides plain files, against each kind of server, with
// lanes and on the session: a listing, names that need care, a refusal.
class ExecutorServerTest : public ExecutorOnServerTest,
                           public testing::WithParamInterface<std::tuple<ServerKind, bool>> {
 protected:
  void SetUp() override { startOn(std::get<0>(GetParam()), std::get<1>(GetParam())); }
};

const std::vector<std::string>& oddNames() {
  static const std::vector<std::string> names = {"with space.txt", "it's \"quoted\".txt",
                                                 "\xC3\xBCn\xC3\xAFc\xC3\xB8d\xC3\xA9-\xE6\x96\x87.txt",
                                                 "-leading-dash.txt"};
  return names;
}

TEST_P(ExecutorServerTest, AListingIsWholeWhileTransfersRun) {
  const fs::path folder = remote_ / "many";
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "entry-" + std::to_string(i) + (i % 50 == 0 ? "-dir" : ".txt");
    if (i % 50 == 0) {
      fs::create_directories(folder / name);
    } else {
      writeFile(folder / name, std::size_t(i), unsigned(i));
    }
    expected.push_back(name);
  }
  for (const auto& name : oddNames()) {
    writeFile(folder / name, 10, 7);
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  // A transfer asks for channels and lanes of its own meanwhile.
  writeFile(remote_ / "big.bin", 3 * 1024 * 1024 + 5, 8);
  add(TransferType::sftpToLocal, (remote_ / "big.bin").string(), (scratch_ / "big.bin").string(), false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> listed;
    for (const auto& entry : test::runTask(sftp_->listDirectory(kServer, folder.string()))) {
      listed.push_back(entry.name);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
  }
  pumpUntil([&] { return bloc_->state().tasks->at(0).isFinished(); }, 120000);
  const TransferTask task = bloc_->state().tasks->at(0);
  ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
  EXPECT_EQ(readFile(scratch_ / "big.bin"), readFile(remote_ / "big.bin"));
}

TEST_P(ExecutorServerTest, OddNamesArriveByteForByteInEveryDirection) {
  const fs::path local = scratch_ / "local";
  unsigned seed = 40;
  for (const auto& name : oddNames()) {
    writeFile(remote_ / "down" / name, 70 * 1024 + seed, seed);
    writeFile(local / "up" / name, 70 * 1024 + seed, seed + 100);
    ++seed;
  }
  writeFile(remote_ / "down" / "-dash folder" / "it's here.txt", 1000, 60);
  writeFile(local / "up" / "-dash folder" / "it's here.txt", 1000, 61);
  fs::create_directories(remote_ / "copies");
  const TransferCase cases[] = {
      {"download folder", TransferType::sftpToLocal, remote_ / "down", local / "down", true},
      {"upload folder", TransferType::localToSftp, local / "up", remote_ / "up", true},
      {"copy folder", TransferType::sftpToSftp, remote_ / "down", remote_ / "copies" / "down", true},
      {"download file", TransferType::sftpToLocal, remote_ / "down" / oddNames()[1], local / oddNames()[1],
       false},
      {"upload file", TransferType::localToSftp, local / "up" / oddNames()[2], remote_ / oddNames()[2],
       false},
      {"copy file", TransferType::sftpToSftp, remote_ / "down" / oddNames()[3],
       remote_ / "copies" / oddNames()[3], false},
  };
  for (const TransferCase& c : cases) expectMoved(c);
}

TEST_P(ExecutorServerTest, ARefusalFailsTheTaskWithTheServersReason) {
  writeFile(scratch_ / "up.bin", 300 * 1024, 3);
  const TransferTask refused = transfer(TransferType::localToSftp, (scratch_ / "up.bin").string(),
                                        (remote_ / "no-such-folder" / "up.bin").string(), false);
  EXPECT_EQ(refused.status, TransferStatus::failed);
  EXPECT_NE(refused.errorMessage.value_or("").find("No such file"), std::string::npos)
      << refused.errorMessage.value_or("");
  const TransferTask missing = transfer(TransferType::sftpToLocal, (remote_ / "missing.bin").string(),
                                        (scratch_ / "missing.bin").string(), false);
  EXPECT_EQ(missing.status, TransferStatus::failed);
  EXPECT_NE(missing.errorMessage.value_or("").find("No such file"), std::string::npos)
      << missing.errorMessage.value_or("");
  // The connection is fine after a refusal.
  const TransferTask after = transfer(TransferType::localToSftp, (scratch_ / "up.bin").string(),
                                      (remote_ / "up.bin").string(), false);
  ASSERT_EQ(after.status, TransferStatus::success) << after.errorMessage.value_or("");
  EXPECT_EQ(readFile(remote_ / "up.bin"), readFile(scratch_ / "up.bin"));
}

INSTANTIATE_TEST_SUITE_P(Servers, ExecutorServerTest,
                         testing::Combine(testing::ValuesIn(kServerKinds), testing::Bool()),
                         [](const auto& info) {
                           const std::string server = nameOf(std::get<0>(info.param));
                           return (server.empty() ? std::string("OfOpenssh") : server) +
                                  (std::get<1>(info.param) ? "WithLanes" : "OnTheSession");
                         });

// A server that limits connections per host lets a lane's login through and
// closes the connection at once: the transfer goes on over the lanes it
// took, and the limit is kept for the next transfer.
TEST_F(ExecutorOnServerTest, AServerThatLimitsConnectionsKeepsTheLanesItTakes) {
  TearDown();
  startOn(ServerKind::proftpdTwoConnections, true);
  if (IsSkipped()) return;
  writeFile(remote_ / "big.bin", 9 * 1024 * 1024 + 17, 71);
  writeFile(scratch_ / "up.bin", 9 * 1024 * 1024 + 17, 72);
  const TransferTask down = transfer(TransferType::sftpToLocal, (remote_ / "big.bin").string(),
                                     (scratch_ / "big.bin").string(), false);
  ASSERT_EQ(down.status, TransferStatus::success) << down.errorMessage.value_or("");
  EXPECT_EQ(readFile(scratch_ / "big.bin"), readFile(remote_ / "big.bin"));
  pumpUntil([&] { return executors_->lanePool()->laneLimit(kServer).has_value(); }, 30000);
  EXPECT_EQ(executors_->lanePool()->laneLimit(kServer), 1u) << "the browsing session and one lane";
  // Once the lanes have closed, the next transfer asks for one only.
  pumpUntil([&] { return executors_->lanePool()->openLanes(kServer) == 0; }, 30000);
  const int logins = laneLogins();
  const TransferTask up = transfer(TransferType::localToSftp, (scratch_ / "up.bin").string(),
                                   (remote_ / "up.bin").string(), false);
  ASSERT_EQ(up.status, TransferStatus::success) << up.errorMessage.value_or("");
  EXPECT_EQ(readFile(remote_ / "up.bin"), readFile(scratch_ / "up.bin"));
  EXPECT_EQ(laneLogins(), logins + 1);
}

TEST_F(ExecutorTest, AnEmptyFileReportsNoProgressAndCompletesAtFull) {
  writeFile(remote_ / "empty", 0);
  writeFile(scratch_ / "empty-up", 0);
  for (const auto& [type, source, target] :
       {std::tuple{TransferType::sftpToLocal, remote_ / "empty", scratch_ / "empty-down"},
        std::tuple{TransferType::localToSftp, scratch_ / "empty-up", remote_ / "empty-up"},
        std::tuple{TransferType::sftpToSftp, remote_ / "empty", remote_ / "empty-copy"}}) {
    const TransferTask task = transfer(type, source.string(), target.string(), false);
    ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
    EXPECT_EQ(task.progress, 1.0);
    EXPECT_EQ(task.transferredBytes, 0);
    EXPECT_EQ(progressOf(task), (std::vector<std::int64_t>{0})) << "no chunk, no progress report";
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
  }
}

// A listing reports a link's own size; the file behind it is larger. Small
// files are read whole in one step, so this is where a wrong size shows.
TEST_F(ExecutorTest, FilesLargerThanListedAreReadToTheirEnd) {
  writeFile(remote_ / "targets" / "medium.bin", 20 * 1024, 21);
  writeFile(remote_ / "targets" / "large.bin", 200 * 1024, 22);
  fs::create_directories(remote_ / "tree");
  fs::create_symlink(remote_ / "targets" / "medium.bin", remote_ / "tree" / "medium-link");
  fs::create_symlink(remote_ / "targets" / "large.bin", remote_ / "tree" / "large-link");
  writeFile(remote_ / "tree" / "plain.bin", 1000, 23);
  const TransferTask task =
      transfer(TransferType::sftpToLocal, (remote_ / "tree").string(), (scratch_ / "tree").string(), true);
  ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
  EXPECT_EQ(readFile(scratch_ / "tree" / "medium-link"), readFile(remote_ / "targets" / "medium.bin"));
  EXPECT_EQ(readFile(scratch_ / "tree" / "large-link"), readFile(remote_ / "targets" / "large.bin"));
  EXPECT_EQ(readFile(scratch_ / "tree" / "plain.bin"), readFile(remote_ / "tree" / "plain.bin"));
  EXPECT_EQ(task.transferredBytes, 20 * 1024 + 200 * 1024 + 1000);
  EXPECT_EQ(task.progress, 1.0);
}

// Files of a folder move in batches; the first refusal stops the task with
// the server's error, what came before it stays, what comes after is not
// written.
TEST_F(ExecutorTest, AnUnreadableFileStopsTheFolderDownloadWithTheServersError) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "needs the non-root account (tests run as root)";
  TearDown();
  start(SshdFixture::shared(), true, testOptions(), true);
  writeFile(remote_ / "tree" / "a.bin", 1000, 31);
  writeFile(remote_ / "tree" / "b.bin", 1000, 32);
  writeFile(remote_ / "tree" / "c.bin", 1000, 33);
  fs::permissions(remote_ / "tree" / "b.bin", fs::perms::none);
  const TransferTask task =
      transfer(TransferType::sftpToLocal, (remote_ / "tree").string(), (scratch_ / "tree").string(), true);
  EXPECT_EQ(task.status, TransferStatus::failed);
  EXPECT_NE(task.errorMessage.value_or("").find("Permission denied"), std::string::npos)
      << *task.errorMessage;
  EXPECT_EQ(readFile(scratch_ / "tree" / "a.bin"), readFile(remote_ / "tree" / "a.bin"));
  EXPECT_FALSE(fs::exists(scratch_ / "tree" / "c.bin"));
}

TEST_F(ExecutorTest, DownloadingOntoAnExistingFolderMergesAndOverwrites) {
  makeTree(remote_ / "tree");
  writeFile(scratch_ / "tree" / "a.txt", 5, 77);
  writeFile(scratch_ / "tree" / "mine.txt", 10, 78);
  const TransferTask task =
      transfer(TransferType::sftpToLocal, (remote_ / "tree").string(), (scratch_ / "tree").string(), true);
  ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
  EXPECT_EQ(readFile(scratch_ / "tree" / "a.txt"), readFile(remote_ / "tree" / "a.txt"));
  EXPECT_EQ(fs::file_size(scratch_ / "tree" / "mine.txt"), 10u) << "local files the server lacks stay";
}

TEST_F(ExecutorTest, UploadingOntoAnExistingRemoteFolderFailsAndChangesNothing) {
  makeTree(scratch_ / "tree");
  fs::create_directories(remote_ / "tree");
  writeFile(remote_ / "tree" / "a.txt", 3, 5);
  const TransferTask task =
      transfer(TransferType::localToSftp, (scratch_ / "tree").string(), (remote_ / "tree").string(), true);
  EXPECT_EQ(task.status, TransferStatus::failed);
  EXPECT_FALSE(task.errorMessage.value_or("").empty());
  EXPECT_EQ(fs::file_size(remote_ / "tree" / "a.txt"), 3u);
  EXPECT_FALSE(fs::exists(remote_ / "tree" / "sub"));
}

TEST_F(ExecutorTest, CopyingOntoItselfOrIntoItsOwnSubtreeIsRefusedBeforeAnythingIsWritten) {
  makeTree(remote_ / "tree");
  const auto before = treeOf(remote_ / "tree");
  struct Case {
    fs::path source, target;
    bool isDirectory;
  };
  for (const auto& [source, target, isDirectory] : {
           Case{remote_ / "tree" / "a.txt", remote_ / "tree" / "a.txt", false},
           Case{remote_ / "tree" / "a.txt", remote_ / "tree" / "." / "a.txt", false},
           Case{remote_ / "tree", remote_ / "tree", true},
           Case{remote_ / "tree", remote_ / "tree" / "sub" / "tree", true},
       }) {
    const TransferTask task =
        transfer(TransferType::sftpToSftp, source.string(), target.string(), isDirectory);
    EXPECT_EQ(task.status, TransferStatus::failed) << target;
    EXPECT_NE(task.errorMessage.value_or("").find("Cannot copy"), std::string::npos) << *task.errorMessage;
  }
  EXPECT_EQ(treeOf(remote_ / "tree"), before);
  // A sibling whose name starts like the folder's is not inside it.
  const TransferTask sibling =
      transfer(TransferType::sftpToSftp, (remote_ / "tree").string(), (remote_ / "tree-copy").string(), true);
  EXPECT_EQ(sibling.status, TransferStatus::success) << sibling.errorMessage.value_or("");
}

// Entries whose names are not one plain component are skipped, the rest
// arrive, and the task fails naming them, control characters escaped.
TEST_F(ExecutorTest, UnsafeRemoteNamesAreSkippedAndFailTheTaskOnceTheRestHasArrived) {
  const fs::path source = remote_ / "tree";
  writeFile(source / "fine.txt", 10, 1);
  writeFile(source / "inner" / "..\\..\\escape.txt", 10, 2);
  writeFile(source / "evil\\dir" / "inside.txt", 10, 3);
  writeFile(source / "bell\a\x1b[2J\\x", 10, 4);
  const std::string expected =
      "Skipped 3 entries with unsafe names: evil\\dir, ..\\..\\escape.txt, bell\\x07\\x1b[2J\\x";
  for (const auto type : {TransferType::sftpToLocal, TransferType::sftpToSftp}) {
    const fs::path target = (type == TransferType::sftpToLocal ? scratch_ : remote_) / "out" / "tree";
    fs::create_directories(target.parent_path());
    const TransferTask task = transfer(type, source.string(), target.string(), true);
    EXPECT_EQ(task.status, TransferStatus::failed);
    EXPECT_EQ(task.errorMessage.value_or(""), expected);
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(target.parent_path())) {
      written.push_back(fs::relative(entry.path(), target.parent_path()).string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"tree", "tree/fine.txt", "tree/inner"}));
    EXPECT_EQ(readFile(target / "fine.txt"), readFile(source / "fine.txt"));
  }
}

// Listings carry the links' own types: a link is resolved before it is
// moved, with the same guard against cycles as the upload's walk.
TEST_F(ExecutorTest, LinksAreFollowedOnDownloadAndCopyExceptLoopsAndDanglingOnes) {
  for (const bool withLanes : {false, true}) {
    TearDown();
    start(SshdFixture::shared(), withLanes);
    writeFile(remote_ / "tree" / "a.txt", 10, 1);
    writeFile(remote_ / "elsewhere" / "b.txt", 20, 2);
    writeFile(remote_ / "elsewhere" / "deeper" / "c.txt", 30, 3);
    writeFile(remote_ / "file.txt", 40, 4);
    setMode(remote_ / "file.txt", 0600);
    fs::create_directory_symlink(remote_ / "elsewhere", remote_ / "tree" / "linked");
    fs::create_symlink(remote_ / "file.txt", remote_ / "tree" / "file-link");
    fs::create_symlink(remote_ / "nowhere", remote_ / "tree" / "dangling");
    fs::create_directory_symlink(remote_ / "tree", remote_ / "tree" / "loop");
    fs::create_directory_symlink("..", remote_ / "elsewhere" / "deeper" / "up");
    for (const auto type : {TransferType::sftpToLocal, TransferType::sftpToSftp}) {
      SCOPED_TRACE(std::string(type == TransferType::sftpToLocal ? "download" : "copy") +
                   (withLanes ? " with lanes" : " on the session"));
      const fs::path target = (type == TransferType::sftpToLocal ? scratch_ : remote_) / "out";
      const TransferTask task = transfer(type, (remote_ / "tree").string(), target.string(), true);
      ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
      EXPECT_EQ(task.transferredBytes, 10 + 20 + 30 + 40);
      EXPECT_EQ(readFile(target / "linked" / "b.txt"), readFile(remote_ / "elsewhere" / "b.txt"));
      EXPECT_EQ(readFile(target / "linked" / "deeper" / "c.txt"),
                readFile(remote_ / "elsewhere" / "deeper" / "c.txt"));
      EXPECT_EQ(readFile(target / "file-link"), readFile(remote_ / "file.txt"));
      EXPECT_FALSE(fs::is_symlink(target / "file-link"));
      EXPECT_EQ(modeOf(target / "file-link"), "600") << "the permissions of the file behind the link";
      EXPECT_FALSE(fs::exists(target / "dangling"));
      EXPECT_FALSE(fs::exists(target / "loop"));
      EXPECT_FALSE(fs::exists(target / "linked" / "deeper" / "up")) << "a link up into the linked folder";
      fs::remove_all(target);
    }
  }
}

// The explorer joins the chosen folder with the name the source server
// listed; a name that leads out of that folder is refused on either side.
TEST_F(ExecutorTest, AnUnsafeTargetIsRefusedOnDownloadAndCopy) {
  writeFile(remote_ / "f.txt", 10);
  for (const auto type : {TransferType::sftpToLocal, TransferType::sftpToSftp}) {
    const fs::path folder = (type == TransferType::sftpToLocal ? scratch_ : remote_) / "dl";
    for (const std::string& target :
         {(folder / "..").string(), (folder / "").string(), (folder / "a\\b").string(),
          (folder / ".." / ".." / "escape.txt").string(), (folder / ".").string()}) {
      const TransferTask task = transfer(type, (remote_ / "f.txt").string(), target, false);
      EXPECT_EQ(task.status, TransferStatus::failed) << target;
      EXPECT_NE(task.errorMessage.value_or("").find("it leads outside its folder"), std::string::npos)
          << task.errorMessage.value_or("");
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "escape.txt"));
  }
}

// OpenSSH's sftp goes no deeper than 64 levels either; a tree one level
// deeper is refused before anything is written.
TEST_F(ExecutorTest, AFolderTreeDeeperThanTheLimitIsRefusedBeforeAnythingMoves) {
  fs::path deepest = remote_ / "deep";
  for (int level = 0; level < 65; ++level) deepest /= "d";
  writeFile(deepest / "f.txt", 10);
  writeFile(remote_ / "deep" / "a.txt", 10);
  for (const auto type : {TransferType::sftpToLocal, TransferType::sftpToSftp}) {
    const fs::path target = (type == TransferType::sftpToLocal ? scratch_ : remote_) / "out";
    const TransferTask task = transfer(type, (remote_ / "deep").string(), target.string(), true);
    EXPECT_EQ(task.status, TransferStatus::failed);
    EXPECT_EQ(task.errorMessage.value_or(""), "Exception: Refused the folder " + (remote_ / "deep").string() +
                                                  ": its folders go deeper than 64 levels");
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(ExecutorTest, AFolderLinkLeadingBackIntoTheTreeIsNotFollowedForever) {
  writeFile(scratch_ / "tree" / "a.txt", 10);
  fs::create_directory_symlink(scratch_ / "tree", scratch_ / "tree" / "loop");
  writeFile(scratch_ / "elsewhere" / "b.txt", 20);
  fs::create_directory_symlink(scratch_ / "elsewhere", scratch_ / "tree" / "linked");
  fs::create_symlink(scratch_ / "nowhere", scratch_ / "tree" / "dangling");
  const TransferTask task =
      transfer(TransferType::localToSftp, (scratch_ / "tree").string(), (remote_ / "tree").string(), true);
  ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
  EXPECT_EQ(task.transferredBytes, 30);
  EXPECT_TRUE(fs::exists(remote_ / "tree" / "a.txt"));
  EXPECT_EQ(readFile(remote_ / "tree" / "linked" / "b.txt"), readFile(scratch_ / "elsewhere" / "b.txt"));
  EXPECT_FALSE(fs::exists(remote_ / "tree" / "loop"));
  EXPECT_FALSE(fs::exists(remote_ / "tree" / "dangling"));
}

TEST_F(ExecutorTest, ALargeFileIsSplitAcrossLanesOfTheirOwn) {
  EXPECT_EQ(piecesOfLargeDownload(), 8u);
  EXPECT_FALSE(executors_->lanePool()->lanesShareConnection(kServer));
}

// A lane login costs a few round trips, more with a password: the first
// bytes move on the browsing session meanwhile, in ranges like the lanes'.
TEST_F(ExecutorTest, BytesMoveOnTheSessionWhileTheFirstLaneLogsIn) {
  struct Case {
    const char* name;
    TransferType type;
  };
  for (const Case& c :
       {Case{"download", TransferType::sftpToLocal}, Case{"upload", TransferType::localToSftp}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SharedResult<bool> gate;
    startGated({gate});
    const bool down = c.type == TransferType::sftpToLocal;
    const fs::path source = down ? remote_ / "big.bin" : scratch_ / "big.bin";
    const fs::path target = down ? scratch_ / "copy.bin" : remote_ / "copy.bin";
    writeFile(source, 4 * 1024 * 1024 + 11, 31);
    add(c.type, source.string(), target.string(), false);
    pumpUntil([&] {
      const auto& tasks = *bloc_->state().tasks;
      return !tasks.empty() && (tasks[0].transferredBytes > 0 || tasks[0].isFinished());
    });
    EXPECT_EQ(executors_->lanePool()->openLanes(kServer), 0u);
    gate.set(true);
    pumpUntil([&] { return bloc_->state().tasks->at(0).isFinished(); }, 60000);
    const TransferTask task = bloc_->state().tasks->at(0);
    ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
    EXPECT_EQ(readFile(target), readFile(source));
  }
}

Task<void> checkoutInto(std::shared_ptr<TransferLanePool> pool,
                        std::shared_ptr<std::vector<TransferLanePool::Slot>> slots) {
  *slots = co_await pool->checkout(kServer, 1);
}

// The session lends its slot until the first lane is open. While the other
// lanes still log in, the open one carries one stream: a second would wait
// behind the first on the lane's one worker (both blocks of a file of two
// on one lane), where the next lane to open runs it at once.
TEST_F(ExecutorTest, WhileLanesLogInEachOpenLaneCarriesOneStream) {
  TearDown();
  std::vector<SharedResult<bool>> gates(4);
  startGated(gates);
  auto pool = executors_->lanePool();
  auto first = test::runTask(pool->checkout(kServer, 1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].isLane()) << "the session, while the first lane logs in";

  auto second = std::make_shared<std::vector<TransferLanePool::Slot>>();
  spawn(checkoutInto(pool, second));
  gates[0].set(true);
  pumpUntil([&] { return !second->empty(); });
  EXPECT_TRUE(second->at(0).isLane());

  // Given back, the session is not lent again; the first lane is taken.
  first.clear();
  auto third = std::make_shared<std::vector<TransferLanePool::Slot>>();
  spawn(checkoutInto(pool, third));
  gates[1].set(true);
  pumpUntil([&] { return !third->empty(); });
  EXPECT_TRUE(third->at(0).isLane());
  EXPECT_NE(third->at(0).side(), second->at(0).side()) << "on a lane of its own";

  for (std::size_t i = 2; i < gates.size(); ++i) gates[i].set(true);
  EXPECT_EQ(laneLogins(), 2) << "no login that no stream waited for";
  pumpUntil([&] { return pool->openLanes(kServer) == std::size_t(laneLogins()); });
}

TEST_F(ExecutorTest, AShortLastBlockJoinsTheOneBefore) {
  const auto options = testOptions();
  const std::int64_t block = options.blockBytes;
  struct Case {
    std::int64_t size;
    std::size_t pieces;
  };
  ASSERT_GE(4 * block, options.splitThreshold);
  for (const Case& c : {Case{4 * block + block / 4, 4}, Case{4 * block + block / 2, 5}, Case{8 * block, 8},
                        Case{5 * block - 1, 5}}) {
    SCOPED_TRACE(c.size);
    TransferTask task;
    task.sourceServerId = kServer;
    auto plan = transfer_engine::newTransfer(transfer_engine::Direction::download, task, TransferRun{},
                                             options, executors_->lanePool());
    transfer_engine::addFile(*plan, "/large.bin", "large.bin", c.size, std::nullopt, true);
    ASSERT_EQ(plan->pieces.size(), c.pieces);
    EXPECT_EQ(plan->pieces.front().file->piecesLeft, c.pieces);
    std::uint64_t next = 0;
    for (const auto& piece : plan->pieces) {
      EXPECT_EQ(piece.offset, next);
      next += piece.length.value_or(0);
    }
    EXPECT_EQ(next, std::uint64_t(c.size));
  }
}

TEST_F(ExecutorTest, LanesOpenOnUseAndCloseWhenIdle) {
  writeFile(remote_ / "f.bin", 512 * 1024, 3);
  const TransferTask task =
      transfer(TransferType::sftpToLocal, (remote_ / "f.bin").string(), (scratch_ / "f.bin").string(), false);
  ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
  // The file may have moved on the session while they logged in.
  pumpUntil([&] { return executors_->lanePool()->openLanes(kServer) >= 1; });
  EXPECT_LE(executors_->lanePool()->openLanes(kServer), 4u);
  pumpUntil([&] { return executors_->lanePool()->openLanes(kServer) == 0; }, 5000);
  const int logins = laneLogins();
  const TransferTask again =
      transfer(TransferType::sftpToLocal, (remote_ / "f.bin").string(), (scratch_ / "g.bin").string(), false);
  ASSERT_EQ(again.status, TransferStatus::success) << again.errorMessage.value_or("");
  EXPECT_GT(laneLogins(), logins) << "closed lanes open again for the next transfer";
}

// A refused file says nothing about its connection: the lanes that carried
// it stay open for the next transfer, whether it went in a batch of small
// files or as a large one.
TEST_F(ExecutorTest, ARefusalByTheServerKeepsTheLanesOpen) {
  TearDown();
  auto options = testOptions();
  options.lanes.idleClose = std::chrono::milliseconds(60000);
  start(SshdFixture::shared(), true, options);
  writeFile(remote_ / "warm.bin", 512 * 1024, 41);
  const TransferTask warm = transfer(TransferType::sftpToLocal, (remote_ / "warm.bin").string(),
                                     (scratch_ / "warm.bin").string(), false);
  ASSERT_EQ(warm.status, TransferStatus::success) << warm.errorMessage.value_or("");
  // Lanes asked for during the warm transfer may still be logging in.
  pumpUntil([&] { return executors_->lanePool()->openLanes(kServer) == std::size_t(laneLogins()); }, 10000);
  const std::size_t lanes = executors_->lanePool()->openLanes(kServer);
  ASSERT_GT(lanes, 0u);
  const int logins = laneLogins();
  // Streams that wait may open further lanes; none may be lost. Logins still
  // in flight settle first.
  auto noLaneLost = [&] {
    pumpUntil([&] {
      return executors_->lanePool()->openLanes(kServer) == lanes + std::size_t(laneLogins() - logins);
    });
  };

  for (const std::size_t size : {std::size_t(1000), std::size_t(512 * 1024)}) {
    SCOPED_TRACE(size);
    const fs::path local = scratch_ / ("up-" + std::to_string(size));
    writeFile(local, size, 42);
    const TransferTask refused = transfer(TransferType::localToSftp, local.string(),
                                          (remote_ / "no-such-folder" / "f.bin").string(), false);
    EXPECT_EQ(refused.status, TransferStatus::failed);
    EXPECT_EQ(refused.errorMessage, "SFTP server: No such file");
    noLaneLost();
  }
  const TransferTask again = transfer(TransferType::sftpToLocal, (remote_ / "warm.bin").string(),
                                      (scratch_ / "again.bin").string(), false);
  ASSERT_EQ(again.status, TransferStatus::success) << again.errorMessage.value_or("");
  noLaneLost();
}

// One large file moved whole by one job on a lane's thread, and one split in
// ranges over several: either way a cancel stops the bytes at the next chunk.
TEST_F(ExecutorTest, CancelStopsTheRunningTransferAtItsNextChunk) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "in ranges" : "whole");
    TearDown();
    auto options = testOptions();
    if (!split) options.splitThreshold = std::int64_t(1) << 40;
    start(SshdFixture::shared(), true, options);
    constexpr std::size_t kSize = 64 * 1024 * 1024;
    writeFile(remote_ / "big.bin", kSize, 6);
    const fs::path target = scratch_ / "big.bin";
    add(TransferType::sftpToLocal, (remote_ / "big.bin").string(), target.string(), false);
    pumpUntil([&] {
      const auto& tasks = *bloc_->state().tasks;
      return !tasks.empty() && tasks[0].transferredBytes > 0;
    });
    bloc_->add(CancelTransferEvent{bloc_->state().tasks->at(0).id});
    pumpUntil([&] { return bloc_->state().tasks->at(0).status == TransferStatus::failed; });
    EXPECT_EQ(bloc_->state().tasks->at(0).errorMessage, "Cancelled by user");
    // The task fails at once; the run itself ends at its next chunk, and its
    // file is closed on a worker just after. Then nothing can grow it.
    auto written = [&] {
      std::error_code error;
      const auto size = fs::file_size(target, error);
      return error ? 0 : size;
    };
    pumpUntil([&] { return runs_->running() == 0; }, 30000);
    const auto atEnd = written();
    test::pollUntil([&] { return !test::openHere(target); });
    EXPECT_EQ(written(), atEnd) << "written after the run had ended";
    EXPECT_LT(atEnd, kSize);
    pumpUntil([&] { return bloc_->idle(); });
    EXPECT_EQ(bloc_->state().tasks->at(0).status, TransferStatus::failed);
  }
}

// A server of its own, stopped in the middle of a transfer.
TEST_F(ExecutorTest, AServerThatDiesMidFileFailsTheTaskAndLeavesThePartialFile) {
  SshdFixture dying;
  TearDown();
  start(dying, false);
  writeFile(remote_ / "big.bin", 96 * 1024 * 1024, 8);
  const fs::path target = scratch_ / "big.bin";
  add(TransferType::sftpToLocal, (remote_ / "big.bin").string(), target.string(), false);
  pumpUntil([&] {
    const auto& tasks = *bloc_->state().tasks;
    return !tasks.empty() && tasks[0].transferredBytes > 0;
  });
  dying.kill();
  pumpUntil([&] { return bloc_->state().tasks->at(0).isFinished(); }, 60000);
  const TransferTask task = bloc_->state().tasks->at(0);
  EXPECT_EQ(task.status, TransferStatus::failed);
  EXPECT_FALSE(task.errorMessage.value_or("").empty());
  ASSERT_TRUE(fs::exists(target)) << "the partial file stays";
  EXPECT_LT(fs::file_size(target), 96u * 1024 * 1024);
  TearDown();
  bloc_.reset();
}

// A server of its own whose listener is stopped once the browsing session is
// in: the session goes on, every extra login is refused, as on a server that
// limits connections or takes one-time passwords.
TEST_F(ExecutorTest, WhenTheServerRefusesExtraLoginsTransfersUseTheBrowsingSession) {
  SshdFixture limited;
  TearDown();
  start(limited, true);
  ::kill(listenerOf(limited), SIGTERM);
  test::pollUntil([&] { return !accepts(limited.port()); });

  downloadATreeAndUploadAFile();
  EXPECT_EQ(laneLogins(), 1) << "one refused login, then no more attempts for a while";
  EXPECT_EQ(executors_->lanePool()->openLanes(kServer), 0u);
  TearDown();
  bloc_.reset();
}

// The listener of the browsing session's server is replaced by another
// server with host keys of its own, on the same port: each lane meets a key
// that is not the recorded one, is refused before it signs in, and the
// transfers go on over the browsing session. The user is told once.
TEST_F(ExecutorTest, ALaneAnsweredWithAnotherHostKeyIsRefusedBeforeSigningIn) {
  SshdFixture original;
  TearDown();
  start(original, true);
  std::vector<std::string> notices;
  ssh_->signalNotice().connect([&](const std::string& text) { notices.push_back(text); });
  ::kill(listenerOf(original), SIGTERM);
  test::pollUntil([&] { return !accepts(original.port()); });
  SshdFixture impostor(test::SshdOptions{{"LogLevel VERBOSE"}, "", original.port()});

  downloadATreeAndUploadAFile();

  EXPECT_EQ(executors_->lanePool()->openLanes(kServer), 0u);
  const std::string log = impostor.logText();
  EXPECT_NE(log.find("Connection from 127.0.0.1"), std::string::npos) << "a lane reached it\n" << log;
  EXPECT_EQ(log.find("publickey"), std::string::npos) << "no key was offered to it\n" << log;
  EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
  ASSERT_EQ(notices.size(), 1u) << "told once, whatever the lanes tried";
  EXPECT_NE(notices[0].find("127.0.0.1:" + std::to_string(original.port())), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("intercepted"), std::string::npos) << notices[0];
  TearDown();
  bloc_.reset();
}

// A server that allows one channel per connection: a large file's lanes ask
// for their extra channels all at once, are refused, and carry it on the one
// channel each has.
TEST_F(ExecutorTest, ALargeFileGoesOverLanesWithoutRoomForMoreChannels) {
  SshdFixture narrow(test::SshdOptions{{"MaxSessions 1"}, ""});
  TearDown();
  start(narrow, true);
  writeFile(remote_ / "big.bin", 9 * 1024 * 1024 + 17, 21);
  writeFile(scratch_ / "up.bin", 9 * 1024 * 1024 + 17, 22);
  const TransferTask down = transfer(TransferType::sftpToLocal, (remote_ / "big.bin").string(),
                                     (scratch_ / "big.bin").string(), false);
  ASSERT_EQ(down.status, TransferStatus::success) << down.errorMessage.value_or("");
  EXPECT_EQ(readFile(scratch_ / "big.bin"), readFile(remote_ / "big.bin"));
  const TransferTask up = transfer(TransferType::localToSftp, (scratch_ / "up.bin").string(),
                                   (remote_ / "up.bin").string(), false);
  ASSERT_EQ(up.status, TransferStatus::success) << up.errorMessage.value_or("");
  EXPECT_EQ(readFile(remote_ / "up.bin"), readFile(scratch_ / "up.bin"));
  EXPECT_GT(executors_->lanePool()->openLanes(kServer), 0u);
  EXPECT_FALSE(executors_->lanePool()->lanesShareConnection(kServer));
  TearDown();
  bloc_.reset();
}

// A server reached through a jump host: lanes are SFTP channels of the one
// connection through it, not logins through every hop again.
class JumpedExecutorTest : public ExecutorTest {
 protected:
  void SetUp() override {
    // The jump host logs each forwarding it serves.
    jump_ = std::make_unique<SshdFixture>(test::SshdOptions{{"LogLevel DEBUG1"}, ""});
    std::ofstream(jump_->tempDir() + "/authorized_keys", std::ios::app)
        << readFile(SshdFixture::shared().keyPath(TestKey::ed25519) + ".pub");
    jumpHosts_ = jump_->keyUser() + "@127.0.0.1:" + std::to_string(jump_->port());
    SftpTransferExecutors::Options options;
    options.lanes.idleClose = std::chrono::milliseconds(60000);
    start(SshdFixture::shared(), true, options);
  }

  std::size_t forwardsThroughJumpHost() const {
    const std::string text = jump_->logText();
    const std::string part = "target 127.0.0.1 port " + std::to_string(SshdFixture::shared().port());
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  std::unique_ptr<SshdFixture> jump_;
};

// Channel lanes share the connection's one thread and, through the chain, its
// one forwarding channel: ranges across them would only add requests.
TEST_F(JumpedExecutorTest, ALargeFileGoesAsOnePieceOverChannelLanes) {
  EXPECT_EQ(piecesOfLargeDownload(), 1u);
  EXPECT_TRUE(executors_->lanePool()->lanesShareConnection(kServer));
}

TEST_F(JumpedExecutorTest, LanesAreChannelsOfTheOneConnectionThroughTheJumpHost) {
  const fs::path local = scratch_ / "local";
  writeFile(remote_ / "large.bin", 24u << 20, 1);  // one piece, striped
  for (int i = 0; i < 12; ++i) writeFile(remote_ / "tree" / ("f" + std::to_string(i)), 100000 + i, 10 + i);
  writeFile(local / "up" / "big.bin", 9u << 20, 2);
  writeFile(local / "up" / "small.txt", 300, 3);
  const TransferCase cases[] = {
      {"large download", TransferType::sftpToLocal, remote_ / "large.bin", local / "large.bin", false},
      {"folder download", TransferType::sftpToLocal, remote_ / "tree", local / "tree", true},
      {"folder upload", TransferType::localToSftp, local / "up", remote_ / "up", true},
  };
  for (const TransferCase& c : cases) expectMoved(c, 120000);
  EXPECT_EQ(executors_->lanePool()->openLanes(kServer), 2u) << "browsing keeps its share of the channels";
  EXPECT_EQ(forwardsThroughJumpHost(), 1u) << "no lane logged in through the jump host again";

  // The lanes share the connection's one thread with browsing, a request at a
  // time: a listing does not wait for a file on a lane to finish.
  const std::size_t index = bloc_->state().tasks->size();
  add(TransferType::sftpToLocal, (remote_ / "large.bin").string(), (local / "while.bin").string(), false);
  pumpUntil([&] {
    return bloc_->state().tasks->size() > index && bloc_->state().tasks->at(index).transferredBytes > 0;
  });
  auto browsing = test::runTask(ssh_->getSftpClient(kServer));
  EXPECT_EQ(test::runTask(browsing->readDirectory(remote_.string())).size(), 3u);
  EXPECT_LT(fs::file_size(local / "while.bin"), 24u << 20) << "listed while the file moved";
  pumpUntil([&] { return bloc_->state().tasks->at(index).isFinished(); }, 120000);
  EXPECT_EQ(bloc_->state().tasks->at(index).status, TransferStatus::success);

  // After a reconnect the lanes of the closed connection are not lent again:
  // new ones open on the new connection.
  ssh_->disconnect(kServer);
  test::runTask(ssh_->connect(connection_));
  const TransferTask again = transfer(TransferType::sftpToLocal, (remote_ / "large.bin").string(),
                                      (local / "again.bin").string(), false, 120000);
  ASSERT_EQ(again.status, TransferStatus::success) << again.errorMessage.value_or("");
  EXPECT_EQ(readFile(local / "again.bin"), readFile(remote_ / "large.bin"));
  EXPECT_GT(executors_->lanePool()->openLanes(kServer), 0u);
  EXPECT_EQ(forwardsThroughJumpHost(), 2u);
}

}  // namespace
}  // namespace prellix
