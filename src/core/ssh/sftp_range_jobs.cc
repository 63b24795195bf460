/*
 * Moves a byte range, or a whole file, between a local descriptor and a remote file striped over
 * several SFTP channels. Both directions open the file, size an in-flight window from the link and
 * its round trip, and loop until the end, each answer feeding the progress report and the window.
 * On failure they drain the requests still in flight before rethrowing, because the main channel
 * serves the lane's next job.
 */
#include "ssh/sftp_range_jobs.h"

#include <algorithm>

#include "ssh/bytes.h"
#include "ssh/in_flight_window.h"
#include "ssh/raw_sftp.h"
#include "ssh/remote_writer.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_read_stream.h"
#include "ssh/sftp_striped_file.h"
#include "ssh/ssh_error.h"

namespace prellix::lane_jobs {

using namespace sftp_wire;

namespace {

// Pipelined reads: requests of this size.
constexpr std::uint32_t kPipelineRequestBytes = 64 * 1024;
// Chunks reported to the sink.
constexpr std::uint64_t kReportBytes = 256 * 1024;

// Reports chunks to the sink in steps of kReportBytes.
class Reporter {
 public:
  explicit Reporter(const SftpLaneJobs::ChunkSink& sink) : sink_(sink) {}
  void add(std::uint64_t bytes) {
    pending_ += bytes;
    if (pending_ >= kReportBytes) flush();
  }
  void flush() {
    // The count is zeroed before the sink runs, so a sink that throws does not get the same bytes
    // again from the flush in the caller's catch block. Chunks of 100 KiB are reported at the
    // third, as 300 KiB.
    if (pending_ > 0 && sink_) sink_(std::exchange(pending_, 0));
  }

 private:
  const SftpLaneJobs::ChunkSink& sink_;
  std::uint64_t pending_ = 0;
};

}  // namespace

void downloadRangeOn(SessionWorker& worker, const std::string& remote, int fd, SftpLaneJobs::Range range,
                     const SftpLaneJobs::Stop& stop, const SftpLaneJobs::ChunkSink& sink,
                     const LaneLocalFiles& local) {
  if (stop.requested()) throw OperationCancelled();
  const std::uint64_t expected = range.length ? *range.length : range.expectedBytes;
  // One fewer than the stripes, because the worker's main channel is passed in as well.
  worker.openChannelsAhead(SftpStripedFile::stripesFor(expected) - 1);
  SftpStripedFile file(worker, worker.sftp(), remote, SftpStripedFile::stripesFor(expected), !range.length);
  // A range at offset 1000 with length 500 ends at 1500. A whole download ends at the opened
  // file's size, but never before its offset: offset 1000 in a file of 400 bytes gives an empty
  // range.
  const std::uint64_t end =
      range.length ? range.offset + *range.length : std::max(range.offset, *file.size());
  InFlightWindow window(worker.linkWindows().reads);
  window.roundTrip(file.shortestRoundTrip());
  SftpReadStream stream(file, range.offset, end, kPipelineRequestBytes, end);
  Reporter reporter(sink);
  try {
    while (!stream.finished()) {
      // A wide window can hold tens of megabytes still to arrive: a cancelled
      // download must not keep growing its file after it was shown stopped.
      if (stop.requested()) throw OperationCancelled();
      stream.fill(window.bytes());
      // Read before take(), so that it is the offset of the chunk's first byte.
      const std::uint64_t at = stream.position();
      const Bytes bytes = stream.take(kReportBytes);
      if (bytes.empty()) continue;
      local.writeAt(fd, bytes.data(), bytes.size(), at);
      // Counted only after the local write has succeeded.
      reporter.add(bytes.size());
      window.answered(bytes.size(), file.shortestRoundTrip());
    }
  } catch (...) {
    file.drain();
    reporter.flush();
    throw;
  }
  reporter.flush();
  file.close();
}

// Write requests stay in flight up to the window, spread over the file's
// stripes; each is counted once the server has acknowledged it.
void uploadRangeOn(SessionWorker& worker, int fd, const std::string& remote, SftpLaneJobs::Range range,
                   std::uint32_t createPermissions, const SftpLaneJobs::Stop& stop,
                   const SftpLaneJobs::ChunkSink& sink, const LaneLocalFiles& local) {
  // Checked before the open, so that an upload already cancelled does not truncate the target.
  if (stop.requested()) throw OperationCancelled();
  const std::uint64_t expected = range.length ? *range.length : range.expectedBytes;
  worker.openChannelsAhead(SftpStripedFile::stripesFor(expected) - 1);
  SftpStripedFile file(worker, worker.sftp(), remote, SftpStripedFile::stripesFor(expected),
                       range.length ? kOpenWrite : kOpenWriteCreateTruncate, createPermissions);
  // A whole upload has no known end: it runs until readAt returns 0.
  const std::uint64_t end = range.length ? range.offset + *range.length : UINT64_MAX;
  InFlightWindow window(worker.linkWindows().writes);
  window.roundTrip(file.shortestRoundTrip());
  Reporter reporter(sink);
  Bytes buffer(RemoteWriter::kMaxRequestBytes);
  std::uint64_t position = range.offset;
  auto take = [&] {
    const std::size_t written = file.takeWrite();
    reporter.add(written);
    window.answered(written, file.shortestRoundTrip());
  };
  try {
    while (position < end) {
      if (stop.requested()) throw OperationCancelled();
      // The minimum is taken in 64 bits and then narrowed; with 300 bytes of the range left, 300
      // are read.
      const auto want = std::size_t(std::min<std::uint64_t>(buffer.size(), end - position));
      const std::size_t read = local.readAt(fd, buffer.data(), want, position);
      if (read == 0) break;
      file.sendWrite(position, buffer.data(), read);
      position += std::uint64_t(read);
      while (file.inFlightBytes() >= window.bytes()) take();
    }
    while (file.inFlight() > 0) take();
  } catch (...) {
    // Answers collected here bypass the reporter, so the reported total can be lower than what the
    // server has written.
    file.drain();
    reporter.flush();
    throw;
  }
  reporter.flush();
  file.close();
}

}  // namespace prellix::lane_jobs
