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
#include "ssh/ssh_error.h"

namespace prellix::lane_jobs {

using namespace sftp_wire;

namespace {

// The largest read request servers answer in full.
constexpr std::uint32_t kReadRequestBytes = 256 * 1024;
// The request past the expected end that tells whether the file ends there.
constexpr std::uint32_t kProbeBytes = 64 * 1024;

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
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids(reading);  // expected read, probe
  for (std::size_t i = 0; i < reading; ++i) {
    const auto first = std::uint32_t(std::min<std::uint64_t>(files[i].expectedSize, kReadRequestBytes));
    ids[i].first = first > 0 ? raw.send(kRead, RawSftp::readRequest(*handles[i], 0, first)) : 0;
    ids[i].second = raw.send(kRead, RawSftp::readRequest(*handles[i], first, kProbeBytes));
  }
  for (std::size_t i = 0; i < reading; ++i) {
    try {
      Bytes first = ids[i].first ? RawSftp::data(raw.wait(ids[i].first)) : Bytes{};
      Bytes probe = RawSftp::data(raw.wait(ids[i].second));
      const auto expected = std::uint64_t(std::min<std::uint64_t>(files[i].expectedSize, kReadRequestBytes));
      contents[i] = std::move(first);
      if (contents[i].size() < expected || probe.empty() || i >= stop.at) continue;
      // Larger than listed: on to its end, one request at a time.
      contents[i].insert(contents[i].end(), probe.begin(), probe.end());
      for (;;) {
        if (contents[i].size() > limit) {
          stop.note(i, nullptr, true);
          break;
        }
        if (cancel.requested()) throw OperationCancelled();
        Bytes more = RawSftp::data(raw.wait(
            raw.send(kRead, RawSftp::readRequest(*handles[i], contents[i].size(), kReadRequestBytes))));
        if (more.empty()) break;
        contents[i].insert(contents[i].end(), more.begin(), more.end());
      }
    } catch (const SshError&) {
      stop.note(i, std::current_exception());
      // The replies still owed for the other files are taken below.
    } catch (...) {
      stop.note(i, std::current_exception());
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
