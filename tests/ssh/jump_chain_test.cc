// Logins through jump hosts, built natively in OpenSSH's order, against
// four real sshd instances on loopback, each with its own configuration; the
// first hop's own ProxyJump or ProxyCommand in the SSH configuration followed
// as OpenSSH follows it.

#include <glib.h>

#include <memory>

#include "ssh/scripted_prompter.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

// Checks logins that reach a target through one or more jump servers, by what the user is asked,
// what the servers log and what error comes back. A test picks its jump servers, hands a scripted
// prompter and sometimes an SSH configuration to a new service, then connects the session "jumped"
// along a comma-separated list of hops. The order of host key questions shows which servers were
// met and when, and the forwarding lines in the logs show who was asked to reach whom. The jump
// servers outlive a single test and their logs keep growing, so a test that wants its own lines
// notes the log's length before connecting.
class JumpChainTest : public SshTestBase {
 protected:
  // Jump hosts that log the forwarding requests they serve, and that accept
  // the key the target accepts.
  static SshdFixture& jumpHost(int which) {
    // Valid indexes are 0 to 2. Each server starts on first use and then stays up for the rest of
    // the process, so tests that pass the same index get the same port, host key and log.
    static std::unique_ptr<SshdFixture> hosts[3];
    if (!hosts[which]) {
      hosts[which] = std::make_unique<SshdFixture>(SshdOptions{{"LogLevel DEBUG1"}});
      // Appending keeps the keys the fixture already authorised. The added line is the public half
      // of the key that jumped() logs in with, so one key opens every hop and the target.
      std::ofstream(hosts[which]->tempDir() + "/authorized_keys", std::ios::app)
          << readLocal(sshd().keyPath(TestKey::ed25519) + ".pub");
    }
    return *hosts[which];
  }

  static std::string hop(SshdFixture& server) {
    return server.keyUser() + "@127.0.0.1:" + std::to_string(server.port());
  }

  // Without other changes the target is the shared sshd(), and jumpHosts lists the hops from the
  // nearest to this process to the nearest to the target.
  static ServerConnection jumped(const std::string& jumpHosts) {
    ServerConnection connection = keyConnection("jumped", TestKey::ed25519);
    connection.jumpHosts = jumpHosts;
    return connection;
  }

  // Replaces the service held in pool_, so a reference returned by an earlier call is dangling
  // after the next one. The prompter goes in through the options, which is why each new prompter
  // needs a new service.
  SshClientService& poolWith(std::shared_ptr<LoginPrompter> prompter) {
    SshClientOptions withPrompter = options();
    withPrompter.prompter = std::move(prompter);
    pool_ = std::make_unique<SshClientService>(withPrompter);
    return *pool_;
  }

  // Same replacement of pool_ as poolWith, with the configuration read from a file in the scratch
  // directory instead of the default options' one. The file is written before the service that is
  // pointed at it exists.
  SshClientService& poolWithConfig(const std::string& configText, std::shared_ptr<LoginPrompter> prompter) {
    const std::string config = scratch_ + "/config";
    writeLocal(config, configText);
    SshClientOptions withConfig = options();
    withConfig.prompter = std::move(prompter);
    withConfig.sshConfigPath = config;
    pool_ = std::make_unique<SshClientService>(withConfig);
    return *pool_;
  }

  // A Host block that names server, with more lines when given.
  static std::string hostBlock(const std::string& alias, const SshdFixture& server,
                               const std::string& more = "") {
    // `more` becomes one further indented line of the block: hostBlock("first", first, "ProxyJump
    // outer") ends in "  ProxyJump outer". Blocks can be joined by plain concatenation because
    // each ends in a newline.
    return "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(server.port()) + "\n  User " +
           server.keyUser() + "\n" + (more.empty() ? "" : "  " + more + "\n");
  }

  static std::string forwardTo(const SshdFixture& target) {
    // The part of sshd's debug line for a forwarding request that names the destination. It
    // appears in the log of the server that was asked to forward, not in that of the destination.
    return "target 127.0.0.1 port " + std::to_string(target.port());
  }

  // The jump hosts are shared by the tests: what one logged after `from`.
  static std::string logSince(const SshdFixture& server, std::size_t from) {
    // `from` must be an earlier size of the same log: substr throws when it lies past the end.
    return server.logText().substr(from);
  }

  static std::vector<int> askedPorts(const ScriptedPrompter& prompter) {
    std::vector<int> ports;
    for (const auto& question : prompter.hostKeyQuestions) ports.push_back(question.port);
    return ports;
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
  // tr turns the zero bytes into the letter a, so the size check notices lost or repeated data and
  // the search for any other character notices damaged data.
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

// With the prompter declining, one recorded question means the login ended at the hop: going on to
// the target would have raised a second one.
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

// The same account and password exist on the hop and on the target, so a saved password sent to
// the hop would have worked there silently and left no round recorded. Exactly one round therefore
// shows that the hop's password came from the prompter, while the target was satisfied with the
// saved one.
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

// The hop string is just "bastion", without address, port or user, so the connection can succeed
// only if all three are taken from the Host block.
TEST_F(JumpChainTest, AJumpHostNamedByAliasIsWhatTheConfigurationMakesOfIt) {
  SshdFixture& first = jumpHost(0);
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  SshClientService& pool = poolWithConfig(hostBlock("bastion", first), prompter);
  EXPECT_EQ(errorOf(pool.connect(jumped("bastion"))), "(no error)");
  ASSERT_EQ(prompter->hostKeyQuestions.size(), 2u);
  EXPECT_EQ(prompter->hostKeyQuestions[0].port, first.port());
}

// The expected path is outer, first, second, target. The name nowhere.invalid can never resolve,
// as .invalid is a reserved domain, so following second's ProxyJump would make the login fail.
TEST_F(JumpChainTest, TheFirstHopsProxyJumpGoesInFrontOfItAndALaterHopsIsIgnored) {
  SshdFixture& outer = jumpHost(2);
  SshdFixture& first = jumpHost(0);
  SshdFixture& second = jumpHost(1);
  // As `ssh -J first,second` does: first is reached through outer, second
  // through first whatever its own configuration says.
  const std::string config = hostBlock("outer", outer) + hostBlock("first", first, "ProxyJump outer") +
                             hostBlock("second", second, "ProxyJump nowhere.invalid");
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  SshClientService& pool = poolWithConfig(config, prompter);
  const std::size_t outerFrom = outer.logText().size();
  const std::size_t firstFrom = first.logText().size();
  const std::size_t secondFrom = second.logText().size();

  EXPECT_EQ(errorOf(pool.connect(jumped("first,second"))), "(no error)");

  EXPECT_EQ(askedPorts(*prompter),
            (std::vector<int>{outer.port(), first.port(), second.port(), sshd().port()}));
  const std::string outerLog = logSince(outer, outerFrom);
  EXPECT_NE(outerLog.find(forwardTo(first)), std::string::npos) << outerLog;
  // The session with second runs inside the one with first, so outer must see a request for first
  // and none for second.
  EXPECT_EQ(outerLog.find(forwardTo(second)), std::string::npos) << outerLog;
  EXPECT_NE(logSince(first, firstFrom).find(forwardTo(second)), std::string::npos);
  EXPECT_NE(logSince(second, secondFrom).find(forwardTo(sshd())), std::string::npos);
  EXPECT_EQ(runTask(pool.runCommand("jumped", "echo through")), "through\n");
}

TEST_F(JumpChainTest, ProxyJumpNoneOfTheFirstHopIsNothingToFollow) {
  SshdFixture& first = jumpHost(0);
  // The first value wins: the catch-all's ProxyJump comes too late.
  const std::string config =
      hostBlock("first", first, "ProxyJump none") + "Host *\n  ProxyJump nowhere.invalid\n";
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  EXPECT_EQ(errorOf(poolWithConfig(config, prompter).connect(jumped("first"))), "(no error)");
  EXPECT_EQ(askedPorts(*prompter), (std::vector<int>{first.port(), sshd().port()}));
}

TEST_F(JumpChainTest, ALoopOfProxyJumpsIsRefusedBeforeAnythingIsConnected) {
  std::string chain;
  // Twenty blocks lead from h0 to h20 without repeating a name, which passes the limit of 16 and
  // so reaches the length check rather than the loop check.
  for (int i = 0; i < 20; ++i)
    chain += "Host h" + std::to_string(i) + "\n  ProxyJump h" + std::to_string(i + 1) + "\n";
  // Each case gives a configuration, the hops asked for and the text the error must contain. In
  // "back through a list", a leads to the list b,a, whose first entry b is followed next; b leads
  // to c in the same way, and c leads back to a, giving a -> b -> c -> a. In "two aliases" the
  // later hop c plays no part, since only the first hop's ProxyJump is followed.
  const struct {
    const char* name;
    std::string config;
    std::string jumps;
    std::string message;
  } cases[] = {
      {"itself", "Host a\n  ProxyJump a\n", "a",
       "Jump host loop: the ProxyJump settings of the SSH configuration go a -> a"},
      {"two aliases", "Host a\n  ProxyJump b\nHost b\n  ProxyJump a\n", "a,c",
       "Jump host loop: the ProxyJump settings of the SSH configuration go a -> b -> a"},
      {"back through a list", "Host a\n  ProxyJump b,a\nHost b\n  ProxyJump c,a\nHost c\n  ProxyJump a\n",
       "a", "Jump host loop: the ProxyJump settings of the SSH configuration go a -> b -> c -> a"},
      // A catch-all applies to its own jump host as well.
      {"catch-all", "Host *\n  ProxyJump gate\n", "a",
       "Jump host loop: the ProxyJump settings of the SSH configuration go a -> gate -> gate"},
      {"too long", chain, "h0",
       "Too many jump hosts: the ProxyJump settings of the SSH configuration make more than 16, going h0 "
       "-> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prompter = std::make_shared<ScriptedPrompter>();
    prompter->trustHostKeys = true;
    const std::exception_ptr failure = failureOf(poolWithConfig(c.config, prompter).connect(jumped(c.jumps)));
    const std::string error = errorText(failure);
    // A substring match, because the "too long" message goes on after "h0 -> " with the rest of
    // the path.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(sshErrorKind(failure), SshErrorKind::connect);
    // No host key question means that no server got as far as showing its key.
    EXPECT_TRUE(prompter->hostKeyQuestions.empty());
  }
}

TEST_F(JumpChainTest, TheFirstHopsProxyCommandIsItsWayThereAndNeverGetsUnsafeNames) {
  SshdFixture& outer = jumpHost(2);
  SshdFixture& first = jumpHost(0);
  // The command is a real ssh that logs into outer and uses -W to join its standard input and
  // output to first, with %h, %p and %r filled in from first's block. It ignores the user's
  // configuration and cannot prompt. It also handles outer's host key itself, which is why outer
  // is missing from the ports asked below.
  const std::string command =
      "ProxyCommand ssh -F none -i " + sshd().keyPath(TestKey::ed25519) +
      " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
      " -p " +
      std::to_string(outer.port()) + " -W %h:%p %r@127.0.0.1";
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  SshClientService& pool = poolWithConfig(hostBlock("first", first, command), prompter);
  const std::size_t outerFrom = outer.logText().size();
  const std::size_t firstFrom = first.logText().size();

  EXPECT_EQ(errorOf(pool.connect(jumped("first"))), "(no error)");
  EXPECT_EQ(askedPorts(*prompter), (std::vector<int>{first.port(), sshd().port()}));
  EXPECT_NE(logSince(outer, outerFrom).find(forwardTo(first)), std::string::npos)
      << logSince(outer, outerFrom);
  EXPECT_NE(logSince(first, firstFrom).find(forwardTo(sshd())), std::string::npos);
  EXPECT_EQ(runTask(pool.runCommand("jumped", "echo through")), "through\n");
  EXPECT_EQ(sshChildren(), 1);
  pool.disconnect("jumped");
  EXPECT_TRUE(eventually([] { return sshChildren() == 0; })) << "the command is stopped and reaped";

  // The hop's user name goes into %r: one the shell would split is refused.
  const std::string marker = scratch_ + "/injected";
  // A shell given this name unquoted would run touch and create the marker file, so the file's
  // absence shows that the name never reached a shell.
  const std::string user = "$(touch " + marker + ")";
  const std::exception_ptr failure = failureOf(pool.connect(jumped(user + "@first")));
  const std::string error = errorText(failure);
  // The hop is named by its resolved address and port, not by the alias, and the user given in the
  // hop string takes the place of the block's User.
  EXPECT_NE(error.find("Jump host " + user + "@127.0.0.1:" + std::to_string(first.port()) + ": "),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("cannot be put into the configured ProxyCommand safely"), std::string::npos) << error;
  EXPECT_EQ(sshErrorKind(failure), SshErrorKind::connect);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(sshChildren(), 0);
}

TEST_F(JumpChainTest, AHopNamedWithoutAUserIsLoggedIntoAsTheLocalUser) {
  if (!SshdFixture::hasAccounts()) GTEST_SKIP() << "a second account needs root";
  SshdFixture& first = jumpHost(0);
  // The target's user differs from the local one; the key is authorised for both.
  ServerConnection connection = jumped("127.0.0.1:" + std::to_string(first.port()));
  connection.username = SshdFixture::passwordUser();
  // If both names were equal, the two log checks below could not tell which user had been logged
  // in.
  ASSERT_NE(connection.username, g_get_user_name());
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  EXPECT_EQ(errorOf(poolWith(prompter).connect(connection)), "(no error)");
  const std::string log = first.logText();
  EXPECT_NE(log.find(std::string("Accepted publickey for ") + g_get_user_name() + " "), std::string::npos)
      << log;
  // This searches the whole log, earlier tests included. A password login by the same user there
  // does not match, because sshd names the method in the line. The trailing space keeps a longer
  // user name from matching.
  EXPECT_EQ(log.find("Accepted publickey for " + SshdFixture::passwordUser() + " "), std::string::npos);
}

// The login to the hop itself succeeds and the forwarding to port 1 is what fails, so the error
// has to name both the hop and the destination it could not reach.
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
