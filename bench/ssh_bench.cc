// Listing a folder of 100,000 entries and reading a 1 GiB file through
// SftpService, side by side with OpenSSH sftp in the same run, against the
// loopback sshd fixture. Prints the times, the ratios with their targets and
// the peak memory of the listing.
//
//   ssh_bench [--entries N] [--mib M] [--repeat R]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "async/main_context.h"
#include "async/task.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/sshd_fixture.h"

namespace {

using namespace prellix;
using prellix::test::SshdFixture;
using prellix::test::TestKey;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Drives a task to its end from ordinary code by turning the main loop until it is done. The
// pointers are passed as parameters because a coroutine keeps those in its own frame, while lambda
// captures would vanish with the temporary closure.
template <class T>
T run(Task<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  spawn(
      [](Task<T> t, std::optional<T>* r, bool* d) -> Task<void> {
        r->emplace(co_await std::move(t));
        *d = true;
      }(std::move(task), &result, &done),
      [&](std::exception_ptr e) { error = e, done = true; });
  runMainLoopUntil([&] { return done; }, 600000);
  // A failed task also sets done, so the error is looked at first. No error and no result means
  // that the loop gave up waiting.
  if (error) std::rethrow_exception(error);
  if (!result) throw std::runtime_error("timed out");
  return std::move(*result);
}

// The template needs a value to store, so a void task is wrapped in one that returns true;
// exceptions still pass through to the caller.
void run(Task<void> task) {
  run([](Task<void> t) -> Task<bool> {
    co_await std::move(t);
    co_return true;
  }(std::move(task)));
}

// field is matched as a prefix and includes the colon: "VmRSS:" on a line with 51200 kB returns
// 51200. Returns 0 when the field is absent.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

// Writing 5 here makes Linux lower the peak, VmHWM, to the current resident size. A later reading
// then shows the peak since this call and not since the process started.
void resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Runs OpenSSH sftp with a batch file, output to /dev/null; returns seconds.
double openssh(const SshdFixture& sshd, const std::string& batch, const std::vector<std::string>& extra) {
  const std::string batchFile = sshd.tempDir() + "/bench.batch";
  // The temporary stream is closed at the end of this statement, so the batch is on file before
  // sftp opens it.
  std::ofstream(batchFile) << batch << "\n";
  std::vector<std::string> argv = {"sftp", "-q",
                                   "-b",   batchFile,
                                   "-i",   sshd.keyPath(TestKey::ed25519),
                                   "-o",   "StrictHostKeyChecking=no",
                                   "-o",   "UserKnownHostsFile=/dev/null",
                                   "-o",   "BatchMode=yes",
                                   "-P",   std::to_string(sshd.port())};
  // Extra options go in before the destination, which has to be the last argument.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(sshd.keyUser() + "@" + sshd.host());
  // The clock covers starting the process, connecting, logging in and the transfer, which is why
  // our side is compared by its time with the connection.
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp("sftp", args.data());
    // Reached only if execvp fails. _exit skips the output buffers and exit handlers copied from
    // the parent, and 127 makes the parent throw below.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = secondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("OpenSSH sftp failed: " + batch);
  return took;
}

// Seconds for one run: withConnect matches what the sftp process has to do, alone starts when the
// client is ready.
struct Ours {
  double withConnect = 0;
  double alone = 0;
};

ServerConnection connection(const SshdFixture& sshd) {
  return ServerConnection("bench", sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                          SshAuthMethod::privateKey, std::nullopt, sshd.keyPath(TestKey::ed25519));
}

SshClientOptions options(const SshdFixture& sshd) {
  SshClientOptions options;
  options.knownHostsPath = sshd.tempDir() + "/bench_known_hosts";
  return options;
}

Ours ourListing(const SshdFixture& sshd, const std::string& folder, std::size_t expected, long* peakKb) {
  // A new pool for each call makes every round pay for connection and login, as each sftp process
  // does. It is declared before the service that uses it and so outlives it.
  SshClientService pool(options(sshd));
  SftpService sftp(pool);
  const auto start = Clock::now();
  run(pool.connect(connection(sshd)));
  // Asking for the client now puts any setup it needs before the connected mark, outside the time
  // of the listing alone.
  run(pool.getSftpClient("bench"));
  const double connected = secondsSince(start);
  // The baseline is taken just before the peak is reset: 60,000 kB here and a peak of 95,000 kB
  // give 35,000 kB for the listing. The caller's value is only ever raised, so memory is judged by
  // the worst round although times are judged by the best.
  const long before = statusKb("VmRSS:");
  resetPeakMemory();
  const auto listed = run(sftp.listDirectory("bench", folder));
  const double total = secondsSince(start);
  *peakKb = std::max(*peakKb, statusKb("VmHWM:") - before);
  // A short listing must not win with a fast time, so a wrong count ends the benchmark.
  if (listed.size() != expected)
    throw std::runtime_error("listing returned " + std::to_string(listed.size()));
  return {total, total - connected};
}

// Takes the reader by value so that it lives in the coroutine frame across suspensions. Each chunk
// is dropped before the next is awaited; sink stays open and belongs to the caller.
Task<std::uint64_t> drainToNull(RemoteReader reader, int sink) {
  std::uint64_t total = 0;
  while (auto chunk = co_await reader.next()) {
    if (write(sink, chunk->data(), chunk->size()) < 0) throw std::runtime_error("write failed");
    total += chunk->size();
  }
  co_return total;
}

Ours ourRead(const SshdFixture& sshd, const std::string& path, std::uint64_t expected) {
  SshClientService pool(options(sshd));
  SftpService sftp(pool);
  const int sink = open("/dev/null", O_WRONLY);
  const auto start = Clock::now();
  run(pool.connect(connection(sshd)));
  run(pool.getSftpClient("bench"));
  const double connected = secondsSince(start);
  const std::uint64_t read = run(drainToNull(sftp.openRead("bench", path), sink));
  const double total = secondsSince(start);
  close(sink);
  if (read != expected) throw std::runtime_error("read " + std::to_string(read) + " bytes");
  return {total, total - connected};
}

// The last block is cut to fit: 2.5 MiB is written as 1, 1 and 0.5 MiB. A short write counts as a
// failure, so the file has the full size on return.
void writeZeros(const std::string& path, std::uint64_t bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> block(1 << 20, 0);
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    const auto n = std::min<std::uint64_t>(block.size(), bytes - done);
    if (write(fd, block.data(), n) != ssize_t(n)) throw std::runtime_error("could not write the test file");
  }
  close(fd);
}

}  // namespace

// Exits with 0 when the targets are met, 1 when one is missed and 2 when the benchmark could not
// finish.
int main(int argc, char** argv) {
  std::size_t entries = 100000;
  std::uint64_t mib = 1024;
  int repeat = 3;
  // Arguments are read in pairs, and i + 1 < argc keeps the value in range. Unknown flags are
  // skipped with their value, and a last flag without one is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--entries") entries = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--mib") mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--repeat") repeat = std::atoi(argv[i + 1]);
  }
  try {
    SshdFixture sshd;
    const std::string folder = sshd.makeRemoteDir("listing");
    std::printf("Preparing %zu entries and a %llu MiB file...\n", entries, (unsigned long long)mib);
    std::fflush(stdout);
    for (std::size_t i = 0; i < entries; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/entry-%06zu.dat", i);
      // The fixture's remote folder is a local path, so the entries are made directly, as empty
      // files, without going through SSH.
      const int fd = open((folder + name).c_str(), O_WRONLY | O_CREAT, 0644);
      close(fd);
    }
    const std::string big = sshd.makeRemoteDir("reading") + "/big.bin";
    // Shifting by 20 turns MiB into bytes: 1024 becomes 1,073,741,824.
    const std::uint64_t bytes = mib << 20;
    writeZeros(big, bytes);

    // The best times start far above any real run, so the first round replaces them.
    double bestOpensshList = 1e9;
    double bestOursList = 1e9;
    double bestOursListAlone = 1e9;
    long listingPeakKb = 0;
    double bestOpensshGet = 1e9;
    double bestOpensshGetGcm = 1e9;
    double bestOursRead = 1e9;
    double bestOursReadAlone = 1e9;
    // Both sides run in every round, so a change in the machine's load tends to touch both. Each
    // minimum is kept by itself and may come from a different round.
    for (int round = 0; round < repeat; ++round) {
      bestOpensshList = std::min(bestOpensshList, openssh(sshd, "ls -1 " + folder, {}));
      const Ours list = ourListing(sshd, folder, entries, &listingPeakKb);
      bestOursList = std::min(bestOursList, list.withConnect);
      bestOursListAlone = std::min(bestOursListAlone, list.alone);

      bestOpensshGet = std::min(bestOpensshGet, openssh(sshd, "get " + big + " /dev/null", {}));
      // A second reference with a fixed cipher; its ratio is printed but has no target.
      bestOpensshGetGcm = std::min(
          bestOpensshGetGcm, openssh(sshd, "get " + big + " /dev/null", {"-c", "aes128-gcm@openssh.com"}));
      const Ours read = ourRead(sshd, big, bytes);
      bestOursRead = std::min(bestOursRead, read.withConnect);
      bestOursReadAlone = std::min(bestOursReadAlone, read.alone);
    }

    const double mibs = double(mib);
    // The two ratios point in opposite ways. For the listing, 1.2 s against 1.0 s gives 1.20, and
    // lower is better; for the read, OpenSSH at 2.0 s and ours at 2.5 s give 0.80, and higher is
    // better.
    const double listRatio = bestOursList / bestOpensshList;
    const double readRatio = bestOpensshGet / bestOursRead;  // speed: ours relative to OpenSSH
    const bool listOk = listRatio <= 1.5;
    // The peak is in kB, so 100 MB is 102,400.
    const bool memoryOk = listingPeakKb < 100 * 1024;
    const bool readOk = readRatio >= 0.65;
    std::printf("\nBest of %d runs, each including connection and login\n", repeat);
    std::printf("Listing %zu entries\n", entries);
    std::printf("  OpenSSH sftp -b 'ls -1'        %8.3f s\n", bestOpensshList);
    std::printf("  SftpService.listDirectory      %8.3f s   (listing alone %.3f s)\n", bestOursList,
                bestOursListAlone);
    std::printf("  time ratio (ours / OpenSSH)    %8.2f    target <= 1.50  %s\n", listRatio,
                listOk ? "ok" : "MISSED");
    std::printf("  peak memory of the listing     %8.1f MB  target < 100   %s\n", listingPeakKb / 1024.0,
                memoryOk ? "ok" : "MISSED");
    std::printf("Reading %llu MiB to /dev/null\n", (unsigned long long)mib);
    std::printf("  OpenSSH sftp get (defaults)    %8.3f s   %7.1f MiB/s\n", bestOpensshGet,
                mibs / bestOpensshGet);
    std::printf("  OpenSSH sftp get -c aes128-gcm %8.3f s   %7.1f MiB/s\n", bestOpensshGetGcm,
                mibs / bestOpensshGetGcm);
    std::printf("  SftpService.openRead           %8.3f s   %7.1f MiB/s   (reading alone %.3f s)\n",
                bestOursRead, mibs / bestOursRead, bestOursReadAlone);
    std::printf("  speed ratio (ours / OpenSSH)   %8.2f    target >= 0.65  %s\n", readRatio,
                readOk ? "ok" : "MISSED");
    std::printf("  speed ratio vs. aes128-gcm     %8.2f\n", bestOpensshGetGcm / bestOursRead);
    return listOk && memoryOk && readOk ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 2;
  }
}
