// Logins through jump hosts, built natively in OpenSSH's order, against
// three real sshd instances on loopback, each with its own configuration.

#include <glib.h>

#include <memory>

#include "ssh/scripted_prompter.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

class JumpChainTest : public SshTestBase {
 protected:
  // Jump hosts that log the forwarding requests they serve, and that accept
  // the key the target accepts.
  static SshdFixture& jumpHost(int which) {
    static std::unique_ptr<SshdFixture> hosts[2];
    if (!hosts[which]) {
      hosts[which] = std::make_unique<SshdFixture>(SshdOptions{{"LogLevel DEBUG1"}});
      std::ofstream(hosts[which]->tempDir() + "/authorized_keys", std::ios::app)
          << readLocal(sshd().keyPath(TestKey::ed25519) + ".pub");
    }
    return *hosts[which];
  }

  static std::string hop(SshdFixture& server) {
    return server.keyUser() + "@127.0.0.1:" + std::to_string(server.port());
  }

  static ServerConnection jumped(const std::string& jumpHosts) {
    ServerConnection connection = keyConnection("jumped", TestKey::ed25519);
    connection.jumpHosts = jumpHosts;
    return connection;
  }

  SshClientService& poolWith(std::shared_ptr<LoginPrompter> prompter) {
    SshClientOptions withPrompter = options();
    withPrompter.prompter = std::move(prompter);
    pool_ = std::make_unique<SshClientService>(withPrompter);
    return *pool_;
  }

  static std::string forwardTo(const SshdFixture& target) {
    return "target 127.0.0.1 port " + std::to_string(target.port());
  }
};

TEST_F(JumpChainTest, TwoHopsInOpenSshOrderEachCheckedAndAsked) {
  SshdFixture& first = jumpHost(0);
  SshdFixture& second = jumpHost(1);
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  SshClientService& pool = poolWith(prompter);

  runTask(pool.connect(jumped(hop(first) + "," + hop(second))));

  // Each hop was a session of its own with its own host key, first hop first.
  ASSERT_EQ(prompter->hostKeyQuestions.size(), 3u);
  EXPECT_EQ(prompter->hostKeyQuestions[0].port, first.port());
  EXPECT_EQ(prompter->hostKeyQuestions[1].port, second.port());
  EXPECT_EQ(prompter->hostKeyQuestions[2].port, sshd().port());
  // The first hop was asked for the second, the second for the target.
  EXPECT_NE(first.logText().find(forwardTo(second)), std::string::npos) << first.logText();
  EXPECT_NE(second.logText().find(forwardTo(sshd())), std::string::npos) << second.logText();
  EXPECT_EQ(first.logText().find(forwardTo(sshd())), std::string::npos);

  // Bulk data in both directions goes through both pumps.
  EXPECT_EQ(runTask(pool.runCommand("jumped", "echo through")), "through\n");
  const std::string bulk =
      runTask(pool.runCommand("jumped", "head -c 3000000 /dev/zero | tr '\\0' a"), 60000);
  EXPECT_EQ(bulk.size(), 3000000u);
  EXPECT_EQ(bulk.find_first_not_of('a'), std::string::npos);
  auto sftp = runTask(pool.getSftpClient("jumped"));
  EXPECT_NE(sftp, nullptr);

  // Trusted once: a second login through the chain asks nothing.
  pool.disconnect("jumped");
  runTask(pool.connect(jumped(hop(first) + "," + hop(second))));
  EXPECT_EQ(prompter->hostKeyQuestions.size(), 3u);
}

TEST_F(JumpChainTest, UnknownJumpHostKeyIsAskedFirstAndADeclineStopsThere) {
  SshdFixture& first = jumpHost(0);
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = false;
  const std::exception_ptr failure = failureOf(poolWith(prompter).connect(jumped(hop(first))));
  const std::string error = errorText(failure);
  EXPECT_NE(error.find("Jump host " + hop(first) + ": "), std::string::npos) << error;
  EXPECT_NE(error.find("was not trusted"), std::string::npos) << error;
  EXPECT_EQ(sshErrorKind(failure), SshErrorKind::hostKey) << "the hop's failure keeps its kind";
  ASSERT_EQ(prompter->hostKeyQuestions.size(), 1u);
  EXPECT_EQ(prompter->hostKeyQuestions[0].port, first.port());
  EXPECT_FALSE(pool_->hasSession("jumped"));
}

TEST_F(JumpChainTest, TheServersSavedPasswordIsNeverSentToAJumpHost) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "password accounts need root";
  SshdFixture& first = jumpHost(0);
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  prompter->answers = {std::vector<std::string>{SshdFixture::password()}};
  ServerConnection connection = passwordConnection("jumped", SshdFixture::password());
  const std::string jump = SshdFixture::passwordUser() + "@127.0.0.1:" + std::to_string(first.port());
  connection.jumpHosts = jump;
  EXPECT_EQ(errorOf(poolWith(prompter).connect(connection)), "(no error)");
  ASSERT_EQ(prompter->rounds.size(), 1u) << "only the jump host asked";
  ASSERT_EQ(prompter->rounds[0].prompts.size(), 1u);
  EXPECT_EQ(prompter->rounds[0].prompts[0].text, "Password for " + jump + ": ");
  EXPECT_FALSE(prompter->rounds[0].prompts[0].echo);
}

TEST_F(JumpChainTest, AJumpHostNamedByAliasIsWhatTheConfigurationMakesOfIt) {
  SshdFixture& first = jumpHost(0);
  const std::string config = scratch_ + "/config";
  writeLocal(config, "Host bastion\n  HostName 127.0.0.1\n  Port " + std::to_string(first.port()) +
                         "\n  User " + first.keyUser() + "\n");
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  SshClientOptions withConfig = options();
  withConfig.prompter = prompter;
  withConfig.sshConfigPath = config;
  pool_ = std::make_unique<SshClientService>(withConfig);
  EXPECT_EQ(errorOf(pool_->connect(jumped("bastion"))), "(no error)");
  ASSERT_EQ(prompter->hostKeyQuestions.size(), 2u);
  EXPECT_EQ(prompter->hostKeyQuestions[0].port, first.port());
}

TEST_F(JumpChainTest, AHopNamedWithoutAUserIsLoggedIntoAsTheLocalUser) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "a second account needs root";
  SshdFixture& first = jumpHost(0);
  // The target's user differs from the local one; the key is authorised for both.
  ServerConnection connection = jumped("127.0.0.1:" + std::to_string(first.port()));
  connection.username = SshdFixture::passwordUser();
  ASSERT_NE(connection.username, g_get_user_name());
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  EXPECT_EQ(errorOf(poolWith(prompter).connect(connection)), "(no error)");
  const std::string log = first.logText();
  EXPECT_NE(log.find(std::string("Accepted publickey for ") + g_get_user_name() + " "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Accepted publickey for " + SshdFixture::passwordUser() + " "), std::string::npos);
}

TEST_F(JumpChainTest, AJumpHostThatCannotReachTheNextSaysWhich) {
  SshdFixture& first = jumpHost(0);
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  ServerConnection unreachable = jumped(hop(first));
  unreachable.port = 1;  // nothing listens there
  const std::exception_ptr failure = failureOf(poolWith(prompter).connect(unreachable));
  const std::string error = errorText(failure);
  EXPECT_NE(error.find("Jump host " + hop(first) + " could not reach 127.0.0.1:1"), std::string::npos)
      << error;
  EXPECT_EQ(sshErrorKind(failure), SshErrorKind::connect);
}

}  // namespace
}  // namespace prellix::test
