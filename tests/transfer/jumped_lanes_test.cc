// Transfer lanes of a server reached through a jump host, against two real
// sshd instances on loopback: the lanes are SFTP channels of the one
// connection through the jump host, not logins through every hop again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "features/transfer/sftp_transfer_executors.h"
#include "features/transfer/transfer_bloc.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "transfer/transfer_test_events.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::pumpUntil;
using test::SshdFixture;
using test::SshdOptions;
using test::TestKey;

// The connection, the transfer events and the lane pool all know the server by this id.
constexpr const char* kServer = "jumped";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same seed and size give the same bytes, and different seeds keep the files of a test apart.
// Missing parent folders are created.
void writeFile(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = char(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class JumpedLanesTest : public testing::Test {
 protected:
  // Builds from the bottom up: jump host, folders, a client logged in through the jump host, then
  // the executors and the bloc that use it.
  void SetUp() override {
    SshdFixture& target = SshdFixture::shared();
    // The jump host logs each forwarding it serves.
    jump_ = std::make_unique<SshdFixture>(SshdOptions{{"LogLevel DEBUG1"}, ""});
    // The jump host has keys of its own, but connection_ names only the target's key. Adding its
    // public half here lets that one key log in at both servers.
    std::ofstream(jump_->tempDir() + "/authorized_keys", std::ios::app)
        << readFile(target.keyPath(TestKey::ed25519) + ".pub");
    char templ[] = "/tmp/prellix-jumped-lanes-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ));
    scratch_ = templ;
    // The target is shared by the whole program, so the remote folder borrows the unique name
    // mkdtemp gave the scratch folder.
    remote_ = target.makeRemoteDir(fs::path(scratch_).filename().string());
    SshClientOptions sshOptions;
    sshOptions.knownHostsPath = (scratch_ / "known_hosts").string();
    sshOptions.userKnownHostsPath.clear();
    sshOptions.sshConfigPath.clear();
    ssh_ = std::make_shared<SshClientService>(sshOptions);
    sftp_ = std::make_unique<SftpService>(*ssh_);
    connection_ = ServerConnection(kServer, target.host(), target.port(), target.keyUser(), std::nullopt,
                                   SshAuthMethod::privateKey, std::nullopt, target.keyPath(TestKey::ed25519));
    connection_.jumpHosts = jump_->keyUser() + "@127.0.0.1:" + std::to_string(jump_->port());
    test::runTask(ssh_->connect(connection_));
    // The opener holds its own reference to the client, so the client lives as long as the opener
    // does.
    TransferLanePool::Opener opener = [ssh = ssh_](std::string serverId) {
      return ssh->openLane(std::move(serverId));
    };
    SftpTransferExecutors::Options options;
    // This is 4 MiB: large.bin (24 MiB) and big.bin (9 MiB) lie above it, the files of "tree" and
    // small.txt below.
    options.splitThreshold = 4 << 20;
    // A minute of idling keeps lanes open long enough to be counted after the transfers.
    options.lanes.idleClose = std::chrono::milliseconds(60000);
    executors_ = std::make_shared<SftpTransferExecutors>(*sftp_, opener, options);
    bloc_ = std::make_shared<TransferBloc>(
        executors_,
        BackgroundTransferService::create({.busAddress = "unix:path=/nonexistent", .callTimeoutMs = 100}));
  }

  void TearDown() override {
    // bloc_ is null when SetUp stopped early, since TearDown runs after a failed SetUp too.
    if (bloc_) {
      bloc_->close();
      // Gives tasks still suspended some turns of the loop to end before their objects go.
      runMainLoopUntil([] { return false; }, 100);
    }
    // Users go before what they use: the executors refer to *sftp_, which was built on *ssh_.
    bloc_.reset();
    executors_.reset();
    sftp_.reset();
    ssh_.reset();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
    fs::remove_all(remote_, ignored);
  }

  // Runs one transfer to its end. The new task is expected at the end of the list, so the old size
  // is its index: with two tasks listed it is 2. Start no other transfer meanwhile.
  TransferTask transfer(TransferType type, const fs::path& source, const fs::path& target, bool isDirectory) {
    const std::size_t index = bloc_->state().tasks->size();
    bloc_->add(test::transferEvent(type, source.string(), target.string(), isDirectory, kServer));
    pumpUntil(
        [&] { return bloc_->state().tasks->size() > index && bloc_->state().tasks->at(index).isFinished(); },
        120000);
    return bloc_->state().tasks->at(index);
  }

  // Counts the forwardings to the target in the jump host's log. The log only grows, so the number
  // covers all connections since SetUp.
  std::size_t forwardsThroughJumpHost() const {
    return occurrences(jump_->logText(),
                       "target 127.0.0.1 port " + std::to_string(SshdFixture::shared().port()));
  }

  // Not reset in TearDown, so the jump host outlives the client connected through it.
  std::unique_ptr<SshdFixture> jump_;
  fs::path scratch_;
  fs::path remote_;
  ServerConnection connection_;
  std::shared_ptr<SshClientService> ssh_;
  std::unique_ptr<SftpService> sftp_;
  std::shared_ptr<SftpTransferExecutors> executors_;
  std::shared_ptr<TransferBloc> bloc_;
};

TEST_F(JumpedLanesTest, LanesAreChannelsOfTheOneConnectionThroughTheJumpHost) {
  const fs::path local = scratch_ / "local";
  // Large enough for ranges on several lanes and stripes on each.
  writeFile(remote_ / "large.bin", 24u << 20, 1);
  // Each file has its own size and seed, so swapped contents would show: f3 has 100003 bytes from
  // seed 13.
  for (int i = 0; i < 12; ++i) writeFile(remote_ / "tree" / ("f" + std::to_string(i)), 100000 + i, 10 + i);
  writeFile(local / "up" / "big.bin", 9u << 20, 2);
  writeFile(local / "up" / "small.txt", 300, 3);

  struct Case {
    const char* name;
    TransferType type;
    fs::path source;
    fs::path target;
    bool isDirectory;
  };
  const Case cases[] = {
      {"large download", TransferType::sftpToLocal, remote_ / "large.bin", local / "large.bin", false},
      {"folder download", TransferType::sftpToLocal, remote_ / "tree", local / "tree", true},
      {"folder upload", TransferType::localToSftp, local / "up", remote_ / "up", true},
  };
  // The cases share one connection, so the count after the loop covers all three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferTask task = transfer(c.type, c.source, c.target, c.isDirectory);
    ASSERT_EQ(task.status, TransferStatus::success) << task.errorMessage.value_or("");
    if (c.isDirectory) {
      // One level is enough, as neither source folder has subfolders.
      for (const auto& entry : fs::directory_iterator(c.source))
        EXPECT_EQ(readFile(c.target / entry.path().filename()), readFile(entry.path())) << entry.path();
    } else {
      EXPECT_EQ(readFile(c.target), readFile(c.source));
    }
  }
  // Without open lanes the count below would prove nothing.
  EXPECT_GT(executors_->lanePool()->openLanes(kServer), 0u);
  EXPECT_EQ(forwardsThroughJumpHost(), 1u) << "no lane logged in through the jump host again";

  // After a reconnect the lanes of the closed connection are not lent again:
  // new ones open on the new connection.
  ssh_->disconnect(kServer);
  test::runTask(ssh_->connect(connection_));
  // The large file again, since its size is above the split threshold.
  const TransferTask again =
      transfer(TransferType::sftpToLocal, remote_ / "large.bin", local / "again.bin", false);
  ASSERT_EQ(again.status, TransferStatus::success) << again.errorMessage.value_or("");
  EXPECT_EQ(readFile(local / "again.bin"), readFile(remote_ / "large.bin"));
  EXPECT_GT(executors_->lanePool()->openLanes(kServer), 0u);
  // One forwarding for each of the two connects, and none for the lanes.
  EXPECT_EQ(forwardsThroughJumpHost(), 2u);
}

}  // namespace
}  // namespace prellix
