// A server that misbehaves on purpose (tests/support/hostile_sftp_server.py
// behind a real sshd): what it sends is never kept without limit, a wait for
// it can always be cancelled, and a server that stops answering is noticed.
#include <chrono>
#include <fstream>
#include <string>

#include "async/cancellation.h"
#include "async/errors.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_test_env.h"
#include "support/hostile_sftp_fixture.h"

namespace prellix::test {
namespace {

using Clock = std::chrono::steady_clock;

// Resident memory of this process, in bytes.
std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

class HostileServerTest : public SshTestBase {
 protected:
  void start(const std::string& mode, SshClientOptions options) {
    server_ = std::make_unique<HostileSftpFixture>(mode);
    pool_ = std::make_unique<SshClientService>(std::move(options));
    sftp_ = std::make_unique<SftpService>(*pool_);
    dir_ = server_->sshd().makeRemoteDir("hostile");
  }
  void start(const std::string& mode) { start(mode, options()); }
  void TearDown() override {
    sftp_.reset();
    SshTestBase::TearDown();
    server_.reset();
  }
  ServerConnection connection() {
    return keyConnection("hostile", TestKey::ed25519, std::nullopt, server_->sshd());
  }
  void connect() { runTask(pool_->connect(connection())); }

  std::unique_ptr<HostileSftpFixture> server_;
  std::unique_ptr<SftpService> sftp_;
  std::string dir_;
};

TEST_F(HostileServerTest, RepliesToRequestsNeverSentFailTheReadAtOnce) {
  start("unsolicited");
  connect();
  writeLocal(dir_ + "/file", std::string(1 << 20, 'x'));
  const std::size_t before = residentBytes();
  RemoteReader reader = sftp_->openRead("hostile", dir_ + "/file");
  const std::exception_ptr failure = failureOf(reader.next(), 60000);
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const SshError& error) {
    EXPECT_EQ(error.kind(), SshErrorKind::protocol);
    EXPECT_STREQ(error.what(), "The server answered a request that was never sent");
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  // The flood is refused at its first reply, not stored.
  EXPECT_LT(residentBytes(), before + (64u << 20));

  // A listing, which reads its replies the same way, fails the same way, and
  // the session's other requests still work.
  EXPECT_EQ(errorOf(sftp_->listDirectory("hostile", dir_), 60000),
            "The server answered a request that was never sent");
  EXPECT_EQ(runTask(sftp_->stat("hostile", dir_ + "/file")).size, std::uint64_t(1 << 20));
}

}  // namespace
}  // namespace prellix::test
