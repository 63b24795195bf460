// Keyboard-interactive sign-in over several rounds against a real sshd with a
// PAM stack of its own: a password checked by pam_exec, then a one-time code
// from pam_google_authenticator, answered with oathtool.

#include <unistd.h>

#include <memory>

#include "ssh/scripted_prompter.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_test_env.h"
#include "support/two_factor_sshd.h"

namespace prellix::test {
namespace {

class KeyboardInteractiveTest : public SshTestBase {
 protected:
  void SetUp() override {
    SshTestBase::SetUp();
    const std::string reason = TwoFactorSshd::unavailableReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }

  std::string connectWith(SshdFixture& server, const ServerConnection& connection,
                          const std::shared_ptr<LoginPrompter>& prompter) {
    SshClientOptions withPrompter = options();
    withPrompter.prompter = prompter;
    SshClientService pool(withPrompter);
    return errorOf(pool.connect(connection));
  }
};

TEST_F(KeyboardInteractiveTest, PasswordThenOneTimeCodeOverTwoRounds) {
  TwoFactorSshd server("keyboard-interactive");
  struct Case {
    const char* name;
    std::optional<std::string> savedPassword;
    // What the user types, round by round.
    std::vector<std::optional<std::vector<std::string>>> typed;
    bool succeeds;
    const char* errorPart;
    std::vector<std::string> promptsShown;  // the prompt of each round shown to the user
  };
  const std::string code = TwoFactorSshd::currentCode();
  const std::vector<Case> cases = {
      {"saved password answers the first round",
       SshdFixture::password(),
       {std::vector<std::string>{code}},
       true,
       "",
       {"Verification code: "}},
      {"both rounds asked",
       std::nullopt,
       {std::vector<std::string>{SshdFixture::password()}, std::vector<std::string>{code}},
       true,
       "",
       {"Password: ", "Verification code: "}},
      {"wrong code",
       SshdFixture::password(),
       {std::vector<std::string>{"000000"}},
       false,
       "",
       {"Verification code: "}},
      {"cancelled", SshdFixture::password(), {std::nullopt}, false, "was cancelled", {"Verification code: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prompter = std::make_shared<ScriptedPrompter>();
    prompter->trustHostKeys = true;
    prompter->answers.assign(c.typed.begin(), c.typed.end());
    const std::string error =
        connectWith(server.sshd(), passwordConnection("2fa", c.savedPassword, server.sshd()), prompter);
    if (c.succeeds) {
      EXPECT_EQ(error, "(no error)");
    } else {
      EXPECT_NE(error, "(no error)");
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
    ASSERT_GE(prompter->rounds.size(), c.promptsShown.size());
    for (std::size_t i = 0; i < c.promptsShown.size(); ++i) {
      const PromptRound& round = prompter->rounds[i];
      ASSERT_EQ(round.prompts.size(), 1u);
      EXPECT_EQ(round.prompts[0].text, c.promptsShown[i]);
      EXPECT_FALSE(round.prompts[0].echo) << "secrets are typed hidden";
      EXPECT_EQ(round.host, "127.0.0.1");
      EXPECT_EQ(round.username, SshdFixture::passwordUser());
    }
    if (c.savedPassword && !prompter->rounds.empty()) {
      EXPECT_EQ(prompter->rounds[0].number, 2) << "the saved password answered round 1";
    }
  }
}

// An empty password field means "ask me": the server's "Password:" round is
// shown like the code's, never answered with an empty text behind the
// user's back.
TEST_F(KeyboardInteractiveTest, AnEmptySavedPasswordLeavesThePasswordRoundToTheUser) {
  TwoFactorSshd server("keyboard-interactive", TwoFactorSshd::Order::codeThenPassword);
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  prompter->answers = {std::vector<std::string>{TwoFactorSshd::currentCode()},
                       std::vector<std::string>{SshdFixture::password()}};
  EXPECT_EQ(connectWith(server.sshd(), passwordConnection("2fa", std::string(), server.sshd()), prompter),
            "(no error)");
  ASSERT_EQ(prompter->rounds.size(), 2u);
  EXPECT_EQ(prompter->rounds[0].prompts.at(0).text, "Verification code: ");
  EXPECT_EQ(prompter->rounds[1].prompts.at(0).text, "Password: ");
  EXPECT_EQ(prompter->rounds[1].number, 2);
}

TEST_F(KeyboardInteractiveTest, KeyThenOneTimeCodeAfterPartialSuccess) {
  TwoFactorSshd server("publickey,keyboard-interactive");
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  // The key is accepted only in part; the PAM stack then wants its password
  // and its code, both typed by the user.
  prompter->answers = {std::vector<std::string>{SshdFixture::password()},
                       std::vector<std::string>{TwoFactorSshd::currentCode()}};
  EXPECT_EQ(connectWith(server.sshd(), keyConnection("2fa", TestKey::ed25519, std::nullopt, server.sshd()),
                        prompter),
            "(no error)");
  EXPECT_EQ(prompter->rounds.size(), 2u);
}

TEST_F(KeyboardInteractiveTest, ServerThatAskedGetsLanesOnItsOneConnection) {
  TwoFactorSshd server("keyboard-interactive");
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  prompter->answers = {std::vector<std::string>{TwoFactorSshd::currentCode()}};
  SshClientOptions withPrompter = options();
  withPrompter.prompter = prompter;
  SshClientService pool(withPrompter);
  runTask(pool.connect(passwordConnection("2fa", SshdFixture::password(), server.sshd())));
  const std::string folder = server.sshd().makeRemoteDir("lanes-2fa");
  writeLocal(folder + "/one.txt", "one");

  // A lane login would need a new code; lanes are channels of the one
  // connection instead, each with an SFTP server process of its own.
  auto first = runTask(pool.openLane("2fa"));
  auto second = runTask(pool.openLane("2fa"));
  EXPECT_EQ(prompter->rounds.size(), 1u) << "nobody was asked again";
  EXPECT_TRUE(first->worker()->sharesConnection());
  EXPECT_NE(first->worker(), second->worker());
  EXPECT_EQ(errorOf(pool.openLane("2fa")).rfind("Bad state: The connection to 127.0.0.1 already carries", 0),
            0u)
      << "browsing keeps its share of the connection's channels";
  auto browsing = runTask(pool.getSftpClient("2fa"));
  // Both lanes and the browsing client at once, each on its own channel.
  auto listed = first->readDirectory(folder);
  auto stated = second->stat(folder + "/one.txt");
  auto browsed = browsing->readDirectory(folder);
  EXPECT_EQ(runTask(std::move(listed)).size(), 1u);
  EXPECT_EQ(runTask(std::move(stated)).size, 3u);
  EXPECT_EQ(runTask(std::move(browsed)).size(), 1u);
  EXPECT_EQ(runTask(pool.runCommand("2fa", "echo one")), "one\n");

  // A lane that is let go makes room for another.
  first.reset();
  auto third = runTask(pool.openLane("2fa"));
  EXPECT_EQ(runTask(third->stat(folder)).isDirectory(), true);

  // The lanes close with the connection.
  pool.disconnect("2fa");
  EXPECT_NE(errorOf(third->stat(folder)).find("The SSH session is closed"), std::string::npos);
  EXPECT_TRUE(third->worker()->isClosed());
}

TEST_F(KeyboardInteractiveTest, QuestionsWithoutAnybodyToAnswerFailAtOnce) {
  TwoFactorSshd server("keyboard-interactive");
  // Waiting for answers would last until the login's time limit, made long
  // here so that a loaded machine cannot be mistaken for it.
  SshClientOptions patient = options();
  patient.timeouts.authentication = std::chrono::seconds(120);
  SshClientService pool(patient);
  const auto started = std::chrono::steady_clock::now();
  const std::string error =
      errorOf(pool.connect(passwordConnection("2fa", SshdFixture::password(), server.sshd())), 150000);
  EXPECT_NE(error.find("nobody can answer them here"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace prellix::test
