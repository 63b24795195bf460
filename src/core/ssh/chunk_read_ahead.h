#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "async/cancellation.h"
#include "async/task.h"
#include "ssh/sftp_read_pipeline.h"

namespace prellix {

class SessionWorker;

// The next chunk of a RemoteReader, read on the session's worker while the
// consumer is still busy with the previous one, so that the network, the
// worker and the UI thread work at the same time. Started at once; take()
// waits for it. Dropping it discards the chunk.
class ChunkReadAhead {
 public:
  static std::shared_ptr<ChunkReadAhead> start(const std::shared_ptr<SessionWorker>& worker,
                                               std::uint64_t pipelineId, CancellationToken cancellation);
  static Task<SftpReadPipeline::Chunk> take(std::shared_ptr<ChunkReadAhead> readAhead);

 private:
  struct Waiter {
    std::shared_ptr<ChunkReadAhead> readAhead;
    bool await_ready() const noexcept { return readAhead->done_; }
    void await_suspend(std::coroutine_handle<> handle) { readAhead->waiter_ = handle; }
    void await_resume() const noexcept {}
  };

  // Written on the worker, read on the UI thread after done_ is set there.
  std::optional<SftpReadPipeline::Chunk> chunk_;
  std::exception_ptr error_;
  // UI thread only.
  bool done_ = false;
  std::coroutine_handle<> waiter_;
};

}  // namespace prellix
