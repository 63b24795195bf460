#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/cancellation.h"
#include "ssh/bytes.h"
#include "ssh/in_flight_window.h"
#include "ssh/libssh_handles.h"
#include "ssh/remote_reader.h"
#include "ssh/sftp_read_stream.h"
#include "ssh/sftp_striped_file.h"
#include "ssh/worker_resource.h"

namespace prellix {

class SessionWorker;

// The worker side of a RemoteReader: an open remote file with read requests
// kept in flight ahead of the consumer, as many as the link takes (see
// InFlightWindow), over several SFTP channels for a large file, and handed
// over in file order however short the server's answers (SftpReadStream). On a connection without
// room for another channel it reads on the main one, a chunk's requests at a
// time, and leaves nothing in flight between jobs. Worker thread only.
class SftpReadPipeline : public WorkerResource {
 public:
  // A single request may not exceed 261120 bytes; a server that answers
  // less gets smaller ones.
  static constexpr std::uint32_t kRequestBytes = 64 * 1024;
  // What one next() hands over at most: a few replies, so that the worker
  // turns to other jobs between chunks.
  // At a distance each chunk's trip through the UI thread would otherwise
  // cap the rate.
  static constexpr std::size_t kChunkBytes = 1024 * 1024;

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
  Chunk nextChunk(const CancellationToken& cancellation);
  void fill(const CancellationToken& cancellation, std::size_t taken);

  SessionWorker& worker_;
  // Declared before the file, which must close first; none on the main channel.
  SftpSessionPtr channel_;
  std::unique_ptr<SftpStripedFile> file_;
  std::unique_ptr<SftpReadStream> stream_;
  InFlightWindow window_;
  std::optional<std::uint64_t> reportedSize_;
  bool finished_ = false;
  bool shared_ = false;
};

}  // namespace prellix
