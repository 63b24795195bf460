#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/errors.h"
#include "async/task.h"
#include "features/transfer/transfer_executors.h"

namespace prellix::test {

// One run the queue started; the test decides how and when it ends.
struct FakeRun {
  TransferTask task;
  TransferRun run;
  // Set by the test: empty text ends the run normally, other text fails it.
  std::optional<std::string> outcome;
  // A run that keeps going after cancellation, to check that the queue
  // ignores what a cancelled run reports.
  bool ignoreCancel = false;
  bool stoppedByCancel = false;
  bool ended = false;

  void succeed() { outcome = ""; }
  void fail(std::string error) { outcome = std::move(error); }
  void report(std::int64_t done, std::int64_t total) { run.reportProgress(done, total); }
};

// Executors that move no bytes: every run waits until the test ends it, or
// until its token is tripped. Loops are bounded by the test's own deadline.
class FakeExecutors : public TransferExecutors {
 public:
  std::vector<std::shared_ptr<FakeRun>> runs;

  Task<void> sftpToLocal(TransferTask task, TransferRun run) override { return body(task, run); }
  Task<void> localToSftp(TransferTask task, TransferRun run) override { return body(task, run); }
  Task<void> sftpToSftp(TransferTask task, TransferRun run) override { return body(task, run); }

  std::shared_ptr<FakeRun> runOf(const std::string& sourcePath) const {
    std::shared_ptr<FakeRun> latest;
    for (const auto& run : runs)
      if (run->task.sourcePath == sourcePath) latest = run;
    return latest;
  }
  std::vector<std::string> startOrder() const {
    std::vector<std::string> order;
    for (const auto& run : runs) order.push_back(run->task.sourcePath);
    return order;
  }
  bool allEnded() const {
    for (const auto& run : runs)
      if (!run->ended) return false;
    return true;
  }

 private:
  Task<void> body(TransferTask task, TransferRun run) {
    auto control = std::make_shared<FakeRun>();
    control->task = task;
    control->run = run;
    runs.push_back(control);
    for (;;) {
      if (!control->ignoreCancel && run.token.cancelled()) {
        control->stoppedByCancel = true;
        control->ended = true;
        throw GeneralError("stopped");
      }
      if (control->outcome) break;
      co_await delay(1);
    }
    control->ended = true;
    if (!control->outcome->empty()) throw GeneralError(*control->outcome);
  }
};

}  // namespace prellix::test
