// Running shell commands on a server: output and error streams, exit status
// rules and the exact failure texts.
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

class SshCommandTest : public SshTestBase {
 protected:
  void SetUp() override {
    SshTestBase::SetUp();
    connectWithKey("srv");
  }
  std::string run(const std::string& command) { return runTask(pool().runCommand("srv", command)); }
  std::string fail(const std::string& command) { return errorOf(pool().runCommand("srv", command)); }
};

TEST_F(SshCommandTest, OutcomeByExitStatusAndErrorStream) {
  struct Case {
    std::string command;
    std::string output;  // when it succeeds
    std::string error;   // when it fails
  };
  const std::vector<Case> cases = {
      {"printf 'hello\\n'", "hello\n", ""},
      {"printf '  spaced  \\n\\n'", "  spaced  \n\n", ""},
      {"echo out; echo warning >&2", "out\n", ""},
      {"exit 1", "", "Exception: Command failed (exit 1): Unknown error"},
      {"printf '   oops\\n' >&2; exit 2", "", "Exception: Command failed (exit 2): oops"},
      {"echo partial; printf 'bad\\tthing\\n' >&2; exit 7", "",
       "Exception: Command failed (exit 7): bad\tthing"},
      {"echo 'only spaces'; printf '  \\n' >&2; exit 3", "",
       "Exception: Command failed (exit 3): Unknown error"},
      // One byte is one character: no UTF-8 decoding of what the server sends.
      {"printf '\\303\\251\\n'", "\xC3\x83\xC2\xA9\n", ""},
      {"printf 'x\\351y'", "x\xC3\xA9y", ""},
      // The input is closed: a command that reads it does not wait forever.
      {"cat; echo done", "done\n", ""},
      // No variables of our own reach the command.
      {"printf '%s' \"${LC_PRELLIX:-unset}\"", "unset", ""},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(run(c.command), c.output) << c.command;
    } else {
      EXPECT_EQ(fail(c.command), c.error) << c.command;
    }
  }
}

TEST_F(SshCommandTest, CommandKilledBySignalHasFailed) {
  EXPECT_EQ(fail("kill -KILL $$"), "Exception: Command failed (exit null): Terminated by signal KILL");
  EXPECT_EQ(fail("echo ' dying ' >&2; kill -TERM $$"), "Exception: Command failed (exit null): dying");
  // The session stays usable.
  EXPECT_EQ(run("echo alive"), "alive\n");
}

TEST_F(SshCommandTest, LargeOutputOnBothStreamsAtOnce) {
  // Standard error is written in full before standard output: a reader that
  // took standard output to its end first would stall on the channel window.
  const std::string fiveMb = "5000000";
  const std::string output =
      run("head -c " + fiveMb + " /dev/zero | tr '\\0' e >&2; head -c " + fiveMb + " /dev/zero | tr '\\0' o");
  ASSERT_EQ(output.size(), 5000000u);
  EXPECT_EQ(output.find_first_not_of('o'), std::string::npos);

  const std::string error = fail("head -c " + fiveMb + " /dev/zero | tr '\\0' e >&2; head -c " + fiveMb +
                                 " /dev/zero | tr '\\0' o; exit 4");
  const std::string prefix = "Exception: Command failed (exit 4): ";
  ASSERT_EQ(error.rfind(prefix, 0), 0u);
  EXPECT_EQ(error.size(), prefix.size() + 5000000u);
}

TEST_F(SshCommandTest, CommandsOfOneSessionRunAtTheSameTime) {
  const std::string flag = sshd().makeRemoteDir("concurrent") + "/flag";
  std::string waiting;
  bool waitingDone = false;
  // The first command only ends once the second one has run.
  spawn(
      [](SshClientService* pool, std::string flag, std::string* out, bool* done) -> Task<void> {
        *out = co_await pool->runCommand("srv", "i=0; while [ ! -e '" + flag +
                                                    "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
                                                    "[ -e '" +
                                                    flag + "' ] && echo saw-flag");
        *done = true;
      }(&pool(), flag, &waiting, &waitingDone),
      [&](std::exception_ptr e) { waiting = errorText(e), waitingDone = true; });
  EXPECT_EQ(run("touch '" + flag + "'; echo touched"), "touched\n");
  pumpUntil([&] { return waitingDone; }, 20000);
  EXPECT_EQ(waiting, "saw-flag\n");
}

TEST_F(SshCommandTest, WithoutSessionIsAStateError) {
  EXPECT_EQ(errorOf(pool().runCommand("nobody", "true")), "Bad state: No SSH session for server nobody");
}

}  // namespace
}  // namespace prellix::test
