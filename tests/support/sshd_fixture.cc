#include "support/sshd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace prellix::test {

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program with arguments, no shell; throws with its output on failure.
void run(const std::vector<std::string>& argv, const std::string& input = "") {
  int inPipe[2];
  if (pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    close(inPipe[0]);
    close(inPipe[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
  }
  close(inPipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command failed: " + argv[0] + (argv.size() > 1 ? " " + argv[1] : ""));
  }
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool portAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

std::set<int> descendantsOf(int root) {
  std::set<int> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      int ppid;
      rest >> state >> ppid;
      const int pid = std::stoi(name);
      if (found.count(ppid) && !found.count(pid)) found.insert(pid), grew = true;
    }
  }
  return found;
}

const std::vector<std::pair<TestKey, std::vector<std::string>>>& keySpecs() {
  static const std::vector<std::pair<TestKey, std::vector<std::string>>> specs = {
      {TestKey::ed25519, {"-t", "ed25519", "-N", ""}},
      {TestKey::ecdsa, {"-t", "ecdsa", "-b", "256", "-N", ""}},
      {TestKey::rsaOpenssh, {"-t", "rsa", "-b", "2048", "-N", ""}},
      {TestKey::rsaPem, {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""}},
      {TestKey::ed25519Encrypted, {"-t", "ed25519", "-N", SshdFixture::keyPassphrase()}},
      {TestKey::rsaPemEncrypted,
       {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", SshdFixture::keyPassphrase()}},
      {TestKey::rsaPkcs8, {"-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N", ""}},
  };
  return specs;
}

std::string keyFileName(TestKey key) {
  return "id_" + std::to_string(int(key));
}

}  // namespace

SshdFixture::SshdFixture(SshdOptions options) : options_(std::move(options)) {
  char templ[] = "/tmp/prellix-sshd-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  chmod(dir_.c_str(), 0755);
  fs::create_directories(dir_ + "/keys");
  fs::create_directories(dir_ + "/remote");
  chmod((dir_ + "/remote").c_str(), 0777);
  if (const passwd* pw = getpwuid(geteuid())) keyUser_ = pw->pw_name;
  try {
    generateKeys();
    port_ = freePort();
    writeConfig();
    start();
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

void SshdFixture::generateKeys() {
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host_ed25519"});
  run({"ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-N", "", "-f", dir_ + "/host_ecdsa"});
  std::ofstream authorized(dir_ + "/authorized_keys");
  for (const auto& [key, args] : keySpecs()) {
    const std::string path = dir_ + "/keys/" + keyFileName(key);
    std::vector<std::string> argv{"ssh-keygen", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-f", path});
    run(argv);
    authorized << readFile(path + ".pub");
  }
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
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // A test program that crashes or is killed must not leave its server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(out, 1);
    dup2(out, 2);
    execl(program.c_str(), program.c_str(), "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  for (int i = 0; i < 200; ++i) {
    if (portAccepts(port_)) return;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      throw std::runtime_error("sshd exited at start: " + readFile(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("sshd did not accept connections: " + readFile(log));
}

void SshdFixture::kill() {
  if (pid_ <= 0) return;
  // Each connection runs in a process of its own session, outside the listener's group.
  for (int pid : descendantsOf(pid_)) ::kill(pid, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

void SshdFixture::killSessions() {
  if (pid_ <= 0) return;
  for (int pid : descendantsOf(pid_)) {
    if (pid != pid_) ::kill(pid, SIGKILL);
  }
}

std::string SshdFixture::keyPath(TestKey key) const {
  const std::string path = dir_ + "/keys/" + keyFileName(key);
  return path;
}

bool SshdFixture::hasAccounts() {
  if (geteuid() != 0) return false;
  static const bool ready = [] {
    // Several test programs may run at once: create the accounts under one lock.
    const int lock = open("/tmp/prellix-test-accounts.lock", O_CREAT | O_RDWR, 0644);
    flock(lock, LOCK_EX);
    bool ok = true;
    for (const auto& [user, password] : {std::pair{passwordUser(), SshdFixture::password()},
                                         std::pair{unprivilegedUser(), unprivilegedPassword()}}) {
      try {
        if (!getpwnam(user.c_str())) run({"useradd", "-m", "-s", "/bin/sh", user});
        run({"chpasswd"}, user + ":" + password + "\n");
      } catch (const std::exception&) {
        ok = false;
      }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ok;
  }();
  return ready;
}

std::string SshdFixture::makeRemoteDir(const std::string& name) const {
  const std::string path = dir_ + "/remote/" + name;
  fs::create_directories(path);
  chmod(path.c_str(), 0777);
  return path;
}

std::map<std::string, std::string> SshdFixture::hostKeys() const {
  std::map<std::string, std::string> keys;
  for (const char* file : {"/host_ed25519.pub", "/host_ecdsa.pub"}) {
    std::istringstream line(readFile(dir_ + file));
    std::string type, base64;
    line >> type >> base64;
    keys[type] = type + " " + base64;
  }
  return keys;
}

std::string SshdFixture::logText() const {
  return readFile(dir_ + "/sshd.log");
}

std::string SshdFixture::knownHostsLine() const {
  return "[" + host() + "]:" + std::to_string(port_) + " " + hostKeys().at("ssh-ed25519");
}

}  // namespace prellix::test
