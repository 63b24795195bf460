// Logging in: the key forms we accept and refuse, passwords, trust on first
// use of host keys, time limits, and what a failed login leaves behind.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ssh/scripted_prompter.h"
#include "ssh/silent_listener.h"
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

class SshLoginTest : public SshTestBase {};

struct KeyCase {
  const char* name;
  TestKey key;
  std::optional<std::string> passphrase;
  const char* expectedError;  // nullptr: the login succeeds
};

class SshKeyMatrixTest : public SshLoginTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SshKeyMatrixTest, LogsInOrFailsWithAClearError) {
  const KeyCase& c = GetParam();
  const std::string error = errorOf(pool().connect(keyConnection("srv", c.key, c.passphrase)));
  if (!c.expectedError) {
    EXPECT_EQ(error, "(no error)");
    EXPECT_TRUE(pool().hasSession("srv"));
  } else {
    EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
    EXPECT_FALSE(pool().hasSession("srv"));
  }
}

const std::string rightPassphrase = SshdFixture::keyPassphrase();

INSTANTIATE_TEST_SUITE_P(
    Keys, SshKeyMatrixTest,
    ::testing::Values(KeyCase{"OpensshEd25519", TestKey::ed25519, std::nullopt, nullptr},
                      KeyCase{"OpensshEcdsa", TestKey::ecdsa, std::nullopt, nullptr},
                      KeyCase{"OpensshRsa", TestKey::rsaOpenssh, std::nullopt, nullptr},
                      KeyCase{"PemRsa", TestKey::rsaPem, std::nullopt, nullptr},
                      KeyCase{"PassphraseIgnoredForPlainKey", TestKey::ed25519, std::string("unused"),
                              nullptr},
                      KeyCase{"EncryptedEd25519", TestKey::ed25519Encrypted, rightPassphrase, nullptr},
                      KeyCase{"EncryptedPemRsa", TestKey::rsaPemEncrypted, rightPassphrase, nullptr},
                      KeyCase{"EncryptedEd25519WrongPassphrase", TestKey::ed25519Encrypted,
                              std::string("wrong"), "Could not decrypt the private key: wrong passphrase"},
                      KeyCase{"EncryptedPemRsaWrongPassphrase", TestKey::rsaPemEncrypted,
                              std::string("wrong"), "Could not decrypt the private key: wrong passphrase"},
                      KeyCase{"EncryptedWithoutPassphrase", TestKey::ed25519Encrypted, std::nullopt,
                              "The private key is encrypted: a passphrase is needed"},
                      KeyCase{"EncryptedWithEmptyPassphrase", TestKey::rsaPemEncrypted, std::string(""),
                              "The private key is encrypted: a passphrase is needed"},
                      KeyCase{"Pkcs8Refused", TestKey::rsaPkcs8, std::nullopt,
                              "Exception: PKCS#8 private keys (\"BEGIN PRIVATE KEY\") are not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SshLoginTest, KeyTextsOfOtherFormsAreRefused) {
  struct TextCase {
    std::string text;
    std::string expected;
  };
  const std::vector<TextCase> cases = {
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n",
       "Exception: PKCS#8 private keys (\"BEGIN ENCRYPTED PRIVATE KEY\") are not supported"},
      {"-----BEGIN EC PRIVATE KEY-----\nMHcC\n-----END EC PRIVATE KEY-----\n",
       "Exception: Unsupported private key format (\"BEGIN EC PRIVATE KEY\")"},
      {"just some text that mentions PRIVATE KEY",
       "Could not read the private key: no private key block found"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n",
       "Could not read the private key: the \"BEGIN OPENSSH PRIVATE KEY\" block has no end"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
       "Could not read the private key: the key data is damaged"},
  };
  for (const TextCase& c : cases) {
    const std::string error =
        errorOf(pool().testLogin(keyConnection("t", TestKey::ed25519), c.text, SshTimeouts{}));
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "for " << c.text << "\ngot: " << error;
  }
}

TEST_F(SshLoginTest, TestLoginUsesTheGivenKeyTextAndKeepsNothing) {
  ServerConnection connection = keyConnection("t", TestKey::ed25519Encrypted, rightPassphrase);
  connection.privateKeyPath = "/nonexistent/key";
  runTask(pool().testLogin(connection, readLocal(sshd().keyPath(TestKey::ed25519Encrypted)), SshTimeouts{}));
  EXPECT_FALSE(pool().hasSession("t"));
}

TEST_F(SshLoginTest, MissingOrEmptyKeyFileIsAStateError) {
  const std::string empty = scratch_ + "/empty_key";
  writeLocal(empty, "");
  for (const std::string& path : {std::string("/nonexistent/id_ed25519"), empty}) {
    ServerConnection connection = keyConnection("srv", TestKey::ed25519);
    connection.privateKeyPath = path;
    EXPECT_EQ(errorOf(pool().connect(connection)),
              "Bad state: Private key file is missing or empty at " + path);
    EXPECT_FALSE(pool().hasSession("srv"));
  }
}

TEST_F(SshLoginTest, PasswordLogin) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "password accounts need root";
  struct PasswordCase {
    std::optional<std::string> password;
    bool succeeds;
  };
  const std::vector<PasswordCase> cases = {
      {SshdFixture::password(), true}, {std::string("not-the-password"), false}, {std::nullopt, false}};
  int n = 0;
  for (const PasswordCase& c : cases) {
    const std::string id = "pw" + std::to_string(n++);
    const std::string error = errorOf(pool().connect(passwordConnection(id, c.password)));
    if (c.succeeds) {
      EXPECT_EQ(error, "(no error)");
    } else {
      // The library's own text, which names what the server would accept.
      EXPECT_NE(error.find("Access denied"), std::string::npos) << error;
    }
    EXPECT_EQ(pool().hasSession(id), c.succeeds);
  }
}

// A server that takes passwords only, and a record whose password is empty:
// the password is asked for in a round of its own, as ssh asks, and what the
// user confirms is sent, even an empty text.
TEST_F(SshLoginTest, AnEmptyPasswordIsAskedFor) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "password accounts need root";
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> typed;
    const char* error;  // nullptr: the login succeeds
  };
  const Case cases[] = {
      {"the password typed", std::vector<std::string>{SshdFixture::password()}, nullptr},
      // Sent and refused by the server, not given up before asking it.
      {"an empty answer confirmed", std::vector<std::string>{""}, "Access denied"},
      {"cancelled", std::nullopt, "was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prompter = std::make_shared<ScriptedPrompter>();
    prompter->trustHostKeys = true;
    prompter->answers = {c.typed};
    SshClientOptions asking = options();
    asking.prompter = prompter;
    SshClientService pool(asking);
    const std::string error = errorOf(pool.connect(passwordConnection("pw", std::string())));
    if (!c.error) {
      EXPECT_EQ(error, "(no error)");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    ASSERT_EQ(prompter->rounds.size(), 1u);
    ASSERT_EQ(prompter->rounds[0].prompts.size(), 1u);
    EXPECT_EQ(prompter->rounds[0].prompts[0].text, "Password for " + SshdFixture::passwordUser() +
                                                       "@127.0.0.1:" + std::to_string(sshd().port()) + ": ");
    EXPECT_FALSE(prompter->rounds[0].prompts[0].echo);
  }
}

TEST_F(SshLoginTest, ConnectForAConnectedIdTouchesNothing) {
  connectWithKey("srv");
  ServerConnection unreachable = keyConnection("srv", TestKey::ed25519);
  unreachable.port = 1;
  unreachable.privateKeyPath = "/nonexistent";
  runTask(pool().connect(unreachable));
  EXPECT_TRUE(pool().hasSession("srv"));
}

TEST_F(SshLoginTest, ConcurrentConnectsOfOneIdShareTheFirstAttempt) {
  ServerConnection unreachable = keyConnection("srv", TestKey::ed25519);
  unreachable.port = 1;
  int done = 0;
  std::string errors;
  auto onError = [&](std::exception_ptr e) { errors += errorText(e), ++done; };
  spawn(
      [](SshClientService* pool, ServerConnection c, int* d) -> Task<void> {
        co_await pool->connect(c);
        ++*d;
      }(&pool(), keyConnection("srv", TestKey::ed25519), &done),
      onError);
  // Joins the attempt above instead of trying the unreachable port.
  spawn(
      [](SshClientService* pool, ServerConnection c, int* d) -> Task<void> {
        co_await pool->connect(c);
        ++*d;
      }(&pool(), unreachable, &done),
      onError);
  pumpUntil([&] { return done == 2; });
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(pool().hasSession("srv"));
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::string describeDescriptors() {
  std::string text;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    text += entry.path().filename().string() + "->" + fs::read_symlink(entry.path(), ignored).string() + " ";
  }
  return text;
}

TEST_F(SshLoginTest, FailedLoginsCloseTheirSockets) {
  connectWithKey("warm");  // library start-up allocations out of the way
  const int before = openDescriptors();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(errorOf(pool().connect(keyConnection("bad", TestKey::ed25519Encrypted, std::string("wrong")))),
              "(no error)");
    ServerConnection wrongUser = keyConnection("bad", TestKey::ed25519);
    wrongUser.username = "nosuchuser";
    EXPECT_NE(errorOf(pool().connect(wrongUser)), "(no error)");
  }
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; }, 5000));
  EXPECT_FALSE(pool().hasSession("bad"));
}

TEST_F(SshLoginTest, DisconnectClosesTheSocket) {
  const int before = openDescriptors();
  connectWithKey("srv");
  runTask(pool().runCommand("srv", "true"));
  pool().disconnect("srv");
  pool().disconnect("srv");  // no session: no error
  pool().disconnectAll();
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; }, 5000));
  EXPECT_LE(openDescriptors(), before) << describeDescriptors();
  EXPECT_EQ(errorOf(pool().runCommand("srv", "true")), "Bad state: No SSH session for server srv");
}

TEST_F(SshLoginTest, IdleSessionsSendKeepalivesAndStayUsable) {
  SshClientOptions quick = options();
  quick.timeouts.keepaliveInterval = std::chrono::seconds(1);
  quick.timeouts.deadPeerTimeout = std::chrono::seconds(4);
  SshClientService keptAlive(quick);
  runTask(keptAlive.connect(keyConnection("srv", TestKey::ed25519)));
  runTask(keptAlive.getSftpClient("srv"));
  // Idle long enough for a few keepalives to go out between the operations.
  for (int round = 0; round < 3; ++round) {
    runMainLoopUntil([] { return false; }, 1200);
    EXPECT_EQ(runTask(keptAlive.runCommand("srv", "echo still-here")), "still-here\n");
  }
}

// --- host keys -------------------------------------------------------------

std::string hostLabel() {
  return "127.0.0.1:" + std::to_string(SshdFixture::shared().port());
}

TEST_F(SshLoginTest, FirstUseRecordsTheHostKeyInOurOwnFileOnly) {
  const std::string userKnownHosts = std::string(g_get_home_dir()) + "/.ssh/known_hosts";
  const bool userFileExisted = fs::exists(userKnownHosts);
  const std::string userFileBefore = userFileExisted ? readLocal(userKnownHosts) : "";

  connectWithKey("srv");
  const std::string recorded = readLocal(knownHostsPath());
  EXPECT_NE(recorded.find("[127.0.0.1]:" + std::to_string(sshd().port()) + " "), std::string::npos)
      << recorded;
  EXPECT_NE(recorded.find(sshd().knownHostsLine()), std::string::npos) << recorded;

  EXPECT_EQ(fs::exists(userKnownHosts), userFileExisted);
  if (userFileExisted) {
    EXPECT_EQ(readLocal(userKnownHosts), userFileBefore);
  }

  // A second pool reading the same file accepts the recorded key and adds nothing.
  SshClientService other(options());
  runTask(other.connect(keyConnection("srv", TestKey::ed25519)));
  EXPECT_EQ(readLocal(knownHostsPath()), recorded);
}

TEST_F(SshLoginTest, ChangedOrUnrecordedKeyTypeIsRefused) {
  // Some other server's ed25519 key, and an RSA key: this server has none.
  const std::string otherEd25519 = readLocal(sshd().keyPath(TestKey::ed25519) + ".pub");
  const std::string someRsa = readLocal(sshd().keyPath(TestKey::rsaOpenssh) + ".pub");
  const std::string hostKey = "[127.0.0.1]:" + std::to_string(sshd().port()) + " ";
  for (const std::string& recordedKey : {otherEd25519, someRsa}) {
    fs::create_directories(scratch_ + "/data");
    writeLocal(knownHostsPath(), hostKey + recordedKey.substr(0, recordedKey.rfind(' ')) + "\n");
    SshClientService fresh(options());
    const std::string error = errorOf(fresh.connect(keyConnection("srv", TestKey::ed25519)));
    EXPECT_EQ(error.rfind("Exception: The host key of " + hostLabel() + " has changed", 0), 0u) << error;
    EXPECT_FALSE(fresh.hasSession("srv"));
  }
}

TEST_F(SshLoginTest, HostKeyOfAnotherPortDoesNotCount) {
  fs::create_directories(scratch_ + "/data");
  const std::string other = readLocal(sshd().keyPath(TestKey::ed25519) + ".pub");
  writeLocal(knownHostsPath(), "[127.0.0.1]:1 " + other.substr(0, other.rfind(' ')) + "\n");
  connectWithKey("srv");
  EXPECT_NE(readLocal(knownHostsPath()).find(sshd().knownHostsLine()), std::string::npos);
}

// --- time limits ---------------------------------------------------------

TEST_F(SshLoginTest, ServerThatNeverAnswersTheLoginTimesOut) {
  SilentListener silent(16);
  ServerConnection connection = keyConnection("t", TestKey::ed25519);
  connection.port = silent.port();
  SshTimeouts timeouts;
  timeouts.tcpConnect = std::chrono::milliseconds(1000);
  timeouts.authentication = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();
  const std::string error = errorOf(pool().testLogin(connection, std::nullopt, timeouts));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error,
            "Exception: Login to 127.0.0.1:" + std::to_string(silent.port()) + " timed out after 1 seconds");
  EXPECT_LT(took, std::chrono::seconds(25)) << "no hang";
}

TEST_F(SshLoginTest, ConnectionThatGetsNoAnswerTimesOut) {
  SilentListener full(0);
  full.fill();
  ServerConnection connection = keyConnection("t", TestKey::ed25519);
  connection.port = full.port();
  SshTimeouts timeouts;
  timeouts.tcpConnect = std::chrono::milliseconds(1000);
  timeouts.authentication = std::chrono::milliseconds(1000);
  const std::string error = errorOf(pool().testLogin(connection, std::nullopt, timeouts));
  // Depending on the kernel the full queue drops the handshake (a TCP time-out)
  // or completes it and never answers (a login time-out); both must end.
  EXPECT_TRUE(error.find("timed out after 1 seconds") != std::string::npos) << error;
}

TEST_F(SshLoginTest, RefusedPortFailsWithTheSocketError) {
  ServerConnection connection = keyConnection("t", TestKey::ed25519);
  connection.port = 1;
  // The library's own text.
  EXPECT_EQ(errorOf(pool().connect(connection)), "Connection refused");
  EXPECT_FALSE(pool().hasSession("t"));
}

}  // namespace
}  // namespace prellix::test
