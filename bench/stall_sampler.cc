/*
 * Records what the main thread was doing during its longest stall. A watcher thread sees that the
 * last turn is too long ago and signals the main thread, whose handler stores its own call stack.
 * turned() ends a turn: it keeps the stacks if the stall was the longest so far, then clears them
 * and restarts the clock. Addresses become names only in longestStacks(), which keeps that slow
 * work out of the handler. The object must be constructed on the thread it is to watch.
 */
#include "stall_sampler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace prellix {
namespace {

// Written only by the signal handler and by turned(), both on the main thread.
std::array<StallSampler::Stack, StallSampler::kSamplesPerStall> current;
// The handler can interrupt turned() at any point, hence the type. It is raised only after its
// slot is filled, so slots below the count are complete.
volatile sig_atomic_t currentCount = 0;

constexpr int kSignal = SIGPROF;

std::string demangled(const char* name) {
  // The demangler allocates its result with malloc, so free releases it. Names it cannot parse,
  // such as those of C functions, are returned as they are.
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && text ? text.get() : name;
}

// Function names of addresses in this executable, from its debug information:
// most of ours are not in the dynamic symbol table.
std::map<uintptr_t, std::string> namesInExecutable(const std::vector<uintptr_t>& offsets) {
  std::map<uintptr_t, std::string> names;
  if (offsets.empty()) return names;
  // The pid is spelled out because "self" would mean the addr2line process. Each address yields
  // two lines, the function and then the place.
  std::string command = "addr2line -C -f -s -e /proc/" + std::to_string(::getpid()) + "/exe";
  for (uintptr_t offset : offsets) {
    char hex[32];
    std::snprintf(hex, sizeof hex, " 0x%lx", static_cast<unsigned long>(offset));
    command += hex;
  }
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return names;
  char function[4096];
  char place[4096];
  for (uintptr_t offset : offsets) {
    // Answers are matched to offsets by order alone; if the output ends early, the remaining
    // offsets get no name.
    if (!std::fgets(function, sizeof function, pipe) || !std::fgets(place, sizeof place, pipe)) break;
    function[std::strcspn(function, "\n")] = 0;
    place[std::strcspn(place, "\n")] = 0;
    names[offset] = std::string(function) + " (" + place + ")";
  }
  ::pclose(pipe);
  return names;
}

}  // namespace

StallSampler::StallSampler(int afterMs)
    : afterMs_(afterMs), mainThread_(pthread_self()), lastTurnUs_(g_get_monotonic_time()) {
  // backtrace() loads its unwinder on first use, which must not happen inside
  // the signal handler.
  void* warmUp[2];
  ::backtrace(warmUp, 2);
  struct sigaction action {};
  action.sa_handler = &StallSampler::onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(kSignal, &action, nullptr);
  // Started last: without the handler in place, the first SIGPROF would end the process.
  thread_ = std::thread([this] { watch(); });
}

StallSampler::~StallSampler() {
  stop_ = true;
  // Joined first so that no further signal is sent; one still on its way is then ignored instead
  // of taking the default action.
  thread_.join();
  signal(kSignal, SIG_IGN);
}

void StallSampler::onSignal(int) {
  const int index = currentCount;
  if (index >= kSamplesPerStall) return;
  current[index].depth = ::backtrace(current[index].frames, kFrames);
  currentCount = index + 1;
}

void StallSampler::turned(gint64 stallUs) {
  if (stallUs > longestUs_) {
    longestUs_ = stallUs;
    longest_.assign(current.begin(), current.begin() + currentCount);
  }
  currentCount = 0;
  lastTurnUs_ = g_get_monotonic_time();
}

void StallSampler::watch() {
  gint64 sampledTurn = -1;
  int sent = 0;
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const gint64 turn = lastTurnUs_;
    // A changed turn time means the loop has moved on, so the count of requests starts again.
    if (turn != sampledTurn) sampledTurn = turn, sent = 0;
    // Spread over the stall: the first sample shows what began it, later ones
    // what it is still in.
    const gint64 heldMs = (g_get_monotonic_time() - turn) / 1000;
    // With afterMs_ at 50, samples are requested at about 50, 100 and 150 ms, until
    // kSamplesPerStall is reached.
    if (sent < kSamplesPerStall && heldMs >= afterMs_ * (1 + sent)) {
      ++sent;
      pthread_kill(mainThread_, kSignal);
    }
  }
}

std::vector<std::string> StallSampler::longestStacks() const {
  // Looking up a function of this file gives the executable's load address, which tells its frames
  // from those of shared libraries.
  Dl_info self{};
  ::dladdr(reinterpret_cast<void*>(&demangled), &self);
  const auto inExecutable = [&](const Dl_info& info) { return info.dli_fbase == self.dli_fbase; };
  std::vector<uintptr_t> offsets;
  for (const auto& stack : longest_) {
    for (int i = 0; i < stack.depth; ++i) {
      Dl_info info{};
      // A frame holds the return address, just past the call; one byte less falls inside the call
      // and so names the right line.
      const auto address = reinterpret_cast<uintptr_t>(stack.frames[i]) - 1;
      if (::dladdr(reinterpret_cast<void*>(address), &info) && inExecutable(info))
        offsets.push_back(address - reinterpret_cast<uintptr_t>(info.dli_fbase));
    }
  }
  const auto names = namesInExecutable(offsets);
  std::vector<std::string> lines;
  // The first two frames are the handler and the kernel's return trampoline.
  for (const auto& stack : longest_) {
    std::string line;
    for (int i = 2; i < stack.depth; ++i) {
      Dl_info info{};
      const auto address = reinterpret_cast<uintptr_t>(stack.frames[i]) - 1;
      // The name comes from debug information, else the dynamic symbol, else the library's path,
      // else "?".
      std::string name = "?";
      if (::dladdr(reinterpret_cast<void*>(address), &info)) {
        const auto found = names.find(address - reinterpret_cast<uintptr_t>(info.dli_fbase));
        if (inExecutable(info) && found != names.end()) {
          name = found->second;
        } else if (info.dli_sname) {
          name = demangled(info.dli_sname);
        } else if (info.dli_fname) {
          name = std::string("(") + info.dli_fname + ")";
        }
      }
      // Innermost first, so "a < b" reads as a called by b.
      line += (line.empty() ? "" : " < ") + name;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace prellix
