#include "ssh/sftp_read_pipeline.h"

#include <fcntl.h>

#include <algorithm>
#include <limits>

#include "async/errors.h"
#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix {

SftpReadPipeline::SftpReadPipeline(SessionWorker& worker, const std::string& path, const ReadOptions& options)
    : worker_(worker), channel_(worker.takeReadChannel()) {
  try {
    open(path, options);
  } catch (...) {
    // Nothing is in flight yet: the channel can serve the next reader.
    file_.reset();
    worker_.returnReadChannel(std::move(channel_));
    throw;
  }
}

void SftpReadPipeline::open(const std::string& path, const ReadOptions& options) {
  file_.reset(sftp_open(channel_.get(), path.c_str(), O_RDONLY, 0));
  if (!file_) worker_.failSftp();
  nextOffset_ = options.offset;
  if (options.length) {
    end_ = options.offset +
           std::min(*options.length, std::numeric_limits<std::uint64_t>::max() - options.offset);
  } else {
    SftpAttributesPtr attributes(sftp_fstat(file_.get()));
    if (!attributes) worker_.failSftp();
    if (!(attributes->flags & SSH_FILEXFER_ATTR_SIZE)) {
      throw GeneralError("The server reported no size for " + path);
    }
    reportedSize_ = attributes->size;
    end_ = std::max(options.offset, attributes->size);
  }
  finished_ = nextOffset_ >= end_;
}

SftpReadPipeline::~SftpReadPipeline() {
  // Replies still on their way would otherwise pile up in the client's queue.
  drain();
  if (file_ && sftp_close(file_.release()) != SSH_NO_ERROR) channelClean_ = false;
  if (channelClean_) worker_.returnReadChannel(std::move(channel_));
}

void SftpReadPipeline::fill(const CancellationToken& cancellation) {
  while (!finished_ && inFlight_.size() < requestsInFlight && nextOffset_ < end_) {
    if (cancellation.cancelled()) throw OperationCancelled();
    const auto length = std::uint32_t(std::min<std::uint64_t>(requestBytes, end_ - nextOffset_));
    sftp_seek64(file_.get(), nextOffset_);
    const int id = sftp_async_read_begin(file_.get(), length);
    if (id < 0) worker_.failSftp();
    inFlight_.push_back({std::uint32_t(id), nextOffset_, length});
    nextOffset_ += length;
  }
}

void SftpReadPipeline::drain() {
  if (!file_ || inFlight_.empty()) return;
  Bytes scratch(requestBytes);
  // libssh answers every read after an end of file with 0 without consuming
  // the reply; clearing the flag lets the replies be taken off the queue.
  file_->eof = 0;
  for (const Request& request : inFlight_) {
    if (sftp_async_read(file_.get(), scratch.data(), request.length, request.id) < 0) {
      channelClean_ = false;
      break;
    }
    file_->eof = 0;
  }
  inFlight_.clear();
}

SftpReadPipeline::Chunk SftpReadPipeline::next(const CancellationToken& cancellation) {
  Chunk chunk;
  if (finished_) {
    chunk.finished = true;
    return chunk;
  }
  if (cancellation.cancelled()) throw OperationCancelled();
  fill(cancellation);
  chunk.bytes.reserve(chunkBytes);
  while (!inFlight_.empty() && chunk.bytes.size() < chunkBytes) {
    const Request request = inFlight_.front();
    inFlight_.pop_front();
    const std::size_t at = chunk.bytes.size();
    chunk.bytes.resize(at + request.length);
    const int read = sftp_async_read(file_.get(), chunk.bytes.data() + at, request.length, request.id);
    if (read < 0) {
      // The reply is gone with the session; nothing left to drain.
      inFlight_.clear();
      channelClean_ = false;
      worker_.failSftp();
    }
    chunk.bytes.resize(at + std::size_t(read));
    if (read == 0) {
      // The file ended before the size it reported: it shrank meanwhile.
      finished_ = true;
      drain();
      break;
    }
    if (std::uint32_t(read) < request.length) {
      // A short reply leaves a gap before the requests already sent: drop
      // them and continue right after what arrived.
      drain();
      nextOffset_ = request.offset + std::uint64_t(read);
    }
    fill(cancellation);
  }
  if (inFlight_.empty() && nextOffset_ >= end_) finished_ = true;
  chunk.finished = finished_;
  return chunk;
}

}  // namespace prellix
