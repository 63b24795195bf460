#pragma once

#include <cstdint>
#include <functional>

#include "async/cancellation.h"
#include "async/task.h"
#include "models/transfer_task.h"

namespace prellix {

// What one run of an executor gets from the queue: the token that the queue
// trips when the task is cancelled or the queue closes, and the sink for its
// progress (bytes done and total of the whole task, once per chunk).
struct TransferRun {
  CancellationToken token;
  std::function<void(std::int64_t done, std::int64_t total)> reportProgress;
};

// Moves the bytes of one task. Each operation ends normally when everything
// was written, or with the error that stopped it; a run whose token was
// tripped stops at its next chunk, closes what it opened and ends with any
// error (the queue ignores it).
class TransferExecutors {
 public:
  virtual ~TransferExecutors() = default;
  virtual Task<void> sftpToLocal(TransferTask task, TransferRun run) = 0;
  virtual Task<void> localToSftp(TransferTask task, TransferRun run) = 0;
  virtual Task<void> sftpToSftp(TransferTask task, TransferRun run) = 0;
};

}  // namespace prellix
