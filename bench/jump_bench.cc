// Logins and bulk data through two jump hosts, beside the same without jump
// hosts and beside OpenSSH's own ssh -J, in one run against three loopback sshd
// fixtures. Prints median login times and command-output throughput.
//
//   jump_bench [--mib M] [--repeat R]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/main_context.h"
#include "async/task.h"
#include "ssh/ssh_client_service.h"
#include "two_jump_hosts.h"

namespace {

using namespace prellix;
using prellix::test::SshdFixture;
using prellix::test::SshdOptions;
using prellix::test::TestKey;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort a measured
// span.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lets plain sequential code wait for a coroutine: spawns it, then turns the main loop until the
// wrapper stores a value or the error handler runs. Both paths set done; a failure is rethrown
// here to the caller, and a result still empty after 600,000 ms means the wait ran out.
template <class T>
T run(Task<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  spawn(
      [](Task<T> t, std::optional<T>* r, bool* d) -> Task<void> {
        // The lambda captures nothing and takes the task and the pointers as parameters, since
        // parameters are kept in the coroutine frame while captures would die with the temporary
        // closure.
        r->emplace(co_await std::move(t));
        *d = true;
      }(std::move(task), &result, &done),
      [&](std::exception_ptr e) { error = e, done = true; });
  runMainLoopUntil([&] { return done; }, 600000);
  if (error) std::rethrow_exception(error);
  if (!result) throw std::runtime_error("timed out");
  return std::move(*result);
}

// An optional cannot hold void, so the task is wrapped in one that returns true and goes through
// the template above, with the same timeout and rethrow.
void run(Task<void> task) {
  run([](Task<void> t) -> Task<bool> {
    co_await std::move(t);
    co_return true;
  }(std::move(task)));
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value; with an even
// count it gives the upper of the two middle ones, index 2 of four.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int mib = 256;
  int repeat = 5;
  // Options come in name and value pairs: a last name without a value is ignored, and so is an
  // unknown pair.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
  }
  bench::TwoJumpHosts hosts;
  SshdFixture& target = hosts.target;
  const std::string& user = hosts.user;
  const std::string& jumps = hosts.jumps;
  // A writable array, because mkdtemp replaces the X characters in place.
  char scratch[] = "/tmp/prellix-jump-bench-XXXXXX";
  const std::string dir = mkdtemp(scratch);
  SshClientOptions options;
  options.knownHostsPath = dir + "/known_hosts";
  SshClientService ssh(options);
  const std::string command = "head -c " + std::to_string(mib) + "M /dev/zero";

  struct Row {
    const char* name;
    std::string jumpHosts;
  };
  for (const Row& row : {Row{"direct", ""}, Row{"two jump hosts", jumps}}) {
    ServerConnection connection("bench", target.host(), target.port(), user, std::nullopt,
                                SshAuthMethod::privateKey, std::nullopt, target.keyPath(TestKey::ed25519));
    if (!row.jumpHosts.empty()) connection.jumpHosts = row.jumpHosts;
    std::vector<double> logins;
    std::vector<double> bulk;
    for (int i = 0; i < repeat; ++i) {
      auto start = Clock::now();
      run(ssh.connect(connection));
      logins.push_back(secondsSince(start));
      start = Clock::now();
      const std::string out = run(ssh.runCommand("bench", command));
      bulk.push_back(secondsSince(start));
      // The cast binds first, then the shift, then the comparison: 256 MiB means at least
      // 268,435,456 bytes.
      if (out.size() < std::size_t(mib) << 20) std::printf("short output: %zu\n", out.size());
      // Ends the session so that the next round's connect is a full login under the same id.
      ssh.disconnect("bench");
    }
    std::printf("prellix %-15s login %6.3f s   %d MiB output %6.3f s (%6.1f MiB/s)\n", row.name,
                median(logins), mib, median(bulk), mib / median(bulk));
  }

  // OpenSSH itself, same servers, same key; ssh -J hands -F on to the ssh it
  // starts for each hop, so the key and host-key settings reach them too.
  const std::string config = dir + "/ssh_config";
  // The temporary stream closes at the end of the statement, so the file is complete before ssh
  // reads it.
  std::ofstream(config) << "Host *\n  IdentityFile " << target.keyPath(TestKey::ed25519)
                        << "\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
                        << "  UserKnownHostsFile /dev/null\n  LogLevel QUIET\n";
  const std::string common = "ssh -F " + config;
  for (const Row& row : {Row{"direct", ""}, Row{"two jump hosts", jumps}}) {
    std::string base = common;
    if (!row.jumpHosts.empty()) base += " -J " + row.jumpHosts;
    base += " -p " + std::to_string(target.port()) + " " + user + "@127.0.0.1 ";
    std::vector<double> logins;
    std::vector<double> bulk;
    for (int i = 0; i < repeat; ++i) {
      auto start = Clock::now();
      if (std::system((base + "true").c_str()) != 0) std::printf("openssh login failed\n");
      logins.push_back(secondsSince(start));
      start = Clock::now();
      // The quotes carry the command to the server as one argument while the redirection stays
      // outside them, so the data crosses the connection before it is dropped locally.
      if (std::system((base + "'" + command + "' > /dev/null").c_str()) != 0)
        std::printf("openssh bulk failed\n");
      // Each ssh process logs in again, unlike the open session above, so the median login so far
      // is taken off: 2.5 s in total with a 0.5 s login counts as 2.0 s.
      bulk.push_back(secondsSince(start) - median(logins));
    }
    std::printf("OpenSSH %-15s login %6.3f s   %d MiB output %6.3f s (%6.1f MiB/s)\n", row.name,
                median(logins), mib, median(bulk), mib / median(bulk));
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
