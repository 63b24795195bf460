#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "async/cancellation.h"
#include "ssh/bytes.h"
#include "ssh/libssh_handles.h"
#include "ssh/remote_reader.h"
#include "ssh/worker_resource.h"

namespace prellix {

class SessionWorker;

// The worker side of a RemoteReader: an open remote file with read requests
// kept in flight ahead of the consumer. Replies are taken strictly in the
// order the requests were sent; libssh hangs otherwise. Worker thread only.
class SftpReadPipeline : public WorkerResource {
 public:
  // 16 requests of 64 KiB in flight kept the line busiest in our measurements;
  // a single request may not exceed 261120 bytes.
  static constexpr std::uint32_t requestBytes = 64 * 1024;
  static constexpr std::size_t requestsInFlight = 16;
  // What one next() hands over at most: a few replies, so that the worker
  // turns to other jobs between chunks.
  static constexpr std::size_t chunkBytes = 256 * 1024;

  struct Chunk {
    Bytes bytes;
    bool finished = false;  // nothing follows
  };

  // Opens the file; without a length, asks for its size, which must be reported.
  SftpReadPipeline(SessionWorker& worker, const std::string& path, const ReadOptions& options);
  ~SftpReadPipeline() override;

  std::optional<std::uint64_t> reportedSize() const { return reportedSize_; }
  Chunk next(const CancellationToken& cancellation);

 private:
  struct Request {
    std::uint32_t id;
    std::uint64_t offset;
    std::uint32_t length;
  };
  void open(const std::string& path, const ReadOptions& options);
  void fill(const CancellationToken& cancellation);
  void drain();

  SessionWorker& worker_;
  // Declared before the file, which must close first.
  SftpSessionPtr channel_;
  SftpFilePtr file_;
  bool channelClean_ = true;  // nothing of ours left unanswered on it
  std::deque<Request> inFlight_;
  std::uint64_t nextOffset_ = 0;
  std::uint64_t end_ = 0;
  std::optional<std::uint64_t> reportedSize_;
  bool finished_ = false;
};

}  // namespace prellix
