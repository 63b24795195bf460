/*
 * Runs a Python SFTP server as a child process for as long as the fixture object lives. The
 * constructor makes the folder, forks with one pipe to the child's input and one from its output,
 * and blocks until the child prints its port. The destructor ends the child before deleting the
 * folder it works in.
 */
#include "support/asyncssh_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/fixture_process.h"

namespace prellix::test {

namespace fs = std::filesystem;

namespace {

// Generous: only a broken installation ever takes this long.
constexpr int kStartLimitMs = 60000;

std::string serverScript() {
  return std::string(PRELLIX_TEST_SUPPORT_DIR) + "/asyncssh_server.py";
}

// The port line the server writes once it listens; empty when it exits first.
std::string readPortLine(int fd) {
  std::string line;
  pollfd wait{fd, POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&wait, 1, kStartLimitMs) > 0) {
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, std::size_t(got));
  }
  return line;
}

}  // namespace

AsyncsshFixture::AsyncsshFixture(AsyncsshOptions options) {
  dir_ = makeFixtureDir("asyncssh");
  keyUser_ = currentUserName();
  int input[2];
  int output[2];
  // Close-on-exec drops these descriptors in the server, while the dup2() copies on 0 and 1
  // survive. Otherwise the server would hold the write end of its own input and never see it
  // close.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string log = dir_ + "/server.log";
  const std::string shortReads = std::to_string(options.shortReads);
  const std::string script = serverScript();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(input[0], 0);
    dup2(output[1], 1);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(err, 2);
    execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dir_.c_str(), "--short-reads",
          shortReads.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl() fails; _exit() skips the exit handlers and stdio buffers copied
    // from the test process.
    _exit(127);
  }
  // With output[1] still open here, readPortLine() would not see end of file when the server dies
  // early.
  close(input[0]);
  close(output[1]);
  pid_ = pid;
  input_ = input[1];
  const std::string line = readPortLine(output[0]);
  close(output[0]);
  try {
    // "40123\n" gives 40123; an empty line throws. A throwing constructor gets no destructor call,
    // so the handler stops the child itself, and the folder stays with the log the message names.
    port_ = std::stoi(line);
  } catch (const std::exception&) {
    stop();
    throw std::runtime_error("the asyncssh server did not start; see " + log);
  }
}

AsyncsshFixture::~AsyncsshFixture() {
  stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Can run twice: input_ and pid_ are reset, so a later call does nothing.
void AsyncsshFixture::stop() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

}  // namespace prellix::test
