/*
 * Starts helper programs and test servers as child processes, finds loopback ports for them, and
 * reads /proc to kill whatever they started. A server goes through freeLoopbackPort,
 * startServerProcess and waitUntilListening, and ends in killProcessTree; the pid from the start
 * is handed to the last two. Programs that should simply finish go through runProgram, which
 * generateTestKeys calls once per key. Failures to start or finish a program are thrown as
 * std::runtime_error, with the log's text when a server does not come up.
 */
#include "support/fixture_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace prellix::test {

namespace fs = std::filesystem;

std::string makeFixtureDir(const std::string& kind) {
  std::string templ = "/tmp/prellix-" + kind + "-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp makes the folder with mode 0700, which would shut out the other accounts. For the
  // folder below, chmod is used because the umask does not reduce its mode.
  chmod(templ.c_str(), 0755);
  fs::create_directories(templ + "/remote");
  chmod((templ + "/remote").c_str(), 0777);
  return templ;
}

std::string currentUserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

std::map<int, int> parentsOfProcesses() {
  std::map<int, int> parents;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The program name in parentheses may itself hold spaces or ')', so the fields are counted
    // from the last one: "42 (a) b) S 7" leaves "S 7", parent 7. A process that ended since the
    // listing gives an empty line and is skipped.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    // A zombie has ended already; its parent has not reaped it yet.
    if (rest >> state >> ppid && state != 'Z') parents[std::stoi(name)] = ppid;
  }
  return parents;
}

namespace {

// generateTestKeys puts "ssh-keygen -q" before these arguments and the file name after them. -N is
// given for each key, so ssh-keygen does not stop to ask for a passphrase.
const std::vector<std::pair<TestKey, std::vector<std::string>>>& keySpecs() {
  static const std::vector<std::pair<TestKey, std::vector<std::string>>> specs = {
      {TestKey::ed25519, {"-t", "ed25519", "-N", ""}},
      {TestKey::ecdsa, {"-t", "ecdsa", "-b", "256", "-N", ""}},
      {TestKey::rsaOpenssh, {"-t", "rsa", "-b", "2048", "-N", ""}},
      {TestKey::rsaPem, {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""}},
      {TestKey::ed25519Encrypted, {"-t", "ed25519", "-N", testKeyPassphrase()}},
      {TestKey::rsaPemEncrypted, {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", testKeyPassphrase()}},
      {TestKey::rsaPkcs8, {"-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N", ""}},
  };
  return specs;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Repeats over one snapshot until a pass adds nothing, because a child can have a lower pid than
// its parent. With root 3, 9 below 3 and 5 below 9, the first pass adds 9, the second 5, and the
// third ends the loop. The root is part of the result.
std::set<int> descendantsOf(int root) {
  const std::map<int, int> parents = parentsOfProcesses();
  std::set<int> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : parents) {
      if (found.count(ppid) && !found.count(pid)) found.insert(pid), grew = true;
    }
  }
  return found;
}

}  // namespace

// A file that cannot be opened reads as "", without an error.
std::string readTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void runProgram(const std::vector<std::string>& argv, const std::string& input) {
  int inPipe[2];
  if (pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    close(inPipe[0]);
    // The child must drop its copy of the writing end too, or it would never see the end of its
    // input.
    close(inPipe[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    // Only standard output is discarded; error messages still reach the test's own output.
    dup2(devnull, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and buffered output copied from the test program. The parent
    // sees 127 and throws.
    _exit(127);
  }
  close(inPipe[0]);
  if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
  }
  // Ends the child's input. A program that reads to the end would otherwise wait for more while
  // waitpid waits for it.
  close(inPipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("command failed: " + argv[0] + (argv.size() > 1 ? " " + argv[1] : ""));
  }
}

// Port 0 lets the kernel choose, and getsockname reads the choice back. The socket is closed so
// that the server can bind the port itself.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool loopbackPortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

int startServerProcess(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Survives execv. Linux ties this signal to the thread that forked, so the server should be
    // started from a thread that outlives it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Unlike execvp in runProgram, this does not search PATH: argv[0] has to be a path.
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void waitUntilListening(int& pid, int port, const std::string& log, const std::string& name) {
  // Bounded: 200 probes, whatever the machine's load.
  for (int i = 0; i < 200; ++i) {
    if (loopbackPortAccepts(port)) return;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The process has been reaped and its number may be reused; 0 makes a later killProcessTree
      // do nothing.
      pid = 0;
      throw std::runtime_error(name + " exited at start: " + readTextFile(log));
    }
    // 200 pauses of 25 ms make about 5 seconds before giving up.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error(name + " did not accept connections: " + readTextFile(log));
}

void killProcessTree(int pid, bool keepRoot) {
  // 0 stands for no server. Passed on, it would make kill signal the test program's own group.
  if (pid <= 0) return;
  // The tree is collected before the first kill, since the children of a dead process get another
  // parent and could no longer be traced to pid.
  for (int each : descendantsOf(pid)) {
    if (!keepRoot || each != pid) ::kill(each, SIGKILL);
  }
  if (!keepRoot) waitpid(pid, nullptr, 0);
}

std::string testKeyPath(const std::string& keysDir, TestKey key) {
  return keysDir + "/id_" + std::to_string(int(key));
}

std::vector<std::string> generateTestKeys(const std::string& keysDir) {
  fs::create_directories(keysDir);
  std::vector<std::string> publicKeys;
  for (const auto& [key, args] : keySpecs()) {
    const std::string path = testKeyPath(keysDir, key);
    std::vector<std::string> argv{"ssh-keygen", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-f", path});
    runProgram(argv);
    publicKeys.push_back(path + ".pub");
  }
  return publicKeys;
}

}  // namespace prellix::test
