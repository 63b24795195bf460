// Sign-in with the keys of a real ssh-agent started by the test, against a
// real sshd that hangs up after three refused keys (MaxAuthTries 3).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

// ssh-agent in the foreground on a socket of its own, stopped by its id.
class TestAgent {
 public:
  explicit TestAgent(const std::string& dir) : socket_(dir + "/agent.sock") {
    pid_ = fork();
    if (pid_ == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      execlp("ssh-agent", "ssh-agent", "-D", "-a", socket_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(socket_); ++i) usleep(10000);
  }
  ~TestAgent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& socket() const { return socket_; }
  bool add(const std::string& keyFile) const {
    return std::system(
               ("SSH_AUTH_SOCK='" + socket_ + "' ssh-add -q '" + keyFile + "' 2>/dev/null").c_str()) == 0;
  }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

class AgentSignInTest : public SshTestBase {
 protected:
  void SetUp() override {
    SshTestBase::SetUp();
    agent_ = std::make_unique<TestAgent>(scratch_);
    ASSERT_TRUE(fs::exists(agent_->socket()));
    // Nine keys the server does not know, then the one it does: an agent
    // that offers in its own order is refused three times and hung up on.
    for (int i = 0; i < 9; ++i) {
      const std::string key = scratch_ + "/stranger" + std::to_string(i);
      ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + key + "'").c_str()), 0);
      ASSERT_TRUE(agent_->add(key));
    }
    ASSERT_TRUE(agent_->add(limited().keyPath(TestKey::ed25519)));
    previousSocket_ = std::getenv("SSH_AUTH_SOCK") ? std::getenv("SSH_AUTH_SOCK") : "";
    setenv("SSH_AUTH_SOCK", agent_->socket().c_str(), 1);
  }
  void TearDown() override {
    if (previousSocket_.empty()) {
      unsetenv("SSH_AUTH_SOCK");
    } else {
      setenv("SSH_AUTH_SOCK", previousSocket_.c_str(), 1);
    }
    agent_.reset();
    SshTestBase::TearDown();
  }

  static SshdFixture& limited() {
    static SshdFixture server(SshdOptions{{"MaxAuthTries 3"}});
    return server;
  }

  // A login time limit far longer than the failures below may take: waiting
  // for it (a hang) is told from a loaded machine by the bounds of 60 s.
  SshClientOptions patientOptions() const {
    SshClientOptions patient = options();
    patient.timeouts.authentication = std::chrono::seconds(120);
    return patient;
  }

  static ServerConnection agentConnection(std::optional<std::string> keyPath) {
    return ServerConnection("agent", limited().host(), limited().port(), limited().keyUser(), std::nullopt,
                            SshAuthMethod::agent, std::nullopt, std::move(keyPath));
  }

  std::unique_ptr<TestAgent> agent_;
  std::string previousSocket_;
};

TEST_F(AgentSignInTest, TenKeysAgainstMaxAuthTriesThree) {
  struct Case {
    const char* name;
    std::optional<std::string> keyFile;
    const char* errorPart;  // "" when the login succeeds
  };
  const std::vector<Case> cases = {
      {"the chosen key goes first and signs in", limited().keyPath(TestKey::ed25519), ""},
      {"agent order: hung up on three times, then the tenth key on the fourth connection", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SshClientService pool(patientOptions());
    const auto started = std::chrono::steady_clock::now();
    const std::string error = errorOf(pool.connect(agentConnection(c.keyFile)), 150000);
    if (*c.errorPart) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
      EXPECT_NE(error.find("Too many authentication failures"), std::string::npos) << error;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "no hang";
    } else {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(runTask(pool.runCommand("agent", "echo signed-in")), "signed-in\n");
    }
  }
}

TEST_F(AgentSignInTest, AnAgentWithoutTheKeyFailsSoonSayingSo) {
  ASSERT_EQ(std::system(("SSH_AUTH_SOCK='" + agent_->socket() + "' ssh-add -q -d '" +
                         limited().keyPath(TestKey::ed25519) + "' 2>/dev/null")
                            .c_str()),
            0);
  SshClientService pool(patientOptions());
  const auto started = std::chrono::steady_clock::now();
  const std::string error = errorOf(pool.connect(agentConnection(std::nullopt)), 150000);
  // Three connections of three keys each: every key offered once, none twice.
  EXPECT_NE(error.find("The server refused every one of the agent's 9 keys"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "no hang";
}

TEST_F(AgentSignInTest, ConfigIdentityFileAndIdentitiesOnlyChooseTheAgentsKeys) {
  const std::string config = scratch_ + "/config";
  SshClientOptions withConfig = options();
  withConfig.sshConfigPath = config;
  ServerConnection byAlias = agentConnection(std::nullopt);
  byAlias.sshConfigHost = "limited";

  writeLocal(config, "Host limited\n  IdentitiesOnly yes\n  IdentityFile " +
                         limited().keyPath(TestKey::ed25519) + "\n  IdentityFile " + scratch_ +
                         "/stranger0\n");
  SshClientService pool(withConfig);
  EXPECT_EQ(errorOf(pool.connect(byAlias)), "(no error)");

  // Only keys the agent does not hold are named: nothing may be offered.
  writeLocal(config, "Host limited\n  IdentitiesOnly yes\n  IdentityFile " + scratch_ + "/absent\n");
  SshClientService other(withConfig);
  EXPECT_NE(errorOf(other.connect(byAlias)).find("None of the IdentityFile keys is in the SSH agent"),
            std::string::npos);
}

TEST_F(AgentSignInTest, WithoutAnAgentTheLoginSaysSo) {
  setenv("SSH_AUTH_SOCK", (scratch_ + "/no-agent.sock").c_str(), 1);
  const std::string error = errorOf(pool().connect(agentConnection(std::nullopt)));
  EXPECT_NE(error.find("Could not reach the SSH agent at " + scratch_ + "/no-agent.sock"), std::string::npos)
      << error;
  unsetenv("SSH_AUTH_SOCK");
  SshClientService other(options());
  EXPECT_NE(errorOf(other.connect(agentConnection(std::nullopt))).find("SSH_AUTH_SOCK is not set"),
            std::string::npos);
}

}  // namespace
}  // namespace prellix::test
