// A server that misbehaves on purpose (tests/support/hostile_sftp_server.py
// behind a real sshd): what it sends is never kept without limit, a wait for
// it can always be cancelled, and a server that stops answering is noticed.
#include <chrono>
#include <fstream>
#include <string>

#include "async/cancellation.h"
#include "async/errors.h"
#include "ssh/sftp_client.h"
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

// A task left running while the test does something else.
struct Running {
  bool done = false;
  std::exception_ptr error;
};

template <class T>
std::shared_ptr<Running> startTask(Task<T> task) {
  auto running = std::make_shared<Running>();
  spawn(
      [](Task<T> t, std::shared_ptr<Running> r) -> Task<void> {
        co_await std::move(t);
        r->done = true;
      }(std::move(task), running),
      [running](std::exception_ptr error) {
        running->error = error;
        running->done = true;
      });
  return running;
}

bool isCancelled(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const OperationCancelled&) {
    return true;
  } catch (...) {
  }
  return false;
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

// A reading and a writing transfer, each cancelled while the server trickles
// its answer a byte per second.
TEST_F(HostileServerTest, CancelFreesTheSessionFromATricklingTransfer) {
  start("trickle");
  connect();
  writeLocal(dir_ + "/slow", std::string(256 << 10, 's'));
  struct Case {
    const char* what;
    const char* request;
    std::function<Task<void>(CancellationToken)> transfer;
  };
  SftpService* sftp = sftp_.get();
  const std::string path = dir_ + "/slow";
  const std::vector<Case> cases = {
      {"download", "READ",
       [sftp, path](CancellationToken token) -> Task<void> {
         RemoteReader reader = sftp->openRead("hostile", path, ReadOptions{.cancellation = token});
         auto chunk = reader.next();
         co_await std::move(chunk);
       }},
      {"upload", "WRITE",
       [sftp, path](CancellationToken token) -> Task<void> {
         auto opening = sftp->client("hostile");
         auto client = co_await std::move(opening);
         auto writing = client->openWriter(path + "-up", WriteMode::truncate, token);
         RemoteWriter writer = co_await std::move(writing);
         // More than the window holds, so that the writer waits for answers.
         for (int block = 0; block < 64; ++block) {
           auto written = writer.write(Bytes(64 << 10, 'u'), std::uint64_t(block) << 16);
           co_await std::move(written);
         }
       }},
  };
  for (const Case& transfer : cases) {
    SCOPED_TRACE(transfer.what);
    CancellationSource cancel;
    auto running = startTask(transfer.transfer(cancel.token()));
    // The server has begun to trickle its first answer.
    pumpUntil([&] { return server_->requests(transfer.request) > 0; }, 30000);
    cancel.cancel();
    pumpUntil([&] { return running->done; }, 30000);
    EXPECT_TRUE(isCancelled(running->error));

    // The session's thread is free: a listing asked now is answered, long
    // before the trickle would end.
    const auto listing = runTask(sftp_->listDirectory("hostile", dir_), 30000);
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing[0].name, "slow");
  }
}

TEST_F(HostileServerTest, ListingThatNeverEndsStopsAtItsCapWithTheEntriesKept) {
  start("endless");
  connect();
  struct Case {
    ListingLimits limits;
    std::size_t kept;
  };
  // By count, and by memory (an entry here takes well over 100 bytes).
  for (const Case& cap : {Case{{.entries = 1000}, 1000}, Case{{.bytes = 100 * 1000}, 0}}) {
    std::exception_ptr failure = failureOf(sftp_->listDirectory("hostile", dir_, {}, cap.limits), 60000);
    try {
      std::rethrow_exception(failure);
    } catch (const ListingCapped& capped) {
      if (cap.kept) {
        EXPECT_EQ(capped.entries().size(), cap.kept);
      } else {
        EXPECT_GT(capped.entries().size(), 0u);
        EXPECT_LT(capped.entries().size(), 1000u);
      }
      // The entries received first, in the listing's order.
      EXPECT_LT(capped.entries().front().name, capped.entries().back().name);
      EXPECT_EQ(std::string(capped.what()),
                "This folder has more entries than can be listed: only the first " +
                    std::to_string(capped.entries().size()) + " are shown");
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

TEST_F(HostileServerTest, ListingThatNeverEndsCanBeCancelled) {
  start("endless");
  connect();
  CancellationSource cancel;
  auto listing = startTask(sftp_->listDirectory("hostile", dir_, cancel.token()));
  pumpUntil([&] { return server_->requests("READDIR") > 100; }, 30000);
  EXPECT_FALSE(listing->done);
  cancel.cancel();
  pumpUntil([&] { return listing->done; }, 30000);
  EXPECT_TRUE(isCancelled(listing->error));
  // The session serves the next request.
  EXPECT_NO_THROW(runTask(sftp_->stat("hostile", dir_)));
}

SshClientOptions withShortKeepalives(SshClientOptions options) {
  options.timeouts.keepaliveInterval = std::chrono::seconds(1);
  options.timeouts.deadPeerTimeout = std::chrono::seconds(3);
  return options;
}

// Stopped while it answers a request: its kernel still acknowledges every
// byte. Once while a listing waits in our own reply reader, once while a
// stat waits inside the library.
TEST_F(HostileServerTest, FrozenServerIsNoticedWithinTheDeadPeerLimit) {
  struct Case {
    const char* what;
    std::function<Task<void>(SftpService*, std::string)> request;
  };
  const std::vector<Case> cases = {
      {"listing",
       [](SftpService* sftp, std::string dir) -> Task<void> {
         auto listing = sftp->listDirectory("hostile", dir);
         co_await std::move(listing);
       }},
      {"stat",
       [](SftpService* sftp, std::string dir) -> Task<void> {
         auto stat = sftp->stat("hostile", dir);
         co_await std::move(stat);
       }},
  };
  for (const Case& frozen : cases) {
    SCOPED_TRACE(frozen.what);
    start("freeze", withShortKeepalives(options()));
    connect();
    const auto begun = Clock::now();
    const std::string expected = "The server stopped answering: nothing came from it for 3 seconds";
    EXPECT_EQ(errorOf(frozen.request(sftp_.get(), dir_), 60000), expected);
    EXPECT_EQ(server_->requests("FROZEN"), 1);
    // A generous bound: the limit is 3 seconds.
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(20));
    // Later requests fail the same way at once, instead of waiting again.
    EXPECT_EQ(errorOf(sftp_->stat("hostile", dir_), 5000), expected);
    sftp_.reset();
    pool_.reset();
    server_.reset();
  }
}

TEST_F(HostileServerTest, AnsweringServerOutlivesTheDeadPeerLimitWhileIdle) {
  start("normal", withShortKeepalives(options()));
  connect();
  runTask(sftp_->stat("hostile", dir_));
  // Idle well past the limit: the keepalives' answers keep it alive.
  const auto idleUntil = Clock::now() + std::chrono::seconds(7);
  pumpUntil([&] { return Clock::now() >= idleUntil; }, 20000);
  writeLocal(dir_ + "/still-here", "x");
  EXPECT_EQ(runTask(sftp_->listDirectory("hostile", dir_)).size(), 1u);
}

TEST_F(HostileServerTest, SftpThatNeverStartsFailsWithinTheConnectLimit) {
  SshClientOptions shortConnect = options();
  shortConnect.timeouts.tcpConnect = std::chrono::seconds(2);
  start("noinit", shortConnect);
  connect();
  const std::string expected = "The server's SFTP service did not start within 2 seconds";
  EXPECT_EQ(errorOf(sftp_->stat("hostile", dir_), 60000), expected);
  EXPECT_EQ(server_->requests("INIT"), 1);
  // The session's thread is free again: the next request fails at once.
  EXPECT_EQ(errorOf(sftp_->stat("hostile", dir_), 5000), expected);
}

}  // namespace
}  // namespace prellix::test
