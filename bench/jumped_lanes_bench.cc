// Downloads through two jump hosts with the application's transfer queue, in
// three ways: the browsing session alone, lanes that are SFTP channels of the
// one connection (what a server behind jump hosts gets), and lanes that log
// in through every hop again; beside OpenSSH's sftp -J. Three loopback sshd
// fixtures; prints the median of each and the load average.
//
//   jumped_lanes_bench [--mib M] [--files N] [--repeat R] [--rtt-ms T]
//
// With --rtt-ms the first hop is reached through a delay line of that round
// trip (tests/support/delay_line), as a jump host at a distance.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/main_context.h"
#include "features/transfer/sftp_transfer_executors.h"
#include "features/transfer/transfer_bloc.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/delay_line.h"
#include "two_jump_hosts.h"

namespace {

using namespace prellix;
using prellix::test::SshdFixture;
using prellix::test::TestKey;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Sorts its own copy and needs at least one value. Three rounds give index 1, the true middle;
// four give index 2, the upper of the middle pair.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns the first field of the file, the one-minute load average, as text; it stays empty when
// the file cannot be read.
std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

// Creates the parent folders itself, so callers can name a file in a folder that does not exist
// yet.
void writeFile(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::string bytes(size, '\0');
  // Keeps the low eight bits of a mix of two patterns: the product repeats every 256 bytes, and
  // the shifted index changes it every 512. Byte 0 is 0, while byte 512 is 1, so neighbouring
  // blocks differ.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 131) ^ (i >> 9));
  std::ofstream(path, std::ios::binary) << bytes;
}

// Selects which opener download() hands to the executors; none leaves the opener empty, so the
// browsing session carries the transfer alone.
enum class Lanes { none, channels, logins };

// Seconds for one download with a fresh queue over an open session.
double download(SshClientService& ssh, SftpService& sftp, const ServerConnection& connection, Lanes lanes,
                const std::string& source, const std::string& target, bool isDirectory) {
  TransferLanePool::Opener opener;
  // Passes on the id of the open session, so the lane becomes another channel of that connection.
  if (lanes == Lanes::channels) opener = [&ssh](std::string id) { return ssh.openLane(std::move(id)); };
  // Ignores the id and passes a copy of the whole server record, jump hosts included, so that each
  // lane logs in by itself.
  if (lanes == Lanes::logins) opener = [&ssh, connection](std::string) { return ssh.openLane(connection); };
  auto executors = std::make_shared<SftpTransferExecutors>(sftp, opener, SftpTransferExecutors::Options{});
  // The bus address names a socket path that does not exist, which keeps the benchmark off the
  // desktop's session bus.
  auto bloc = std::make_shared<TransferBloc>(
      executors,
      BackgroundTransferService::create({.busAddress = "unix:path=/nonexistent", .callTimeoutMs = 100}));
  AddTransferTaskEvent event;
  event.type = TransferType::sftpToLocal;
  event.sourcePath = source;
  event.targetPath = target;
  event.sourceServerId = connection.id;
  event.targetServerId = "__local__";
  event.sourceTabId = "a";
  event.targetTabId = "b";
  event.isDirectory = isDirectory;
  const auto start = Clock::now();
  bloc->add(event);
  // The list is checked for being empty first because at(0) throws on an empty one, and the added
  // event may not have become a task yet. The queue is new for each call, so index 0 is this
  // download.
  runMainLoopUntil([&] { return !bloc->state().tasks->empty() && bloc->state().tasks->at(0).isFinished(); },
                   600000);
  // Read before the queue is closed and the loop drained, so neither counts towards the download.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto& task = bloc->state().tasks->at(0);
  if (task.status != TransferStatus::success)
    std::printf("failed: %s\n", task.errorMessage.value_or("?").c_str());
  bloc->close();
  // The condition never holds, so the loop turns for the full 200 ms and work left over from
  // closing can finish before the queue and executors are released.
  runMainLoopUntil([] { return false; }, 200);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int mib = 256;
  int files = 400;
  int repeat = 3;
  int rttMs = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--files")) files = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rtt-ms")) rttMs = std::atoi(argv[i + 1]);
  }
  bench::TwoJumpHosts hosts;
  SshdFixture& target = hosts.target;
  const std::string& user = hosts.user;
  std::string jumps = hosts.jumps;
  // Declared at this level so the delay line outlives the block that creates it and serves every
  // later connection, those of OpenSSH included.
  std::unique_ptr<test::DelayLine> distance;
  if (rttMs > 0) {
    distance = std::make_unique<test::DelayLine>(hosts.first.port(), std::chrono::milliseconds(rttMs));
    // Rebuilds the hop list with the delay line's port in place of the first host's. The second
    // hop keeps its own port, as it is reached through the first and so already bears the delay.
    jumps = user + "@127.0.0.1:" + std::to_string(distance->port()) + "," + user +
            "@127.0.0.1:" + std::to_string(hosts.second.port());
    std::printf("first hop at %d ms round trip\n", rttMs);
  }
  const fs::path remote = target.makeRemoteDir("jumped-lanes-bench");
  writeFile(remote / "large.bin", std::size_t(mib) << 20);
  // Files of 64 KiB each, the size treeMib below counts with; the two must change together.
  for (int i = 0; i < files; ++i) writeFile(remote / "tree" / ("f" + std::to_string(i)), 64 * 1024);
  char scratch[] = "/tmp/prellix-jumped-lanes-XXXXXX";
  const fs::path dir = mkdtemp(scratch);

  SshClientOptions options;
  options.knownHostsPath = (dir / "known_hosts").string();
  options.userKnownHostsPath.clear();
  options.sshConfigPath.clear();
  SshClientService ssh(options);
  SftpService sftp(ssh);
  ServerConnection connection("bench", target.host(), target.port(), user, std::nullopt,
                              SshAuthMethod::privateKey, std::nullopt, target.keyPath(TestKey::ed25519));
  connection.jumpHosts = jumps;
  // Holds three outcomes: no value while the login runs, an empty text once it succeeded, and the
  // error message when it failed.
  std::optional<std::string> failure;
  auto login = [](SshClientService* pool, ServerConnection record,
                  std::optional<std::string>* outcome) -> Task<void> {
    co_await pool->connect(std::move(record));
    *outcome = "";
  };
  // Login happens once, outside the timed part; all three rows then download over this session.
  // The pointers passed in refer to locals of main, which outlive the wait.
  spawn(login(&ssh, connection, &failure), [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  runMainLoopUntil([&] { return failure.has_value(); }, 60000);
  // Without a value the wait ended first, and value_or supplies the message for that case.
  if (!failure || !failure->empty()) {
    std::printf("login failed: %s\n", failure.value_or("timed out").c_str());
    return 1;
  }

  struct Row {
    const char* name;
    Lanes lanes;
  };
  // The default 400 files of 64 KiB make 25 MiB.
  const double treeMib = files * 64.0 / 1024.0;
  for (const Row& row : {Row{"session only", Lanes::none}, Row{"channel lanes", Lanes::channels},
                         Row{"login lanes", Lanes::logins}}) {
    std::vector<double> large;
    std::vector<double> tree;
    for (int i = 0; i < repeat; ++i) {
      // Empties the output folder before each round, so no download meets files left by the one
      // before.
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      large.push_back(download(ssh, sftp, connection, row.lanes, (remote / "large.bin").string(),
                               (dir / "out" / "large.bin").string(), false));
      tree.push_back(download(ssh, sftp, connection, row.lanes, (remote / "tree").string(),
                              (dir / "out" / "tree").string(), true));
    }
    // The load is read after the row's last round, so it reflects that row's work together with
    // what ran in the minute before.
    std::printf(
        "prellix %-14s %d MiB file %6.2f s (%6.1f MiB/s)   %d files %6.2f s (%6.1f MiB/s)   load %s\n",
        row.name, mib, median(large), mib / median(large), files, median(tree), treeMib / median(tree),
        load().c_str());
  }

  // OpenSSH's sftp through the same hops, same key.
  const std::string config = (dir / "ssh_config").string();
  std::ofstream(config) << "Host *\n  IdentityFile " << target.keyPath(TestKey::ed25519)
                        << "\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
                        << "  UserKnownHostsFile /dev/null\n  LogLevel QUIET\n";
  // Uses the same hop list as the rows above, so a delay line, when there is one, slows this
  // comparison equally. The port option is a capital P here, unlike in ssh.
  const std::string base = "sftp -q -F " + config + " -J " + jumps + " -P " + std::to_string(target.port()) +
                           " " + user + "@127.0.0.1";
  std::vector<double> large;
  std::vector<double> tree;
  for (int i = 0; i < repeat; ++i) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    auto start = Clock::now();
    // The get command reaches sftp on its standard input, and end of input ends the session. The
    // time therefore includes a login through every hop, which the rows above do not pay for their
    // browsing session.
    std::system(("echo 'get " + (remote / "large.bin").string() + " " + (dir / "out").string() + "/' | " +
                 base + " > /dev/null")
                    .c_str());
    large.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    std::system(("echo 'get -r " + (remote / "tree").string() + " " + (dir / "out").string() + "/' | " +
                 base + " > /dev/null")
                    .c_str());
    tree.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf(
      "OpenSSH sftp -J        %d MiB file %6.2f s (%6.1f MiB/s)   %d files %6.2f s (%6.1f MiB/s)   load %s\n",
      mib, median(large), mib / median(large), files, median(tree), treeMib / median(tree), load().c_str());
  fs::remove_all(dir);
  fs::remove_all(remote);
  return 0;
}
