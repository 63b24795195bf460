#include "ssh/sftp_batch_jobs.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "ssh/bytes.h"
#include "ssh/in_flight_window.h"
#include "ssh/raw_sftp.h"
#include "ssh/remote_writer.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_read_stream.h"
#include "ssh/ssh_error.h"

namespace prellix::lane_jobs {

using namespace sftp_wire;

namespace {

// The largest read request OpenSSH answers in full; a server that answers
// less is asked for the rest (SftpReadStream).
constexpr std::uint32_t kReadRequestBytes = 256 * 1024;
// The request past the expected end that tells whether the file ends there.
constexpr std::uint32_t kProbeBytes = 64 * 1024;
// In flight for the rest of a file larger than listed.
constexpr std::size_t kMoreInFlightBytes = 1024 * 1024;

// The reads of one file of a batch, on the channel all its files share.
class HandleReads final : public SftpReadRequests {
 public:
  HandleReads(RawSftp& raw, const Bytes& handle) : raw_(raw), handle_(handle) {}

  void sendRead(std::uint64_t offset, std::uint32_t length) override {
    inFlight_.push_back({raw_.send(kRead, RawSftp::readRequest(handle_, offset, length)), offset, length});
    inFlightBytes_ += length;
  }
  Read takeRead() override {
    const Request request = inFlight_.front();
    inFlight_.pop_front();
    inFlightBytes_ -= request.length;
    return {request.offset, request.length, RawSftp::data(raw_.wait(request.id))};
  }
  std::size_t inFlight() const override { return inFlight_.size(); }
  std::size_t inFlightBytes() const override { return inFlightBytes_; }
  void drain() noexcept override {
    try {
      while (!inFlight_.empty()) {
        const std::uint32_t id = inFlight_.front().id;
        inFlight_.pop_front();
        raw_.wait(id);
      }
    } catch (...) {
      // The channel failed: the batch fails with it.
    }
    inFlight_.clear();
    inFlightBytes_ = 0;
  }

 private:
  struct Request {
    std::uint32_t id;
    std::uint64_t offset;
    std::uint32_t length;
  };
  RawSftp& raw_;
  const Bytes& handle_;
  std::deque<Request> inFlight_;
  std::size_t inFlightBytes_ = 0;
};

// Where a batch stopped: the first file that failed or was too large.
struct BatchStop {
  std::size_t at;
  std::exception_ptr error;
  bool tooLarge = false;
  void note(std::size_t file, std::exception_ptr failure, bool large = false) {
    if (file >= at) return;
    at = file;
    error = failure;
    tooLarge = large;
  }
};

// Opens every file with one request each, all sent before the first reply is
// read; files from the first refusal on are not used. firstReply gets how long
// the first answer took: the link's round trip.
std::vector<std::optional<Bytes>> openAll(RawSftp& raw, const std::vector<SftpLaneJobs::File>& files,
                                          std::size_t count, std::uint32_t flags, BatchStop& stop,
                                          std::chrono::steady_clock::duration* firstReply = nullptr) {
  const bool creates = flags != kOpenRead;
  const auto sent = std::chrono::steady_clock::now();
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count; ++i) {
    const auto permissions = creates ? std::optional(files[i].createPermissions) : std::nullopt;
    ids.push_back(raw.send(kOpen, RawSftp::openRequest(files[i].remote, flags, permissions)));
  }
  std::vector<std::optional<Bytes>> handles(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto reply = raw.wait(ids[i]);
    if (i == 0 && firstReply) *firstReply = std::chrono::steady_clock::now() - sent;
    try {
      handles[i] = RawSftp::handle(reply, files[i].remote);
    } catch (...) {
      stop.note(i, std::current_exception());
    }
  }
  return handles;
}

// Closes every open handle the same way; a refused close counts as a failure
// of its file.
void closeAll(RawSftp& raw, const std::vector<std::optional<Bytes>>& handles, BatchStop& stop) {
  std::vector<std::pair<std::size_t, std::uint32_t>> ids;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (handles[i]) ids.emplace_back(i, raw.send(kClose, RawSftp::handleRequest(*handles[i])));
  }
  for (const auto& [file, id] : ids) {
    const auto reply = raw.wait(id);
    try {
      RawSftp::status(reply);
    } catch (...) {
      stop.note(file, std::current_exception());
    }
  }
}

SftpLaneJobs::Outcome outcomeOf(const BatchStop& stop, const std::vector<std::uint64_t>& sizes) {
  SftpLaneJobs::Outcome outcome;
  outcome.bytes.assign(sizes.begin(), sizes.begin() + std::ptrdiff_t(std::min(stop.at, sizes.size())));
  outcome.error = stop.error;
  outcome.tooLarge = stop.tooLarge;
  return outcome;
}

}  // namespace

SftpLaneJobs::Outcome downloadBatch(SessionWorker& worker, const std::vector<SftpLaneJobs::File>& files,
                                    std::uint64_t limit, const SftpLaneJobs::Stop& cancel,
                                    const LaneLocalFiles& local) {
  RawSftp raw(worker);
  BatchStop stop{files.size(), nullptr};
  if (cancel.requested()) stop.note(0, std::make_exception_ptr(OperationCancelled()));
  const auto handles = openAll(raw, files, stop.at, kOpenRead, stop);
  std::vector<Bytes> contents(files.size());
  const std::size_t reading = stop.at;
  std::vector<std::unique_ptr<HandleReads>> reads;
  std::vector<std::unique_ptr<SftpReadStream>> streams;
  for (std::size_t i = 0; i < reading; ++i) {
    const std::uint64_t expected = files[i].expectedSize;
    const auto first = std::uint32_t(std::min<std::uint64_t>(expected, kReadRequestBytes));
    reads.push_back(std::make_unique<HandleReads>(raw, *handles[i]));
    streams.push_back(std::make_unique<SftpReadStream>(*reads[i], 0, SftpReadStream::kUnknownEnd,
                                                       std::max(first, kProbeBytes), expected));
    streams[i]->askNext(first);
    streams[i]->askNext(kProbeBytes);
  }
  // Every file's first answer before any file's second request is awaited:
  // whatever a short answer left out is asked for in the same round trip for
  // the whole batch.
  auto failed = [&](std::size_t i) {
    stop.note(i, std::current_exception());
    // The replies still owed for this file are taken now, the other files' later.
    reads[i]->drain();
  };
  for (std::size_t i = 0; i < reading; ++i) {
    try {
      contents[i] = streams[i]->take(kReadRequestBytes);
    } catch (...) {
      failed(i);
    }
  }
  for (std::size_t i = 0; i < reading; ++i) {
    try {
      SftpReadStream& stream = *streams[i];
      while (!stream.finished() && i < stop.at) {
        if (contents[i].size() > limit) {
          stop.note(i, nullptr, true);
          break;
        }
        if (cancel.requested()) throw OperationCancelled();
        // Larger than listed: on to its end.
        if (reads[i]->inFlight() == 0) stream.fill(kMoreInFlightBytes);
        const Bytes more = stream.take(kReadRequestBytes);
        contents[i].insert(contents[i].end(), more.begin(), more.end());
      }
      reads[i]->drain();
    } catch (...) {
      failed(i);
    }
  }
  closeAll(raw, handles, stop);
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < stop.at; ++i) {
    try {
      local.writeWhole(files[i].local, contents[i], files[i].createPermissions);
      sizes.push_back(contents[i].size());
    } catch (...) {
      stop.note(i, std::current_exception());
    }
  }
  return outcomeOf(stop, sizes);
}

SftpLaneJobs::Outcome uploadBatch(SessionWorker& worker, const std::vector<SftpLaneJobs::File>& files,
                                  std::uint64_t limit, const SftpLaneJobs::Stop& cancel,
                                  const LaneLocalFiles& local) {
  BatchStop stop{files.size(), nullptr};
  if (cancel.requested()) stop.note(0, std::make_exception_ptr(OperationCancelled()));
  std::vector<Bytes> contents(files.size());
  for (std::size_t i = 0; i < stop.at; ++i) {
    try {
      if (!local.readWhole(files[i].local, limit, contents[i])) stop.note(i, nullptr, true);
    } catch (...) {
      stop.note(i, std::current_exception());
    }
  }
  RawSftp raw(worker);
  auto roundTrip = std::chrono::steady_clock::duration::max();
  const auto handles = openAll(raw, files, stop.at, kOpenWriteCreateTruncate, stop, &roundTrip);
  // Within the link's window, as a large file's writes: a whole batch sent
  // at once would only wait in the server's buffers on a nearby link.
  InFlightWindow window(worker.linkWindows().writes);
  window.roundTrip(roundTrip);
  struct Write {
    std::size_t file;
    std::uint32_t id;
    std::size_t length;
  };
  std::deque<Write> writes;
  std::size_t inFlightBytes = 0;
  auto takeOldest = [&] {
    const Write write = writes.front();
    writes.pop_front();
    inFlightBytes -= write.length;
    const auto reply = raw.wait(write.id);
    try {
      RawSftp::status(reply);
    } catch (...) {
      stop.note(write.file, std::current_exception());
    }
    window.answered(write.length, roundTrip);
  };
  for (std::size_t i = 0; i < stop.at; ++i) {
    const Bytes& bytes = contents[i];
    for (std::size_t at = 0; at < bytes.size(); at += RemoteWriter::kMaxRequestBytes) {
      const std::size_t length = std::min(RemoteWriter::kMaxRequestBytes, bytes.size() - at);
      while (!writes.empty() && inFlightBytes + length > window.bytes()) takeOldest();
      writes.push_back(
          {i, raw.send(kWrite, RawSftp::writeRequest(*handles[i], at, bytes.data() + at, length)), length});
      inFlightBytes += length;
    }
  }
  while (!writes.empty()) takeOldest();
  closeAll(raw, handles, stop);
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < files.size(); ++i) sizes.push_back(contents[i].size());
  return outcomeOf(stop, sizes);
}

}  // namespace prellix::lane_jobs
