/*
 * Streams a remote file as chunks while keeping one chunk read ahead. The SftpReadPipeline lives
 * on the session worker under an id; the coroutines here hold that id in the shared state and send
 * small functions to the worker to use it. The first next opens the file, later ones take the
 * chunk already under way and start another, and ended stops this after the last chunk, a failure
 * or close.
 */
#include "ssh/remote_reader.h"

#include "ssh/chunk_read_ahead.h"
#include "ssh/remote_reader_state.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_read_pipeline.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

struct Opened {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> reportedSize;
};

Task<void> open(std::shared_ptr<RemoteReader::State> state) {
  state->client = co_await state->clientSource();
  auto worker = state->client->worker();
  const std::string path = state->path;
  const ReadOptions options = state->options;
  auto openPipeline = [path, options](SessionWorker& w) {
    auto pipeline = std::make_unique<SftpReadPipeline>(w, path, options);
    Opened result;
    result.reportedSize = pipeline->reportedSize();
    result.id = w.adopt(std::move(pipeline));
    return result;
  };
  const Opened opened = co_await worker->run(std::move(openPipeline));
  state->pipeline = WorkerResourceRef(worker, opened.id);
  state->reportedSize = opened.reportedSize;
}

Task<std::optional<Bytes>> nextChunk(std::shared_ptr<RemoteReader::State> state) {
  if (!state || state->ended) co_return std::nullopt;
  try {
    if (!state->started) {
      state->started = true;
      co_await open(state);
    }
    // A chunk read ahead before the cancel must not be delivered after it.
    if (state->options.cancellation.cancelled()) throw OperationCancelled();
    auto worker = state->pipeline.worker();
    const std::uint64_t id = state->pipeline.id();
    const CancellationToken cancellation = state->options.cancellation;
    auto readChunk = [id, cancellation](SessionWorker& w) {
      return w.resource<SftpReadPipeline>(id).next(cancellation);
    };
    SftpReadPipeline::Chunk chunk;
    if (state->readAhead) {
      // Emptied before the await, so a failing read cannot be taken a second time.
      chunk = co_await ChunkReadAhead::take(std::exchange(state->readAhead, nullptr));
    } else {
      chunk = co_await worker->run(std::move(readChunk));
    }
    if (chunk.finished) {
      // Closed in the background: the consumer need not wait for it.
      state->ended = true;
      state->pipeline.reset();
    } else {
      // Started before this chunk is handed over, so it loads while the consumer works.
      state->readAhead = ChunkReadAhead::start(worker, id, cancellation);
    }
    // A finished chunk can still carry bytes; they are delivered now and the next call ends at the
    // check on ended.
    if (chunk.bytes.empty()) co_return std::nullopt;
    state->delivered += chunk.bytes.size();
    co_return std::move(chunk.bytes);
  } catch (...) {
    // After a failure the reader counts as ended: later calls return nothing rather than resume at
    // an uncertain place.
    state->ended = true;
    state->readAhead.reset();
    state->pipeline.reset();
    throw;
  }
}

Task<void> closeReader(std::shared_ptr<RemoteReader::State> state) {
  if (!state) co_return;
  state->ended = true;
  state->readAhead.reset();
  // Nothing to release if the file was never opened, has been read to its end or has failed.
  if (!state->pipeline) co_return;
  auto worker = state->pipeline.worker();
  const std::uint64_t id = state->pipeline.id();
  // The reference lets go first because the release is sent explicitly below, where the caller can
  // await it.
  state->pipeline.forget();
  co_await worker->run([id](SessionWorker& w) { w.release(id); });
}

}  // namespace

RemoteReader::RemoteReader() = default;

RemoteReader::RemoteReader(ClientSource clientSource, std::string path, ReadOptions options)
    : state_(std::make_shared<State>()) {
  state_->clientSource = std::move(clientSource);
  state_->path = std::move(path);
  state_->options = std::move(options);
}

RemoteReader::RemoteReader(RemoteReader&&) noexcept = default;
RemoteReader& RemoteReader::operator=(RemoteReader&&) noexcept = default;
RemoteReader::~RemoteReader() = default;

Task<std::optional<Bytes>> RemoteReader::next() {
  // The coroutine gets its own share of the state, so the reader may be moved or destroyed while
  // it runs.
  return nextChunk(state_);
}

Task<void> RemoteReader::close() {
  return closeReader(state_);
}

std::optional<std::uint64_t> RemoteReader::reportedSize() const {
  // Empty until the first next has opened the file.
  return state_ ? state_->reportedSize : std::nullopt;
}

std::uint64_t RemoteReader::delivered() const {
  return state_ ? state_->delivered : 0;
}

}  // namespace prellix
