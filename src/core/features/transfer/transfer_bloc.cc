/*
 * Queues file transfers and drives each one through events. Adding a task appends it to the list
 * in the state and asks for a start; the start handler marks a waiting task as running and spawns
 * its executor, whose progress and outcome come back as further events stamped with the run's id.
 * An ending or a cancel frees a place, calls the explorer's callbacks and asks for the next start.
 * The task list is replaced rather than edited, so positions_, firstWaiting_ and
 * unfinishedBySourceTab_ must change together with it.
 */
#include "features/transfer/transfer_bloc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "async/errors.h"
#include "async/glib_handles.h"
#include "features/transfer/sftp_transfer_executors.h"

namespace prellix {

namespace {

constexpr const char* kCancelledByUser = "Cancelled by user";
constexpr const char* kCompletedTitle = "✅ Transfer complete";
constexpr const char* kFailedTitle = "❌ Transfer failed";

void callSafely(const TransferTabCallback& callback, const std::string& tabId) {
  if (!callback) return;
  try {
    callback(tabId);
  } catch (...) {
    // The explorer's callbacks only queue events; a failing one must not
    // stop the queue from starting its next task.
  }
}

}  // namespace

TransferBloc::TransferBloc(SftpService& sftp, TransferLanePool::Opener openLane)
    : TransferBloc(std::make_shared<SftpTransferExecutors>(sftp, std::move(openLane)),
                   BackgroundTransferService::instance()) {}

TransferBloc::TransferBloc(std::shared_ptr<TransferExecutors> executors,
                           std::shared_ptr<BackgroundTransferService> notifications)
    : Bloc(TransferState{}), executors_(std::move(executors)), notifications_(std::move(notifications)) {
  // Prepared now so that the first transfer rarely has to wait for it; a
  // failure here is retried by the first permission request.
  spawn(notifications_->initialise(), [](std::exception_ptr) {});
}

TransferBloc::~TransferBloc() {
  for (auto& [id, run] : runs_) run.token.cancel();
}

// The tokens are tripped before the base closes, so an executor that ends later leaves
// executeTransfer without adding an event to a closed queue.
void TransferBloc::close() {
  for (auto& [id, run] : runs_) run.token.cancel();
  Bloc::close();
}

// Units step by 1024, and zero or a negative count reads "0 B". 1536 gives "1.5 KB" and 5368709120
// gives "5.00 GB". Rounding does not move a value to the next unit: 1048575 is still below the MB
// limit and prints "1024.0 KB".
std::string TransferBloc::formatBytes(std::int64_t bytes) {
  char text[64];
  if (bytes < 1) return "0 B";
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < 1048576) {
    std::snprintf(text, sizeof text, "%.1f KB", double(bytes) / 1024.0);
  } else if (bytes >= 1073741824) {
    std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / 1073741824.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1048576.0);
  }
  return text;
}

// Goes straight to the index in positions_, so that map must match the list now in the state; a
// stale index would return another task.
TransferTaskList::Entry TransferBloc::findTask(const std::string& taskId) const {
  const auto position = positions_.find(taskId);
  if (position == positions_.end()) return nullptr;
  return state().tasks->entry(position->second);
}

// Returns the new list without emitting it, yet adjusts the counters at once. A caller must
// therefore emit the result, or the counters and the state drift apart. An unknown id gives back
// the list unchanged.
TransferTaskList TransferBloc::updateTask(const std::string& taskId, const TransferTaskChange& change) {
  const auto position = positions_.find(taskId);
  if (position == positions_.end()) return *state().tasks;
  const std::size_t index = position->second;
  const TransferTask& before = (*state().tasks)[index];
  TransferTask after = before.copyWith(change);
  // The count moves only when the task crosses between unfinished and finished: running to failed
  // takes one off, a retry from failed to waiting adds it again, and waiting to running changes
  // nothing.
  if (before.isFinished() != after.isFinished())
    unfinishedBySourceTab_[after.sourceTabId] += after.isFinished() ? -1 : 1;
  // A retried task may sit before the search start. With firstWaiting_ at 7, a retry of the task
  // at index 2 brings it back to 2; otherwise that task would not be found.
  if (after.status == TransferStatus::waiting) firstWaiting_ = std::min(firstWaiting_, index);
  return state().tasks->replaced(index, std::move(after));
}

void TransferBloc::tryStartNext() {
  if (runningCount_ < kMaxRunning) add(StartNextTransferEvent{});
}

Task<void> TransferBloc::handle(AddTransferTaskEvent event) {
  TransferTask task;
  task.id = newUuid();
  task.sourcePath = event.sourcePath;
  task.targetPath = event.targetPath;
  task.sourceServerId = event.sourceServerId;
  task.targetServerId = event.targetServerId;
  task.sourceTabId = event.sourceTabId;
  task.targetTabId = event.targetTabId;
  task.type = event.type;
  task.isDirectory = event.isDirectory;
  // Both callbacks stay stored after the task ends, because a retried task needs them again;
  // clearing the finished tasks is what removes them.
  sourceReleasedCallbacks_[task.id] = std::move(event.onSourceReleased);
  completedCallbacks_[task.id] = std::move(event.onCompleted);
  // The size before appending is the new task's index: with four tasks queued it gets 4.
  // firstWaiting_ needs no change, as it is at most that size.
  positions_[task.id] = state().tasks->size();
  ++unfinishedBySourceTab_[task.sourceTabId];
  emit(state().copyWith(state().tasks->appended(std::move(task))));
  tryStartNext();
  co_return;
}

Task<void> TransferBloc::handle(StartNextTransferEvent) {
  if (runningCount_ >= kMaxRunning) co_return;
  // Only a granted permission is remembered, so after a refusal or an error the next start asks
  // again. The transfer goes ahead whatever the answer.
  if (!backgroundPermission_) {
    try {
      backgroundPermission_ = co_await notifications_->requestBackgroundPermissions();
    } catch (...) {
      backgroundPermission_ = false;
    }
  }
  // The queue may have been closed during the wait for the permission, and no run may start after
  // that.
  if (isClosed()) co_return;
  // From here to the end there is no wait: the task is chosen and marked
  // running in one step, so concurrent handlers never pick the same task.
  if (runningCount_ >= kMaxRunning) co_return;
  const auto& current = *state().tasks;
  if (current.waitingCount() == 0) co_return;
  // Tasks before firstWaiting_ are not waiting, so the search starts there
  // rather than walking every finished task each time.
  const auto next =
      std::find_if(current.begin() + std::ptrdiff_t(std::min(firstWaiting_, current.size())), current.end(),
                   [](const TransferTask& task) { return task.status == TransferStatus::waiting; });
  if (next == current.end()) co_return;
  // With waiting tasks at 3 and 5, the search picks 3 and the next one begins at 4.
  firstWaiting_ = std::size_t(next - current.begin()) + 1;
  // Copied because the emit below replaces the list that `next` points into, while the executor
  // needs the task for its whole run.
  const TransferTask task = *next;

  emit(state().copyWith(updateTask(task.id, {.status = TransferStatus::running}), task.id));
  ++runningCount_;
  // Each run gets a new id and token, so reports of an earlier run of the same task no longer
  // match after a retry. Counting up before use keeps 0 free for reports that come from no
  // executor.
  Execution execution{++lastExecutionId_, CancellationToken{}};
  runs_[task.id] = execution;
  // The coroutine takes this pointer by value and so keeps the queue alive until the executor has
  // returned.
  auto self = std::static_pointer_cast<TransferBloc>(weak_from_this().lock());
  spawn(executeTransfer(self, task, execution), [](std::exception_ptr) {});

  // One event starts one task, so the handler asks for another while places and waiting tasks
  // remain. Five waiting tasks and no running one thus lead to three starts.
  if (runningCount_ < kMaxRunning && state().tasks->waitingCount() > 0) add(StartNextTransferEvent{});
}

Task<void> TransferBloc::executeTransfer(std::shared_ptr<TransferBloc> self, TransferTask task,
                                         Execution execution) {
  // The progress sink holds the queue weakly, so an executor that keeps the sink beyond its run
  // does not keep the queue alive with it.
  std::weak_ptr<TransferBloc> weak = self;
  TransferRun run{execution.token, [weak, task, execution](std::int64_t done, std::int64_t total) {
                    if (execution.token.cancelled()) return;
                    if (auto bloc = weak.lock()) bloc->reportProgress(task, done, total, execution.id);
                  }};
  std::exception_ptr error;
  try {
    switch (task.type) {
      case TransferType::sftpToSftp:
        co_await self->executors_->sftpToSftp(task, run);
        break;
      case TransferType::localToSftp:
        co_await self->executors_->localToSftp(task, run);
        break;
      case TransferType::sftpToLocal:
        co_await self->executors_->sftpToLocal(task, run);
        break;
    }
  } catch (...) {
    error = std::current_exception();
  }
  // A cancelled run reports nothing: its task was already failed by the
  // cancel, and may be running again under a new run.
  if (execution.token.cancelled()) co_return;
  // The outcome goes through an event instead of straight to finishRun, so that the handler can
  // check once more that this run is still the current one.
  if (error) {
    self->add(TransferFailedEvent{task.id, errorText(error), execution.id});
  } else {
    self->add(TransferCompletedEvent{task.id, execution.id});
  }
}

void TransferBloc::reportProgress(const TransferTask& task, std::int64_t done, std::int64_t total,
                                  TransferExecutionId execution) {
  // A total of zero gives 0.0 instead of a division by zero, and a count beyond the total is held
  // at 1.0.
  const double progress = total < 1 ? 0.0 : std::clamp(double(done) / double(total), 0.0, 1.0);
  add(UpdateTransferProgressEvent{task.id, progress, done, execution});
  const auto queued = findTask(task.id);
  const double shown = queued ? queued->progress : 0.0;
  // The report is compared with the progress held in the list. Against 0.40 there, 0.46 updates
  // the notification and 0.42 does not; a report of 1.0 does so regardless.
  if (progress - shown >= 0.05 || progress >= 1.0) {
    notifications_->showProgressNotification(BackgroundTransferService::notificationIdFor(task.id),
                                             "Transferring " + task.fileName(),
                                             std::to_string(std::lround(progress * 100)) + "% • " +
                                                 formatBytes(done) + " / " + formatBytes(total));
  }
}

bool TransferBloc::isCurrentRun(const std::string& taskId, TransferExecutionId execution) const {
  if (execution == 0) return true;
  const auto run = runs_.find(taskId);
  return run != runs_.end() && run->second.id == execution;
}

// The token is tripped after a normal end too, so that progress calls still arriving from that run
// are dropped in its sink. With the entry gone, isCurrentRun also refuses the run's queued
// reports.
void TransferBloc::endRun(const std::string& taskId) {
  const auto run = runs_.find(taskId);
  if (run == runs_.end()) return;
  run->second.token.cancel();
  runs_.erase(run);
}

// A report for a task that was removed, has stopped running or is under a newer run is dropped;
// otherwise a late one could overwrite the progress of a retried task.
Task<void> TransferBloc::handle(UpdateTransferProgressEvent event) {
  const auto task = findTask(event.taskId);
  if (!task || task->status != TransferStatus::running || !isCurrentRun(event.taskId, event.execution))
    co_return;
  emit(state().copyWith(
      updateTask(event.taskId, {.progress = event.progress, .transferredBytes = event.transferredBytes})));
}

// Frees a place without checking the task, so callers must first make sure that it is running
// under this run. The list is updated before handlePostTransfer, which relies on the task no
// longer counting as unfinished.
void TransferBloc::finishRun(const std::string& taskId, bool success, const std::string& error) {
  runningCount_ = std::clamp(runningCount_ - 1, 0, kMaxRunning);
  endRun(taskId);
  const TransferTaskChange change =
      success ? TransferTaskChange{.status = TransferStatus::success, .progress = 1.0}
              : TransferTaskChange{.status = TransferStatus::failed, .errorMessage = error};
  emit(state().copyWith(updateTask(taskId, change), std::nullopt, true));
  // Looked up again after the emit, so that the callbacks get the finished task and not its
  // running state.
  if (const auto task = findTask(taskId)) {
    spawn(notifications_->showCompletionNotification(task->fileName(),
                                                     BackgroundTransferService::notificationIdFor(taskId),
                                                     success ? kCompletedTitle : kFailedTitle),
          // A notification that cannot be shown changes nothing for the queue.
          [](std::exception_ptr) {});
    handlePostTransfer(*task, success);
  }
  tryStartNext();
}

Task<void> TransferBloc::handle(TransferCompletedEvent event) {
  const auto task = findTask(event.taskId);
  if (!task || task->status != TransferStatus::running || !isCurrentRun(event.taskId, event.execution))
    co_return;
  finishRun(event.taskId, true, {});
}

Task<void> TransferBloc::handle(TransferFailedEvent event) {
  const auto task = findTask(event.taskId);
  if (!task || task->status != TransferStatus::running || !isCurrentRun(event.taskId, event.execution))
    co_return;
  finishRun(event.taskId, false, event.error);
}

// The destination is refreshed only after a success, but the source tab is released after a
// failure or cancel as well, once no unfinished task reads from it. With two tasks from one tab,
// the first to end finds a count of 1 and releases nothing; the second finds 0 and calls its own
// callback.
void TransferBloc::handlePostTransfer(const TransferTask& task, bool success) {
  const std::string& taskId = task.id;
  const std::string sourceTabId = task.sourceTabId;
  const std::string targetTabId = task.targetTabId;
  if (success) {
    if (const auto callback = completedCallbacks_.find(taskId); callback != completedCallbacks_.end()) {
      callSafely(callback->second, targetTabId);
    }
  }
  // The task itself has finished by now, so any unfinished one left is another.
  const auto busy = unfinishedBySourceTab_.find(sourceTabId);
  if (busy == unfinishedBySourceTab_.end() || busy->second <= 0) {
    if (const auto callback = sourceReleasedCallbacks_.find(taskId);
        callback != sourceReleasedCallbacks_.end()) {
      callSafely(callback->second, sourceTabId);
    }
  }
}

Task<void> TransferBloc::handle(CancelTransferEvent event) {
  const auto task = findTask(event.taskId);
  // Only an unfinished task can be cancelled: a cancel that arrives just after
  // the task ended must neither turn a finished transfer into a failure nor
  // release its source tab a second time.
  if (task && !task->isFinished()) {
    // A waiting task holds no place, so the count falls only for a running one.
    if (task->status == TransferStatus::running) {
      runningCount_ = std::clamp(runningCount_ - 1, 0, kMaxRunning);
    }
    // Ended here rather than when the executor returns: it may take until its next chunk to stop,
    // and by then the task may have been retried.
    endRun(event.taskId);
    emit(state().copyWith(
        updateTask(event.taskId, {.status = TransferStatus::failed, .errorMessage = kCancelledByUser})));
    if (const auto cancelled = findTask(event.taskId)) handlePostTransfer(*cancelled, false);
  }
  tryStartNext();
  co_return;
}

Task<void> TransferBloc::handle(RetryFailedTransferEvent event) {
  const auto task = findTask(event.taskId);
  // A task that is still running must not get a second run beside its first.
  if (task && task->status == TransferStatus::failed) {
    // The task keeps its index, so it starts before waiting tasks that were added after it.
    // updateTask also counts it as unfinished again, which holds back the release of its source
    // tab.
    emit(state().copyWith(updateTask(event.taskId, {.status = TransferStatus::waiting,
                                                    .progress = 0.0,
                                                    .transferredBytes = 0,
                                                    .clearErrorMessage = true})));
  }
  tryStartNext();
  co_return;
}

Task<void> TransferBloc::handle(ClearCompletedTransfersEvent) {
  for (const auto& task : *state().tasks) {
    if (task.isFinished()) {
      sourceReleasedCallbacks_.erase(task.id);
      completedCallbacks_.erase(task.id);
    }
  }
  TransferTaskList kept = state().tasks->without([](const TransferTask& task) { return task.isFinished(); });
  // Removing tasks shifts those behind them: from finished, waiting, running, the last two move
  // from 1 and 2 to 0 and 1. The map is therefore rebuilt. unfinishedBySourceTab_ stays as it is,
  // since the removed tasks had already left it.
  positions_.clear();
  for (std::size_t i = 0; i < kept.size(); ++i) positions_[kept[i].id] = i;
  // Zero is a valid lower bound for any list; the next start moves it forward again.
  firstWaiting_ = 0;
  emit(state().copyWith(std::move(kept)));
  co_return;
}

// Once granted here, the permission spares later starts their wait for it.
Task<void> TransferBloc::handle(RequestBackgroundPermissionEvent) {
  try {
    backgroundPermission_ = co_await notifications_->requestBackgroundPermissions();
  } catch (...) {
    backgroundPermission_ = false;
  }
}

}  // namespace prellix
