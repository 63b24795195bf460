#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "async/bloc.h"
#include "async/cancellation.h"
#include "features/transfer/transfer_event.h"
#include "features/transfer/transfer_executors.h"
#include "features/transfer/transfer_lane_pool.h"
#include "features/transfer/transfer_state.h"
#include "services/background_transfer_service.h"

namespace prellix {

class SftpService;

// The queue of file transfers: runs at most three at a time, oldest waiting
// first, collects their progress, notifies the desktop when one ends and calls
// the explorer back to refresh the destination tab and release the source tab.
class TransferBloc : public Bloc<TransferBloc, TransferState, TransferEvent> {
 public:
  static constexpr int kMaxRunning = 3;

  // The application's queue: remote files through sftp, notifications
  // through the shared service. With openLane, transfers also use up to four
  // extra connections per server (see TransferLanePool); without it, or when
  // a server refuses them, everything goes through the browsing session.
  explicit TransferBloc(SftpService& sftp, TransferLanePool::Opener openLane = {});
  TransferBloc(std::shared_ptr<TransferExecutors> executors,
               std::shared_ptr<BackgroundTransferService> notifications);
  ~TransferBloc() override;

  // Also stops every running executor at its next chunk.
  void close() override;

  int runningCount() const { return runningCount_; }

  // Size text of the progress notification.
  static std::string formatBytes(std::int64_t bytes);

 private:
  // Handlers: one handle(E) per event type, called by the base.
  friend Bloc;

  struct Execution {
    TransferExecutionId id = 0;
    CancellationToken token;
  };

  Task<void> handle(AddTransferTaskEvent event);
  Task<void> handle(StartNextTransferEvent event);
  Task<void> handle(UpdateTransferProgressEvent event);
  Task<void> handle(TransferCompletedEvent event);
  Task<void> handle(TransferFailedEvent event);
  Task<void> handle(ClearCompletedTransfersEvent event);
  Task<void> handle(RetryFailedTransferEvent event);
  Task<void> handle(CancelTransferEvent event);
  Task<void> handle(RequestBackgroundPermissionEvent event);

  void tryStartNext();
  static Task<void> executeTransfer(std::shared_ptr<TransferBloc> self, TransferTask task,
                                    Execution execution);
  void reportProgress(const TransferTask& task, std::int64_t done, std::int64_t total,
                      TransferExecutionId execution);
  void handlePostTransfer(const TransferTask& task, bool success);
  void finishRun(const std::string& taskId, bool success, const std::string& error);
  // Whether a report of run `execution` may change the task now.
  bool isCurrentRun(const std::string& taskId, TransferExecutionId execution) const;
  void endRun(const std::string& taskId);
  // The current task of that id, or null.
  TransferTaskList::Entry findTask(const std::string& taskId) const;
  // The list with the task changed; keeps the queue's own indexes in step.
  TransferTaskList updateTask(const std::string& taskId, const TransferTaskChange& change);

  std::shared_ptr<TransferExecutors> executors_;
  std::shared_ptr<BackgroundTransferService> notifications_;
  int runningCount_ = 0;
  bool backgroundPermission_ = false;
  std::map<std::string, TransferTabCallback> sourceReleasedCallbacks_;
  std::map<std::string, TransferTabCallback> completedCallbacks_;
  // The current run of each running task.
  std::map<std::string, Execution> runs_;
  TransferExecutionId lastExecutionId_ = 0;
  // With thousands of tasks queued, every report and every start would
  // otherwise walk the whole list: where each task sits, where the first
  // waiting task may be (none before this), and how many unfinished tasks
  // read from each tab.
  std::unordered_map<std::string, std::size_t> positions_;
  std::size_t firstWaiting_ = 0;
  std::unordered_map<std::string, int> unfinishedBySourceTab_;
};

}  // namespace prellix
