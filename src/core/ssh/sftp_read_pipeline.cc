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
  nextOffset_ = options.offset;
  if (options.length) {
    end_ = options.offset +
           std::min(*options.length, std::numeric_limits<std::uint64_t>::max() - options.offset);
  } else {
    reportedSize_ = file_->size();
    end_ = std::max(options.offset, *reportedSize_);
  }
  finished_ = nextOffset_ >= end_;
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
  const std::size_t room =
      !shared_ ? std::numeric_limits<std::size_t>::max() : taken < kChunkBytes ? kChunkBytes - taken : 0;
  while (!finished_ && nextOffset_ < end_ && file_->inFlightBytes() + kRequestBytes <= room &&
         (file_->inFlight() == 0 || file_->inFlightBytes() + kRequestBytes <= window_.bytes())) {
    if (cancellation.cancelled()) throw OperationCancelled();
    const auto length = std::uint32_t(std::min<std::uint64_t>(kRequestBytes, end_ - nextOffset_));
    file_->sendRead(nextOffset_, length);
    nextOffset_ += length;
  }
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
  chunk.bytes.reserve(kChunkBytes);
  while (file_->inFlight() > 0 && (shared_ || chunk.bytes.size() + kRequestBytes <= kChunkBytes)) {
    SftpStripedFile::Read read = file_->takeRead();
    if (read.bytes.empty()) {
      // The file ended before the size it reported: it shrank meanwhile.
      finished_ = true;
      file_->drain();
      break;
    }
    window_.answered(read.bytes.size(), file_->shortestRoundTrip());
    const std::size_t got = read.bytes.size();
    if (chunk.bytes.empty()) {
      chunk.bytes = std::move(read.bytes);
      chunk.bytes.reserve(kChunkBytes);
    } else {
      chunk.bytes.insert(chunk.bytes.end(), read.bytes.begin(), read.bytes.end());
    }
    if (got < read.asked) {
      // A short reply leaves a gap before the requests already sent: drop
      // them and continue right after what arrived.
      file_->drain();
      nextOffset_ = read.offset + got;
    }
    fill(cancellation, chunk.bytes.size());
  }
  if (file_->inFlight() == 0 && nextOffset_ >= end_) finished_ = true;
  chunk.finished = finished_;
  return chunk;
}

}  // namespace prellix
