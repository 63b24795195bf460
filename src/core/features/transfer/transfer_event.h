#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "models/transfer_task.h"

namespace prellix {

// Called with a tab id: the source tab released, or the target tab to refresh.
using TransferTabCallback = std::function<void(const std::string& tabId)>;

// Identifies one run of a task's executor. Reports carrying an execution id
// apply only while that run is the task's current one, so a cancelled run that
// is still winding down cannot touch the task, even after it was retried.
// 0 marks a report that does not come from an executor of this queue.
using TransferExecutionId = std::uint64_t;

struct AddTransferTaskEvent {
  std::string sourcePath;
  std::string targetPath;
  std::string sourceServerId;
  std::string targetServerId;
  std::string sourceTabId;
  std::string targetTabId;
  TransferType type = TransferType::sftpToLocal;
  bool isDirectory = false;
  TransferTabCallback onSourceReleased;
  TransferTabCallback onCompleted;

  bool operator==(const AddTransferTaskEvent& other) const {
    return sourcePath == other.sourcePath && targetPath == other.targetPath &&
           sourceServerId == other.sourceServerId && targetServerId == other.targetServerId &&
           sourceTabId == other.sourceTabId && targetTabId == other.targetTabId && type == other.type;
  }
};

struct StartNextTransferEvent {
  bool operator==(const StartNextTransferEvent&) const = default;
};

struct UpdateTransferProgressEvent {
  std::string taskId;
  double progress = 0.0;
  std::int64_t transferredBytes = 0;
  TransferExecutionId execution = 0;
  bool operator==(const UpdateTransferProgressEvent&) const = default;
};

struct TransferCompletedEvent {
  std::string taskId;
  TransferExecutionId execution = 0;
  bool operator==(const TransferCompletedEvent&) const = default;
};

struct TransferFailedEvent {
  std::string taskId;
  std::string error;
  TransferExecutionId execution = 0;
  bool operator==(const TransferFailedEvent&) const = default;
};

struct CancelTransferEvent {
  std::string taskId;
  bool operator==(const CancelTransferEvent&) const = default;
};

struct RetryFailedTransferEvent {
  std::string taskId;
  bool operator==(const RetryFailedTransferEvent&) const = default;
};

struct ClearCompletedTransfersEvent {
  bool operator==(const ClearCompletedTransfersEvent&) const = default;
};

struct RequestBackgroundPermissionEvent {
  bool operator==(const RequestBackgroundPermissionEvent&) const = default;
};

using TransferEvent =
    std::variant<AddTransferTaskEvent, StartNextTransferEvent, UpdateTransferProgressEvent,
                 TransferCompletedEvent, TransferFailedEvent, CancelTransferEvent, RetryFailedTransferEvent,
                 ClearCompletedTransfersEvent, RequestBackgroundPermissionEvent>;

}  // namespace prellix
