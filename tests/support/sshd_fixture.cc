#include "support/sshd_fixture.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/fixture_process.h"

namespace prellix::test {

namespace fs = std::filesystem;

SshdFixture::SshdFixture(SshdOptions options) : options_(std::move(options)) {
  dir_ = makeFixtureDir("sshd");
  fs::create_directories(dir_ + "/keys");
  keyUser_ = currentUserName();
  try {
    generateKeys();
    port_ = options_.port ? options_.port : freeLoopbackPort();
    writeConfig();
    start();
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

void SshdFixture::generateKeys() {
  runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host_ed25519"});
  runProgram({"ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-N", "", "-f", dir_ + "/host_ecdsa"});
  std::ofstream authorized(dir_ + "/authorized_keys");
  for (const std::string& publicKey : generateTestKeys(dir_ + "/keys")) authorized << readTextFile(publicKey);
  authorized.close();
  chmod((dir_ + "/authorized_keys").c_str(), 0644);
}

SshdFixture::~SshdFixture() {
  kill();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

SshdFixture& SshdFixture::shared() {
  static SshdFixture fixture;
  return fixture;
}

void SshdFixture::writeConfig() {
  std::ofstream config(dir_ + "/sshd_config");
  // sshd keeps the first value it reads for an option, so the test's own lines go first.
  for (const auto& line : options_.extraConfig) config << line << "\n";
  config << "Port " << port_ << "\n"
         << "ListenAddress 127.0.0.1\n"
         << "HostKey " << dir_ << "/host_ed25519\n"
         << "HostKey " << dir_ << "/host_ecdsa\n"
         << "PidFile " << dir_ << "/sshd.pid\n"
         << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
         << "UsePAM no\n"
         << "StrictModes no\n"
         << "PermitRootLogin yes\n"
         << "PasswordAuthentication yes\n"
         << "KbdInteractiveAuthentication no\n"
         << "MaxStartups 100\n"
         << "MaxSessions 100\n"
         << "ClientAliveInterval 0\n"
         << "LogLevel ERROR\n"
         // In the server's own process: an SFTP session never waits for the
         // account's shell start-up files (a root .bashrc that blocks would
         // hold every listing).
         << "Subsystem sftp " << (options_.sftpSubsystem.empty() ? "internal-sftp" : options_.sftpSubsystem)
         << "\n"
         // Commands still go through the account's shell. Seen from bash, a
         // session at level 2 is no top-level shell run by sshd, so it skips
         // ~/.bashrc: a test that ends a session mid-command then cannot leave
         // whatever that file was doing half done (a stale lock there held
         // every later command for a minute), and commands start faster.
         << "SetEnv SHLVL=1\n";
}

void SshdFixture::start() {
  if (pid_ > 0) return;
  if (geteuid() == 0) fs::create_directories("/run/sshd");
  const std::string config = dir_ + "/sshd_config";
  const std::string log = dir_ + "/sshd.log";
  std::string program = "/usr/sbin/sshd";
  if (!options_.programName.empty()) {
    program = dir_ + "/" + options_.programName;
    std::error_code ignored;
    fs::create_symlink("/usr/sbin/sshd", program, ignored);
  }
  pid_ = startServerProcess({program, "-D", "-e", "-f", config}, log);
  waitUntilListening(pid_, port_, log, "sshd");
}

std::size_t SshdFixture::sessionCount() const {
  if (pid_ <= 0) return 0;
  std::size_t count = 0;
  for (const auto& [pid, ppid] : parentsOfProcesses()) {
    if (ppid == pid_) ++count;
  }
  return count;
}

void SshdFixture::kill() {
  if (pid_ <= 0) return;
  // Each connection runs in a process of its own session, outside the listener's group.
  killProcessTree(pid_);
  pid_ = 0;
}

void SshdFixture::killSessions() {
  if (pid_ <= 0) return;
  killProcessTree(pid_, true);
}

std::string SshdFixture::keyPath(TestKey key) const {
  return testKeyPath(dir_ + "/keys", key);
}

bool SshdFixture::hasAccounts() {
  if (geteuid() != 0) return false;
  // Made once; a failure is kept and reported to every test that asks.
  static const std::string failure = [] {
    // Several test programs may run at once: create the accounts under one lock.
    const int lock = open("/tmp/prellix-test-accounts.lock", O_CREAT | O_RDWR, 0644);
    flock(lock, LOCK_EX);
    std::string why;
    for (const auto& [user, password] : {std::pair{passwordUser(), SshdFixture::password()},
                                         std::pair{unprivilegedUser(), unprivilegedPassword()}}) {
      try {
        if (!getpwnam(user.c_str())) runProgram({"useradd", "-m", "-s", "/bin/sh", user});
        runProgram({"chpasswd"}, user + ":" + password + "\n");
      } catch (const std::exception& e) {
        why += (why.empty() ? "" : "; ") + user + ": " + e.what();
      }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return why;
  }();
  // As root the accounts belong to the tests: a test that needs them must
  // fail, never pass by skipping what it was meant to check.
  if (!failure.empty()) throw std::runtime_error("the test accounts could not be created: " + failure);
  return true;
}

std::map<std::string, std::string> SshdFixture::hostKeys() const {
  std::map<std::string, std::string> keys;
  for (const char* file : {"/host_ed25519.pub", "/host_ecdsa.pub"}) {
    std::istringstream line(readTextFile(dir_ + file));
    std::string type, base64;
    line >> type >> base64;
    keys[type] = type + " " + base64;
  }
  return keys;
}

std::string SshdFixture::logText() const {
  return readTextFile(dir_ + "/sshd.log");
}

std::string SshdFixture::knownHostsLine() const {
  return "[" + host() + "]:" + std::to_string(port_) + " " + hostKeys().at("ssh-ed25519");
}

}  // namespace prellix::test
