// Each kind of SSH failure where the real server produces it, and the
// decisions that follow the kind whatever the text says.
#include <filesystem>
#include <functional>

#include "ssh/sftp_client.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

const char* nameOf(SshErrorKind kind) {
  switch (kind) {
    case SshErrorKind::connect:
      return "connect";
    case SshErrorKind::authentication:
      return "authentication";
    case SshErrorKind::hostKey:
      return "hostKey";
    case SshErrorKind::protocol:
      return "protocol";
    case SshErrorKind::serverStatus:
      return "serverStatus";
    case SshErrorKind::cancelled:
      return "cancelled";
  }
  return "?";
}

struct KindCase;

class SshErrorKindTest : public SshTestBase {
 protected:
  void SetUp() override {
    SshTestBase::SetUp();
    dir_ = sshd().makeRemoteDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    SshTestBase::TearDown();
  }

  std::shared_ptr<SftpClient> client() {
    if (!pool().hasSession("srv")) connectWithKey("srv");
    return runTask(pool().getSftpClient("srv"));
  }

  static std::vector<KindCase> cases();
  std::string dir_;
};

// A reader to its end: a refusal of the open or a cancel shows on the way.
Task<void> readToEnd(RemoteReader reader) {
  for (;;) {
    auto next = reader.next();
    if (!co_await std::move(next)) break;
  }
}

struct KindCase {
  const char* name;
  std::function<std::exception_ptr(SshErrorKindTest&)> provoke;
  SshErrorKind kind;
  // For serverStatus: the SFTP status code and the path the error names.
  std::uint32_t statusCode = 0;
  std::function<std::string(SshErrorKindTest&)> path = {};
  bool needsAccounts = false;
};

std::vector<KindCase> SshErrorKindTest::cases() {
  using T = SshErrorKindTest;
  auto missing = [](T& t) { return t.dir_ + "/missing"; };
  return {
      {.name = "UnreachablePort",
       .provoke =
           [](T& t) {
             ServerConnection connection = keyConnection("t", TestKey::ed25519);
             connection.port = 1;
             return t.failureOf(t.pool().connect(connection));
           },
       .kind = SshErrorKind::connect},
      {.name = "WrongPassword",
       .provoke =
           [](T& t) {
             return t.failureOf(t.pool().connect(passwordConnection("t", std::string("not-the-password"))));
           },
       .kind = SshErrorKind::authentication,
       .needsAccounts = true},
      {.name = "WrongKeyPassphrase",
       .provoke =
           [](T& t) {
             return t.failureOf(
                 t.pool().connect(keyConnection("t", TestKey::ed25519Encrypted, std::string("wrong"))));
           },
       .kind = SshErrorKind::authentication},
      {.name = "ChangedHostKey",
       .provoke =
           [](T& t) {
             // Some other server's key recorded for this one, in a file of its own.
             const std::string other = readLocal(sshd().keyPath(TestKey::ed25519) + ".pub");
             SshClientOptions options = t.options();
             options.knownHostsPath = t.scratch_ + "/changed_known_hosts";
             writeLocal(options.knownHostsPath, "[127.0.0.1]:" + std::to_string(sshd().port()) + " " +
                                                    other.substr(0, other.rfind(' ')) + "\n");
             SshClientService changed(options);
             return t.failureOf(changed.connect(keyConnection("t", TestKey::ed25519)));
           },
       .kind = SshErrorKind::hostKey},
      {.name = "MissingFileStat",
       .provoke = [](T& t) { return t.failureOf(t.client()->stat(t.dir_ + "/missing")); },
       .kind = SshErrorKind::serverStatus,
       .statusCode = 2,
       .path = missing},
      {.name = "MissingFolderListing",
       .provoke = [](T& t) { return t.failureOf(t.client()->readDirectory(t.dir_ + "/missing")); },
       .kind = SshErrorKind::serverStatus,
       .statusCode = 2,
       .path = missing},
      {.name = "MissingFileRead",
       .provoke = [](T& t) { return t.failureOf(readToEnd(t.client()->openReader(t.dir_ + "/missing"))); },
       .kind = SshErrorKind::serverStatus,
       .statusCode = 2,
       .path = missing},
      {.name = "CancelledRead",
       .provoke =
           [](T& t) {
             writeLocal(t.dir_ + "/file", std::string(1 << 20, 'x'));
             ReadOptions options;
             options.cancellation.cancel();
             return t.failureOf(readToEnd(t.client()->openReader(t.dir_ + "/file", options)));
           },
       .kind = SshErrorKind::cancelled},
      {.name = "ServerGoneAway",
       .provoke =
           [](T& t) {
             SshdFixture dying;
             SshClientService own(t.options());
             runTask(own.connect(keyConnection("gone", TestKey::ed25519, std::nullopt, dying)));
             auto sftp = runTask(own.getSftpClient("gone"));
             dying.kill();
             return t.failureOf(sftp->stat(dying.tempDir()));
           },
       .kind = SshErrorKind::protocol},
  };
}

TEST_F(SshErrorKindTest, EachFailureCarriesItsKind) {
  for (const KindCase& c : cases()) {
    SCOPED_TRACE(c.name);
    if (c.needsAccounts && !SshdFixture::hasAccounts()) continue;
    const std::exception_ptr error = c.provoke(*this);
    ASSERT_TRUE(error) << "no failure";
    try {
      std::rethrow_exception(error);
    } catch (const SshError& e) {
      EXPECT_STREQ(nameOf(e.kind()), nameOf(c.kind)) << e.what();
      EXPECT_EQ(e.statusCode(), c.statusCode) << e.what();
      EXPECT_EQ(e.path(), c.path ? c.path(*this) : "") << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an SshError: " << e.what();
    }
  }
}

// The texts stay the library's own or our sentence, so a text cannot tell
// a refusal from a dead connection; the kind does.
TEST(SshErrorDecisions, OnlyASshFailureOtherThanARefusalOrACancelBreaksAConnection) {
  struct DecisionCase {
    const char* name;
    std::exception_ptr error;
    bool broken;
  };
  const std::vector<DecisionCase> cases = {
      {"RefusalWithTheServersOwnText",
       std::make_exception_ptr(SshError::serverStatus(2, "/x", "No such file")), false},
      {"DeadConnectionWhoseTextLooksLikeARefusal",
       std::make_exception_ptr(SshError(SshErrorKind::protocol, "SFTP server: gone")), true},
      {"Cancel", std::make_exception_ptr(OperationCancelled()), false},
      {"DeclinedSignIn",
       std::make_exception_ptr(SshError(SshErrorKind::cancelled, "Exception: Sign-in was cancelled")), false},
      {"Connect", std::make_exception_ptr(SshError(SshErrorKind::connect, "Connection refused")), true},
      {"HostKey", std::make_exception_ptr(SshError(SshErrorKind::hostKey, "Exception: The host key")), true},
      {"OursNotSsh", std::make_exception_ptr(GeneralError("The server reported no size")), false},
      {"Nothing", nullptr, false},
  };
  for (const DecisionCase& c : cases) {
    EXPECT_EQ(mayHaveBrokenConnection(c.error), c.broken) << c.name;
  }
}

}  // namespace
}  // namespace prellix::test
