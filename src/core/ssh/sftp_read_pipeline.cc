#include "ssh/sftp_read_pipeline.h"

#include <algorithm>
#include <limits>

#include "async/errors.h"
#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix {

SftpReadPipeline::SftpReadPipeline(SessionWorker& worker, const std::string& path, const ReadOptions& options)
    : worker_(worker), channel_(worker.tryTakeReadChannel()), window_(worker.linkWindows().reads) {
  shared_ = !channel_;
  try {
    const std::uint64_t expected = options.length ? *options.length : options.expectedBytes;
    file_ = std::make_unique<SftpStripedFile>(worker, shared_ ? worker.sftp() : channel_.get(), path,
                                              SftpStripedFile::stripesFor(expected), !options.length);
  } catch (const SshError& error) {
    // A refusal leaves nothing in flight: the channel can serve the next reader.
    if (error.kind() == SshErrorKind::serverStatus) worker_.returnReadChannel(std::move(channel_));
    throw;
  }
  window_.roundTrip(file_->shortestRoundTrip());
  std::uint64_t end = 0;
  if (options.length) {
    end = options.offset +
          std::min(*options.length, std::numeric_limits<std::uint64_t>::max() - options.offset);
  } else {
    reportedSize_ = file_->size();
    end = std::max(options.offset, *reportedSize_);
  }
  stream_ = std::make_unique<SftpReadStream>(*file_, options.offset, end, kRequestBytes, end);
  finished_ = stream_->finished();
}

SftpReadPipeline::~SftpReadPipeline() {
  // Replies still on their way would otherwise pile up on the channel.
  bool clean = false;
  try {
    file_->close();
    clean = file_->clean();
  } catch (...) {
    clean = file_->clean();
  }
  file_.reset();
  if (clean) worker_.returnReadChannel(std::move(channel_));
}

// taken: the bytes of this chunk already in hand. On the main channel no more
// is asked for than the chunk will take, so that all of it is answered before
// the next job.
void SftpReadPipeline::fill(const CancellationToken& cancellation, std::size_t taken) {
  if (cancellation.cancelled()) throw OperationCancelled();
  std::size_t most = window_.bytes();
  if (shared_) most = std::min(most, taken < kChunkBytes ? kChunkBytes - taken : 0);
  stream_->fill(most);
}

SftpReadPipeline::Chunk SftpReadPipeline::next(const CancellationToken& cancellation) {
  try {
    return nextChunk(cancellation);
  } catch (...) {
    // A cancel or a refused read must not leave answers on the main channel
    // for the next job to trip over.
    if (shared_) file_->drain();
    throw;
  }
}

SftpReadPipeline::Chunk SftpReadPipeline::nextChunk(const CancellationToken& cancellation) {
  Chunk chunk;
  if (finished_) {
    chunk.finished = true;
    return chunk;
  }
  if (cancellation.cancelled()) throw OperationCancelled();
  file_->watch(cancellation);
  fill(cancellation, 0);
  while (!stream_->finished() &&
         (shared_ ? file_->inFlight() > 0 : chunk.bytes.size() + kRequestBytes <= kChunkBytes)) {
    Bytes bytes = stream_->take(kChunkBytes - std::min(kChunkBytes, chunk.bytes.size()));
    if (bytes.empty()) {
      // Nothing in flight and no room to ask for more in this chunk.
      if (file_->inFlight() == 0) break;
      continue;
    }
    window_.answered(bytes.size(), file_->shortestRoundTrip());
    if (chunk.bytes.empty()) {
      chunk.bytes = std::move(bytes);
      chunk.bytes.reserve(kChunkBytes);
    } else {
      chunk.bytes.insert(chunk.bytes.end(), bytes.begin(), bytes.end());
    }
    fill(cancellation, chunk.bytes.size());
  }
  finished_ = stream_->finished();
  chunk.finished = finished_;
  return chunk;
}

}  // namespace prellix
