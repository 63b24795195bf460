// A server that dies under a running operation: the operation fails with the
// library's error instead of hanging, later operations fail the same way, and
// a reconnect brings the server back.
#include <chrono>
#include <filesystem>

#include "ssh/sftp_service.h"
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

class SshFaultTest : public SshTestBase {
 protected:
  void SetUp() override {
    SshTestBase::SetUp();
    server_ = std::make_unique<SshdFixture>();
    sftp_ = std::make_unique<SftpService>(pool());
    dir_ = server_->makeRemoteDir("faults");
    runTask(pool().connect(connection()));
  }
  void TearDown() override {
    sftp_.reset();
    SshTestBase::TearDown();
    server_.reset();
  }
  ServerConnection connection() { return keyConnection("dying", TestKey::ed25519, std::nullopt, *server_); }

  // Fails the test instead of hanging when the error does not come in time.
  template <class T>
  std::string promptError(Task<T> task) {
    const auto start = std::chrono::steady_clock::now();
    const std::string error = errorOf(std::move(task), 60000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_NE(error, "(no error)");
    EXPECT_NE(error, "task timed out");
    EXPECT_FALSE(error.empty());
    return error;
  }

  void expectServerBackAfterReconnect() {
    server_->start();
    pool().disconnect("dying");
    runTask(pool().connect(connection()));
    EXPECT_NO_THROW(runTask(sftp_->listDirectory("dying", dir_)));
    EXPECT_EQ(runTask(pool().runCommand("dying", "echo back")), "back\n");
  }

  std::unique_ptr<SshdFixture> server_;
  std::unique_ptr<SftpService> sftp_;
  std::string dir_;
};

TEST_F(SshFaultTest, ServerKilledMidReadFailsTheRead) {
  writeLocal(dir_ + "/big", std::string(64 << 20, 'x'));
  RemoteReader reader = sftp_->openRead("dying", dir_ + "/big");
  ASSERT_TRUE(runTask(reader.next()));
  server_->kill();
  // Replies already on their way may still arrive; then the read fails.
  std::string error;
  for (int chunk = 0; chunk < 1000 && error.empty(); ++chunk) {
    try {
      if (!runTask(reader.next(), 20000)) break;
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  EXPECT_NE(error, "");
  EXPECT_NE(error, "task timed out");
  EXPECT_FALSE(runTask(reader.next()));

  // Everything else on that session fails cleanly until it is reconnected.
  promptError(sftp_->listDirectory("dying", dir_));
  promptError(sftp_->stat("dying", dir_));
  promptError(pool().runCommand("dying", "true"));
  RemoteReader another = sftp_->openRead("dying", dir_ + "/big");
  promptError(another.next());
  EXPECT_TRUE(pool().hasSession("dying"));  // until disconnected
  expectServerBackAfterReconnect();
}

TEST_F(SshFaultTest, ServerKilledUnderACommandOrAWrite) {
  std::string commandError;
  bool commandDone = false;
  // The command says when it runs: the account's shell start-up is over, and
  // the kill lands under the command itself.
  const std::string started = dir_ + "/started";
  spawn(
      [](SshClientService* pool, bool* done, std::string started) -> Task<void> {
        co_await pool->runCommand("dying", "touch '" + started + "' && sleep 60");
        *done = true;
      }(&pool(), &commandDone, started),
      [&](std::exception_ptr e) { commandError = errorText(e), commandDone = true; });
  RemoteWriter writer = runTask(sftp_->openWrite("dying", dir_ + "/out"));
  runTask(writer.write(Bytes(100000, 7), 0));
  pumpUntil([&] { return std::filesystem::exists(started); }, 20000);
  server_->kill();
  pumpUntil([&] { return commandDone; }, 20000);
  EXPECT_NE(commandError, "");
  promptError(writer.write(Bytes(100000, 8), 100000));
  expectServerBackAfterReconnect();
}

TEST_F(SshFaultTest, ServerKilledWhileIdle) {
  runTask(pool().getSftpClient("dying"));
  server_->kill();
  promptError(sftp_->listDirectory("dying", dir_));
  promptError(sftp_->openWrite("dying", dir_ + "/x"));
  promptError(sftp_->removeDirectory("dying", dir_));
  promptError(pool().runCommand("dying", "true"));
  // A connect for an id that has a session does not look at the server.
  runTask(pool().connect(connection()));
  expectServerBackAfterReconnect();
}

}  // namespace
}  // namespace prellix::test
