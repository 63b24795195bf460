// Runs transfers through the application's own path (SftpService, the
// transfer queue and its executors on a GLib main loop) and prints one line per
// task, then the longest time the main loop was kept from running, with how
// the main thread spent it (see StallMeter).
//
//   transfer_bench --host H --port P --user U (--identity KEYFILE [--passphrase S] | --password S)
//                  --known-hosts FILE [--single-connection]
//                  (--download REMOTE_PATH LOCAL_DIR | --upload LOCAL_PATH REMOTE_DIR
//                   | --copy REMOTE_PATH REMOTE_DIR | --list REMOTE_DIR)...
//
// Listings run first, one after another, through the browsing session's own
// listing; their lines read "task=<n> status=<success|failed> entries=<count>
// seconds=<s>". Tasks are numbered in the order they were given.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/main_context.h"
#include "features/transfer/sftp_transfer_executors.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_lane_pool.h"
#include "models/server_connection.h"
#include "ssh/sftp_file_attributes.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "stall_sampler.h"

namespace prellix {
namespace {

constexpr const char* kServerId = "bench-server";
constexpr const char* kTabId = "bench-tab";

struct Request {
  TransferType type;
  std::string source;
  std::string folder;
  bool list = false;
};

struct Arguments {
  std::string host;
  int port = 22;
  std::string user;
  std::optional<std::string> identity;
  std::optional<std::string> passphrase;
  std::optional<std::string> password;
  std::string knownHosts;
  bool singleConnection = false;
  std::vector<Request> requests;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "transfer_bench: %s\n"
               "usage: transfer_bench --host H --port P --user U (--identity KEYFILE [--passphrase S] | "
               "--password S)\n"
               "                      --known-hosts FILE [--single-connection]\n"
               "                      (--download REMOTE_PATH LOCAL_DIR | --upload LOCAL_PATH REMOTE_DIR | "
               "--copy REMOTE_PATH REMOTE_DIR | --list REMOTE_DIR)...\n",
               problem.c_str());
  std::exit(2);
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  bool havePort = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(option + " needs a value");
      return argv[++i];
    };
    auto request = [&](TransferType type) {
      const std::string source = value();
      args.requests.push_back({type, source, value()});
    };
    if (option == "--host") {
      args.host = value();
    } else if (option == "--port") {
      args.port = std::atoi(value().c_str());
      havePort = true;
    } else if (option == "--user") {
      args.user = value();
    } else if (option == "--identity") {
      args.identity = value();
    } else if (option == "--passphrase") {
      args.passphrase = value();
    } else if (option == "--password") {
      args.password = value();
    } else if (option == "--known-hosts") {
      args.knownHosts = value();
    } else if (option == "--single-connection") {
      args.singleConnection = true;
    } else if (option == "--download") {
      request(TransferType::sftpToLocal);
    } else if (option == "--upload") {
      request(TransferType::localToSftp);
    } else if (option == "--copy") {
      request(TransferType::sftpToSftp);
    } else if (option == "--list") {
      args.requests.push_back({TransferType::sftpToLocal, value(), "", true});
    } else {
      usage("unknown option " + option);
    }
  }
  if (args.host.empty() || !havePort || args.user.empty() || args.knownHosts.empty()) {
    usage("--host, --port, --user and --known-hosts are required");
  }
  if (args.identity.has_value() == args.password.has_value()) usage("give either --identity or --password");
  if (args.requests.empty()) usage("nothing to transfer");
  return args;
}

std::string baseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The destination as the explorer builds it: the folder, "/", the source's name.
std::string targetFor(const Request& request) {
  return request.folder + "/" + baseName(request.source);
}

// A thread that only sleeps a millisecond at a time and notes how late it
// woke. A virtual machine can wake a sleeping thread late (its processor was
// halted and the host was slow to resume it): no code of ours causes that, and
// the scheduler's statistics do not show it as waiting for a processor.
class WakeupLateness {
 public:
  WakeupLateness() : thread_([this] { run(); }) {}
  ~WakeupLateness() {
    stop_ = true;
    thread_.join();
  }
  WakeupLateness(const WakeupLateness&) = delete;
  WakeupLateness& operator=(const WakeupLateness&) = delete;

  // The latest any of its wake-ups came among the sleeps that overlap
  // [from, to] (monotonic microseconds).
  gint64 worstBetween(gint64 from, gint64 to) const {
    std::lock_guard lock(mutex_);
    gint64 worst = 0;
    for (const auto& sleep : lateSleeps_) {
      if (sleep.end >= from && sleep.start <= to) worst = std::max(worst, sleep.late);
    }
    return worst;
  }

 private:
  static constexpr gint64 kSleepUs = 1000;
  struct Sleep {
    gint64 start, end, late;
  };
  void run() {
    while (!stop_) {
      const gint64 start = g_get_monotonic_time();
      g_usleep(kSleepUs);
      const gint64 end = g_get_monotonic_time();
      const gint64 late = end - start - kSleepUs;
      if (late < 500) continue;
      std::lock_guard lock(mutex_);
      lateSleeps_.push_back({start, end, late});
    }
  }
  mutable std::mutex mutex_;
  std::vector<Sleep> lateSleeps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Measures how long the main loop goes without running a 2 ms timer, and how
// the main thread spent the longest such stall: running, ready to run but
// waiting for a processor (the machine's load, not our code), or woken late
// by the machine (see WakeupLateness); the rest it was blocked.
class StallMeter {
 public:
  StallMeter() {
    schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    last_ = g_get_monotonic_time();
    lastCpu_ = threadCpuUs();
    lastWait_ = runQueueUs();
    source_ = g_timeout_add(kIntervalMs, &StallMeter::tick, this);
  }
  ~StallMeter() {
    g_source_remove(source_);
    if (schedstat_ >= 0) ::close(schedstat_);
  }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;
  double maxStallMs() const { return double(maxStallUs_) / 1000.0; }
  // The main thread's own running time within the longest stall.
  double maxStallCpuMs() const { return double(maxStallCpuUs_) / 1000.0; }
  // Its time waiting for a processor within the longest stall.
  double maxStallWaitMs() const { return double(maxStallWaitUs_) / 1000.0; }
  // How late the machine woke a sleeping thread within the longest stall.
  double maxStallLateMs() const { return double(maxStallLateUs_) / 1000.0; }
  // The longest stall less its time waiting for a processor and less the
  // machine's late wake-ups: what the process itself kept the loop from,
  // running or blocked.
  double maxOwnStallMs() const { return double(maxOwnStallUs_) / 1000.0; }
  // The longest the main thread ran between two turns of the timer.
  double maxBusyMs() const { return double(maxBusyUs_) / 1000.0; }
  // Where the main thread was during the longest stall of its own (see
  // StallSampler): a stall made by the machine's load shows nothing of ours.
  std::vector<std::string> longestStallStacks() const { return sampler_.longestStacks(); }

 private:
  static constexpr int kIntervalMs = 2;
  // Stalls shorter than this are not worth a stack.
  static constexpr int kSampleAfterMs = 8;
  static gint64 threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return gint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }
  // Time spent ready to run but not running, from the kernel's scheduler
  // statistics (the second field); 0 where they are not kept.
  gint64 runQueueUs() const {
    char text[128];
    const ssize_t got = schedstat_ < 0 ? -1 : ::pread(schedstat_, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = 0;
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
    return gint64(waiting / 1000);
  }
  static gboolean tick(gpointer data) {
    auto* self = static_cast<StallMeter*>(data);
    const gint64 now = g_get_monotonic_time();
    const gint64 cpu = threadCpuUs();
    const gint64 wait = self->runQueueUs();
    const gint64 stall = now - self->last_ - kIntervalMs * 1000;
    const gint64 ownWithLateness = stall - (wait - self->lastWait_);
    // Looked up only for stalls worth knowing about: it takes a lock.
    const gint64 late = ownWithLateness > 2000 ? self->lateness_.worstBetween(self->last_, now) : 0;
    if (stall > self->maxStallUs_) {
      self->maxStallUs_ = stall;
      self->maxStallCpuUs_ = cpu - self->lastCpu_;
      self->maxStallWaitUs_ = wait - self->lastWait_;
      self->maxStallLateUs_ = late;
    }
    self->maxOwnStallUs_ = std::max(self->maxOwnStallUs_, ownWithLateness - late);
    self->sampler_.turned(ownWithLateness - late);
    self->maxBusyUs_ = std::max(self->maxBusyUs_, cpu - self->lastCpu_);
    self->last_ = now;
    self->lastCpu_ = cpu;
    self->lastWait_ = wait;
    return G_SOURCE_CONTINUE;
  }
  guint source_ = 0;
  gint64 last_ = 0;
  gint64 lastCpu_ = 0;
  gint64 maxStallUs_ = 0;
  gint64 maxStallCpuUs_ = 0;
  gint64 maxStallWaitUs_ = 0;
  gint64 maxStallLateUs_ = 0;
  WakeupLateness lateness_;
  int schedstat_ = -1;
  gint64 lastWait_ = 0;
  gint64 maxOwnStallUs_ = 0;
  gint64 maxBusyUs_ = 0;
  StallSampler sampler_{kSampleAfterMs};
};

Task<bool> isRemoteFolder(SftpService& sftp, std::string path) {
  const SftpFileAttributes attributes = co_await sftp.stat(kServerId, path);
  co_return attributes.isDirectory();
}

bool isLocalFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

template <class T>
T runToEnd(Task<T> task) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  spawn(
      [](Task<T> work, std::optional<T>* out, bool* finished) -> Task<void> {
        out->emplace(co_await std::move(work));
        *finished = true;
      }(std::move(task), &result, &done),
      [&](std::exception_ptr e) { error = e, done = true; });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

Task<bool> connect(SshClientService& ssh, ServerConnection connection) {
  co_await ssh.connect(connection);
  co_return true;
}

int run(const Arguments& args) {
  ServerConnection connection(kServerId, args.host, args.port, args.user, std::nullopt,
                              args.identity ? SshAuthMethod::privateKey : SshAuthMethod::password,
                              args.password, args.identity, args.passphrase);
  SshClientOptions sshOptions = SshClientService::defaultOptions();
  sshOptions.knownHostsPath = args.knownHosts;
  SshClientService ssh(sshOptions);
  SftpService sftp(ssh);
  try {
    runToEnd(connect(ssh, connection));
  } catch (...) {
    std::fprintf(stderr, "transfer_bench: cannot connect: %s\n", errorText(std::current_exception()).c_str());
    return 1;
  }

  TransferLanePool::Opener openLane;
  if (!args.singleConnection) {
    openLane = [&ssh, connection](std::string) { return ssh.openLane(connection); };
  }
  // The same executors and queue as the application; only the desktop
  // notifications are left out.
  auto bloc = std::make_shared<TransferBloc>(
      std::make_shared<SftpTransferExecutors>(sftp, openLane),
      BackgroundTransferService::create({.busAddress = "unix:path=/nonexistent", .callTimeoutMs = 100}));

  // One line per request, by its number.
  std::map<int, std::string> lines;
  bool allSucceeded = true;
  StallMeter stalls;
  int number = 0;
  std::size_t transfers = 0;
  for (const auto& request : args.requests) {
    ++number;
    if (!request.list) {
      ++transfers;
      continue;
    }
    const gint64 start = g_get_monotonic_time();
    std::size_t entries = 0;
    std::string error;
    try {
      entries = runToEnd(sftp.listDirectory(kServerId, request.source)).size();
    } catch (...) {
      error = errorText(std::current_exception());
    }
    const double seconds = double(g_get_monotonic_time() - start) / 1e6;
    allSucceeded = allSucceeded && error.empty();
    char line[256];
    std::snprintf(line, sizeof line, "task=%d status=%s entries=%zu seconds=%.3f", number,
                  error.empty() ? "success" : "failed", entries, seconds);
    lines[number] = std::string(line) + (error.empty() ? "" : " error=" + error);
  }

  std::map<std::string, gint64> started;
  std::map<std::string, gint64> ended;
  bloc->listen([&](const TransferState& state) {
    for (const auto& task : *state.tasks) {
      const gint64 now = g_get_monotonic_time();
      if (task.status == TransferStatus::running && !started.count(task.id)) started[task.id] = now;
      if (task.isFinished() && !ended.count(task.id)) ended[task.id] = now;
    }
  });

  std::vector<int> transferNumbers;
  number = 0;
  for (const auto& request : args.requests) {
    ++number;
    if (request.list) continue;
    transferNumbers.push_back(number);
    AddTransferTaskEvent event;
    event.type = request.type;
    event.sourcePath = request.source;
    event.targetPath = targetFor(request);
    event.sourceServerId = request.type == TransferType::localToSftp ? "__local__" : kServerId;
    event.targetServerId = request.type == TransferType::sftpToLocal ? "__local__" : kServerId;
    event.sourceTabId = request.type == TransferType::localToSftp ? "__local__" : kTabId;
    event.targetTabId = request.type == TransferType::sftpToLocal ? "__local__" : kTabId;
    try {
      event.isDirectory = request.type == TransferType::localToSftp
                              ? isLocalFolder(request.source)
                              : runToEnd(isRemoteFolder(sftp, request.source));
    } catch (...) {
      event.isDirectory = false;  // the transfer itself reports the error
    }
    bloc->add(std::move(event));
  }
  auto allEnded = [&] {
    const auto& tasks = *bloc->state().tasks;
    return tasks.size() == transfers && std::all_of(tasks.begin(), tasks.end(), [](const TransferTask& task) {
             return task.isFinished();
           });
  };
  while (!allEnded()) g_main_context_iteration(nullptr, TRUE);
  const double maxStall = stalls.maxStallMs();
  const double maxStallCpu = stalls.maxStallCpuMs();
  const double maxStallWait = stalls.maxStallWaitMs();
  const double maxStallLate = stalls.maxStallLateMs();
  const double maxOwnStall = stalls.maxOwnStallMs();
  const double maxBusy = stalls.maxBusyMs();

  std::size_t index = 0;
  for (const auto& task : *bloc->state().tasks) {
    const bool ok = task.status == TransferStatus::success;
    allSucceeded = allSucceeded && ok;
    const double seconds = double(ended[task.id] - started[task.id]) / 1e6;
    char line[256];
    std::snprintf(line, sizeof line,
                  "task=%d status=%s bytes=%lld seconds=%.3f error=", transferNumbers[index++],
                  ok ? "success" : "failed", static_cast<long long>(task.transferredBytes), seconds);
    lines[transferNumbers[index - 1]] = line + task.errorMessage.value_or("");
  }
  for (const auto& [n, line] : lines) std::printf("%s\n", line.c_str());
  std::printf(
      "max_ui_stall_ms=%.1f max_ui_stall_cpu_ms=%.1f max_ui_stall_wait_ms=%.1f max_ui_stall_late_ms=%.1f "
      "max_ui_own_stall_ms=%.1f max_ui_busy_ms=%.1f\n",
      maxStall, maxStallCpu, maxStallWait, maxStallLate, maxOwnStall, maxBusy);
  for (const auto& stack : stalls.longestStallStacks())
    std::printf("max_ui_own_stall_stack: %s\n", stack.c_str());
  std::fflush(stdout);
  bloc->close();
  ssh.disconnectAll();
  return allSucceeded ? 0 : 1;
}

}  // namespace
}  // namespace prellix

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  const auto args = prellix::parse(argc, argv);
  return prellix::run(args);
}
