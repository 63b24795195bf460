/*
 * Runs one pipeline read on the session's worker and brings its chunk or its exception to a
 * coroutine on the UI thread.
 */
#include "ssh/chunk_read_ahead.h"

#include <utility>

#include "async/main_context.h"
#include "ssh/session_worker.h"

namespace prellix {

std::shared_ptr<ChunkReadAhead> ChunkReadAhead::start(const std::shared_ptr<SessionWorker>& worker,
                                                      std::uint64_t pipelineId,
                                                      CancellationToken cancellation) {
  auto readAhead = std::make_shared<ChunkReadAhead>();
  worker->post([readAhead, pipelineId, cancellation](SessionWorker& w) {
    try {
      readAhead->chunk_ = w.resource<SftpReadPipeline>(pipelineId).next(cancellation);
    } catch (...) {
      readAhead->error_ = std::current_exception();
    }
    // Setting done_ on the thread where take() checks it means completion cannot slip in between
    // that check and the suspension.
    postToMain([readAhead] {
      readAhead->done_ = true;
      if (auto waiter = std::exchange(readAhead->waiter_, {})) waiter.resume();
    });
  });
  return readAhead;
}

Task<SftpReadPipeline::Chunk> ChunkReadAhead::take(std::shared_ptr<ChunkReadAhead> readAhead) {
  if (!readAhead->done_) {
    Waiter waiter{readAhead};
    co_await waiter;
  }
  if (readAhead->error_) std::rethrow_exception(readAhead->error_);
  // The chunk is moved out, so a read-ahead can be taken only once.
  co_return std::move(*readAhead->chunk_);
}

}  // namespace prellix
