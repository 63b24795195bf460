/*
 * Moves file data between local files and an SFTP server in jobs that run on a lane's session
 * worker. The public methods wrap the work in a job, hand it to the worker and await it. Small
 * files go in batches through RawSftp, in waves of requests that share round trips, and BatchStop
 * cuts the result at the first file that failed. Ranges and whole files go through SftpStripedFile
 * with requests in flight up to a window, and Reporter gathers progress for the sink. Batches
 * return errors inside Outcome, while ranges and server copies throw them.
 */
#include "features/transfer/sftp_lane_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

#include "async/errors.h"
#include "async/unique_fd.h"
#include "ssh/bytes.h"
#include "ssh/in_flight_window.h"
#include "ssh/libssh_handles.h"
#include "ssh/raw_sftp.h"
#include "ssh/remote_writer.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_striped_file.h"
#include "ssh/ssh_error.h"

namespace prellix {

using namespace sftp_wire;

namespace {

// The largest read request servers answer in full.
constexpr std::uint32_t kReadRequestBytes = 256 * 1024;
// The request past the expected end that tells whether the file ends there.
constexpr std::uint32_t kProbeBytes = 64 * 1024;
// Pipelined reads: requests of this size.
constexpr std::uint32_t kPipelineRequestBytes = 64 * 1024;
// Chunks reported to the sink.
constexpr std::uint64_t kReportBytes = 256 * 1024;

struct TooLarge {};

[[noreturn]] void failLocal(const char* what, const std::string& path) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// Opens a local file for a transfer; fails with the sentence the user sees.
UniqueFd openLocal(const std::string& path, int flags, std::uint32_t createPermissions = 0666) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode_t(createPermissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) failLocal(flags & O_WRONLY ? "Cannot write" : "Cannot read", path);
  return UniqueFd(fd);
}

// Checks the close because some file systems report a failed write only then. EINTR is let pass:
// on Linux the descriptor is already released, and closing it again could hit one opened
// elsewhere.
void closeWritten(UniqueFd& local, const std::string& path) {
  if (local.close() != 0 && errno != EINTR) failLocal("Cannot write", path);
}

void writeLocal(const std::string& path, const Bytes& bytes, std::uint32_t createPermissions) {
  UniqueFd local = openLocal(path, O_WRONLY | O_CREAT | O_TRUNC, createPermissions);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t written = ::write(local.get(), bytes.data() + at, bytes.size() - at);
    if (written < 0) {
      if (errno == EINTR) continue;
      failLocal("Cannot write", path);
    }
    at += std::size_t(written);
  }
  closeWritten(local, path);
}

// Compares the size with the limit before reserving memory. A file that grows meanwhile is read up
// to the first size; one that shrinks ends the loop early and the buffer is cut to fit.
void readLocal(const std::string& path, std::uint64_t limit, Bytes& bytes) {
  const UniqueFd local = openLocal(path, O_RDONLY);
  struct stat info {};
  if (::fstat(local.get(), &info) != 0) failLocal("Cannot read", path);
  if (std::uint64_t(info.st_size) > limit) throw TooLarge{};
  bytes.resize(std::size_t(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t read = ::read(local.get(), bytes.data() + got, bytes.size() - got);
    if (read < 0) {
      if (errno == EINTR) continue;
      failLocal("Cannot read", path);
    }
    if (read == 0) break;
    got += std::size_t(read);
  }
  bytes.resize(got);
}

// Leaves the descriptor's own position alone, so ranges sharing one descriptor do not disturb each
// other. After 3000 of 10000 bytes at offset 65536, the next call writes 7000 bytes at 68536.
void pwriteAll(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset) {
  std::size_t at = 0;
  while (at < length) {
    const ssize_t written = ::pwrite(fd, data + at, length - at, off_t(offset + at));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("Cannot write the local file: ") + std::strerror(errno));
    }
    at += std::size_t(written);
  }
}

// Reports chunks to the sink in steps of kReportBytes.
class Reporter {
 public:
  explicit Reporter(const SftpLaneJobs::ChunkSink& sink) : sink_(sink) {}
  void add(std::uint64_t bytes) {
    pending_ += bytes;
    if (pending_ >= kReportBytes) flush();
  }
  void flush() {
    // The counter is reset before the sink runs, so if the sink throws, the flush in a caller's
    // catch block does not report the same bytes twice.
    if (pending_ > 0 && sink_) sink_(std::exchange(pending_, 0));
  }

 private:
  const SftpLaneJobs::ChunkSink& sink_;
  std::uint64_t pending_ = 0;
};

// Keeps read requests in flight and writes each reply at its own offset. Without a length, the
// range runs up to the size the server reports. Stop is checked before each request.
void downloadRangeOn(SessionWorker& worker, const std::string& remote, int fd, SftpLaneJobs::Range range,
                     const SftpLaneJobs::Stop& stop, const SftpLaneJobs::ChunkSink& sink) {
  if (stop.requested()) throw OperationCancelled();
  const std::uint64_t expected = range.length ? *range.length : range.expectedBytes;
  SftpStripedFile file(worker, worker.sftp(), remote, SftpStripedFile::stripesFor(expected), !range.length);
  // The max keeps end from falling before the offset: with offset 1000 and a file of 400 bytes,
  // end is 1000 and nothing is requested.
  const std::uint64_t end =
      range.length ? range.offset + *range.length : std::max(range.offset, *file.size());
  InFlightWindow window(worker.linkWindows().reads);
  std::uint64_t next = range.offset;
  Reporter reporter(sink);
  auto fill = [&] {
    // With nothing in flight a request goes out even if the window is smaller than it, or reading
    // would never start. Otherwise the window rules: at 200000 bytes, three requests of 65536 fit
    // (196608) and a fourth waits.
    while (next < end &&
           (file.inFlight() == 0 || file.inFlightBytes() + kPipelineRequestBytes <= window.bytes())) {
      if (stop.requested()) throw OperationCancelled();
      const auto length = std::uint32_t(std::min<std::uint64_t>(kPipelineRequestBytes, end - next));
      file.sendRead(next, length);
      next += length;
    }
  };
  try {
    fill();
    while (file.inFlight() > 0) {
      const SftpStripedFile::Read read = file.takeRead();
      if (read.bytes.empty()) {
        // It ended before the size reported or the range: it shrank.
        file.drain();
        // An early end is not an error here: the job finishes normally, and the sink has heard of
        // fewer bytes than the range.
        break;
      }
      pwriteAll(fd, read.bytes.data(), read.bytes.size(), read.offset);
      reporter.add(read.bytes.size());
      window.answered(read.bytes.size());
      if (read.bytes.size() < read.asked) {
        // A short reply leaves a gap before the requests already sent.
        file.drain();
        // If 65536 bytes were asked at offset 0 and 40000 came, the replies from 65536 onward are
        // dropped and reading resumes at 40000. Dropped replies were not reported, so nothing
        // counts twice.
        next = read.offset + read.bytes.size();
      }
      fill();
    }
  } catch (...) {
    // Replies still owed are taken before the error leaves, because the lane's next job uses the
    // same worker. Bytes already written are still reported.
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
                   const SftpLaneJobs::ChunkSink& sink) {
  if (stop.requested()) throw OperationCancelled();
  const std::uint64_t expected = range.length ? *range.length : range.expectedBytes;
  // A range opens the target without creating or truncating it, since other ranges may have
  // written their parts already; the file must exist beforehand. A whole upload creates or empties
  // it.
  SftpStripedFile file(worker, worker.sftp(), remote, SftpStripedFile::stripesFor(expected),
                       range.length ? kOpenWrite : kOpenWriteCreateTruncate, createPermissions);
  const std::uint64_t end = range.length ? range.offset + *range.length : UINT64_MAX;
  InFlightWindow window(worker.linkWindows().writes);
  Reporter reporter(sink);
  Bytes buffer(RemoteWriter::kMaxRequestBytes);
  std::uint64_t position = range.offset;
  auto take = [&] {
    const std::size_t written = file.takeWrite();
    reporter.add(written);
    window.answered(written);
  };
  try {
    while (position < end) {
      if (stop.requested()) throw OperationCancelled();
      const auto want = std::size_t(std::min<std::uint64_t>(buffer.size(), end - position));
      ssize_t read;
      do {
        read = ::pread(fd, buffer.data(), want, off_t(position));
      } while (read < 0 && errno == EINTR);
      if (read < 0)
        throw std::runtime_error(std::string("Cannot read the local file: ") + std::strerror(errno));
      if (read == 0) break;
      file.sendWrite(position, buffer.data(), std::size_t(read));
      // Position moves by what was read, not by what was asked. The loop below then waits for
      // acknowledgements until the bytes in flight are under the window.
      position += std::uint64_t(read);
      while (file.inFlightBytes() >= window.bytes()) take();
    }
    while (file.inFlight() > 0) take();
  } catch (...) {
    file.drain();
    reporter.flush();
    throw;
  }
  reporter.flush();
  file.close();
}

// One "copy-data" request, sent and answered on the lane's SFTP channel while
// nothing else is in flight there.
void copyDataOn(SessionWorker& worker, sftp_file source, std::uint64_t offset, std::uint64_t length,
                sftp_file target) {
  // The server expects the fields in this order. Both offsets are the same, so a range lands at
  // the place it came from, and a length of 0 means up to the end of the source.
  const std::string name = "copy-data";
  Bytes body;
  putString(body, name.data(), name.size());
  putHandle(body, source);
  putU64(body, offset);
  putU64(body, length);
  putHandle(body, target);
  putU64(body, offset);
  RawSftp raw(worker);
  RawSftp::status(raw.wait(raw.send(kExtended, body)));
}

// Copies between two paths without moving the data through this machine. Stop is checked only at
// the start and the sink hears of all bytes at once at the end, so progress is as fine as the
// ranges the caller picks.
void copyOnServerOn(SessionWorker& worker, const std::string& sourcePath, const std::string& targetPath,
                    SftpLaneJobs::Range range, std::uint32_t createPermissions,
                    const SftpLaneJobs::Stop& stop, const SftpLaneJobs::ChunkSink& sink) {
  if (stop.requested()) throw OperationCancelled();
  SftpFilePtr source(sftp_open(worker.sftp(), sourcePath.c_str(), O_RDONLY, 0));
  if (!source) worker.failSftp();
  std::uint64_t bytes = 0;
  if (range.length) {
    bytes = *range.length;
  } else {
    SftpAttributesPtr attributes(sftp_fstat(source.get()));
    if (!attributes) worker.failSftp();
    if (!(attributes->flags & SSH_FILEXFER_ATTR_SIZE)) {
      throw GeneralError("The server reported no size for " + sourcePath);
    }
    bytes = attributes->size;
  }
  const int flags = range.length ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
  SftpFilePtr target(sftp_open(worker.sftp(), targetPath.c_str(), flags, mode_t(createPermissions)));
  if (!target) worker.failSftp();
  // A whole copy asks for everything up to the end, however long it is now.
  copyDataOn(worker, source.get(), range.offset, range.length ? *range.length : 0, target.get());
  // Ownership is released so that the handle is closed once, here, where a refused close can still
  // fail the copy.
  if (sftp_close(target.release()) != SSH_NO_ERROR) worker.failSftp();
  if (sink && bytes > 0) sink(bytes);
}

// Where a batch stopped: the first file that failed or was too large.
struct BatchStop {
  std::size_t at;
  std::exception_ptr error;
  bool tooLarge = false;
  void note(std::size_t file, std::exception_ptr failure, bool large = false) {
    // Only an earlier file replaces the stop. If file 7 fails, then 3, then 5, the stop stays at 3
    // with the error of file 3.
    if (file >= at) return;
    at = file;
    error = failure;
    tooLarge = large;
  }
};

// Opens every file with one request each, all sent before the first reply is
// read; files from the first refusal on are not used.
std::vector<std::optional<Bytes>> openAll(RawSftp& raw, const std::vector<SftpLaneJobs::File>& files,
                                          std::size_t count, std::uint32_t flags, BatchStop& stop) {
  const bool creates = flags != kOpenRead;
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count; ++i) {
    const auto permissions = creates ? std::optional(files[i].createPermissions) : std::nullopt;
    ids.push_back(raw.send(kOpen, RawSftp::openRequest(files[i].remote, flags, permissions)));
  }
  std::vector<std::optional<Bytes>> handles(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The wait stands outside the try: a broken channel ends the whole batch, while a refused open
    // is noted for its file and the remaining replies are still taken.
    const auto reply = raw.wait(ids[i]);
    try {
      handles[i] = RawSftp::handle(reply);
    } catch (...) {
      stop.note(i, std::current_exception());
    }
  }
  return handles;
}

// Closes every open handle the same way; a refused close counts as a failure
// of its file.
void closeAll(RawSftp& raw, const std::vector<std::optional<Bytes>>& handles, BatchStop& stop) {
  // Files that did not open get no request, so each id carries its file's index. Handles past the
  // stop are closed too.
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

// Keeps the sizes of the files before the stop. With five files and a stop at 3, bytes holds
// entries 0 to 2 and the error belongs to file 3.
SftpLaneJobs::Outcome outcomeOf(const BatchStop& stop, const std::vector<std::uint64_t>& sizes) {
  SftpLaneJobs::Outcome outcome;
  outcome.bytes.assign(sizes.begin(), sizes.begin() + std::ptrdiff_t(std::min(stop.at, sizes.size())));
  outcome.error = stop.error;
  outcome.tooLarge = stop.tooLarge;
  return outcome;
}

// Three waves of requests for the whole batch: opens, reads (the expected
// size and one request past it), closes.
SftpLaneJobs::Outcome downloadBatch(SessionWorker& worker, const std::vector<SftpLaneJobs::File>& files,
                                    std::uint64_t limit, const SftpLaneJobs::Stop& cancel) {
  RawSftp raw(worker);
  BatchStop stop{files.size(), nullptr};
  if (cancel.requested()) stop.note(0, std::make_exception_ptr(OperationCancelled()));
  // A cancelled batch has its stop at 0 and opens nothing. After this call each index below
  // stop.at has a handle, which the reads rely on.
  const auto handles = openAll(raw, files, stop.at, kOpenRead, stop);
  std::vector<Bytes> contents(files.size());
  const std::size_t reading = stop.at;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids(reading);  // expected read, probe
  for (std::size_t i = 0; i < reading; ++i) {
    // A file listed at 10000 bytes gets a read of 10000 at offset 0 and a probe of 65536 at offset
    // 10000. An empty file gets just the probe, and id 0 marks the read not sent.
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
      // After a short first read the probe is left out, since appending it would join bytes that
      // are not adjacent. Files past an earlier stop have their replies taken but are not read
      // further.
      if (contents[i].size() < expected || probe.empty() || i >= stop.at) continue;
      // Larger than listed: on to its end, one request at a time.
      contents[i].insert(contents[i].end(), probe.begin(), probe.end());
      for (;;) {
        // With a limit of 262144, a file listed at 200000 bytes whose probe returns 65536 holds
        // 265536 and is noted as too large, without an error.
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
  // Local files are touched only once the remote contents are in memory and the handles closed. A
  // failed write lowers stop.at to i, which also ends this loop.
  for (std::size_t i = 0; i < stop.at; ++i) {
    try {
      writeLocal(files[i].local, contents[i], files[i].createPermissions);
      sizes.push_back(contents[i].size());
    } catch (...) {
      stop.note(i, std::current_exception());
    }
  }
  return outcomeOf(stop, sizes);
}

// Reads the local files, then three waves of requests: opens (create, write,
// truncate, no attributes), writes, closes.
SftpLaneJobs::Outcome uploadBatch(SessionWorker& worker, const std::vector<SftpLaneJobs::File>& files,
                                  std::uint64_t limit, const SftpLaneJobs::Stop& cancel) {
  BatchStop stop{files.size(), nullptr};
  if (cancel.requested()) stop.note(0, std::make_exception_ptr(OperationCancelled()));
  std::vector<Bytes> contents(files.size());
  // Reading comes before any open on the server, so a file that is unreadable or too large is not
  // emptied there. The first failure lowers stop.at and ends the loop.
  for (std::size_t i = 0; i < stop.at; ++i) {
    try {
      readLocal(files[i].local, limit, contents[i]);
    } catch (const TooLarge&) {
      stop.note(i, nullptr, true);
    } catch (...) {
      stop.note(i, std::current_exception());
    }
  }
  RawSftp raw(worker);
  const auto handles = openAll(raw, files, stop.at, kOpenWriteCreateTruncate, stop);
  std::vector<std::pair<std::size_t, std::uint32_t>> writes;
  for (std::size_t i = 0; i < stop.at; ++i) {
    const Bytes& bytes = contents[i];
    for (std::size_t at = 0; at < bytes.size(); at += RemoteWriter::kMaxRequestBytes) {
      const std::size_t length = std::min(RemoteWriter::kMaxRequestBytes, bytes.size() - at);
      writes.emplace_back(
          i, raw.send(kWrite, RawSftp::writeRequest(*handles[i], at, bytes.data() + at, length)));
    }
  }
  // Replies are taken for files after a failed one too. Those files may already be written on the
  // server, yet they do not count in the outcome.
  for (const auto& [file, id] : writes) {
    const auto reply = raw.wait(id);
    try {
      RawSftp::status(reply);
    } catch (...) {
      stop.note(file, std::current_exception());
    }
  }
  closeAll(raw, handles, stop);
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < files.size(); ++i) sizes.push_back(contents[i].size());
  return outcomeOf(stop, sizes);
}

}  // namespace

// Failures inside the job come back in the outcome, not as exceptions. The file list is copied
// into the job, which runs on the worker.
Task<SftpLaneJobs::Outcome> SftpLaneJobs::download(std::shared_ptr<SftpClient> lane, std::vector<File> files,
                                                   std::uint64_t limit, Stop stop) {
  auto job = [files, limit, stop](SessionWorker& worker) {
    try {
      return downloadBatch(worker, files, limit, stop);
    } catch (...) {
      // The channel itself failed: nothing of the batch counts.
      Outcome outcome;
      outcome.error = std::current_exception();
      return outcome;
    }
  };
  co_return co_await lane->worker()->run(std::move(job));
}

Task<SftpLaneJobs::Outcome> SftpLaneJobs::upload(std::shared_ptr<SftpClient> lane, std::vector<File> files,
                                                 std::uint64_t limit, Stop stop) {
  auto job = [files, limit, stop](SessionWorker& worker) {
    try {
      return uploadBatch(worker, files, limit, stop);
    } catch (...) {
      Outcome outcome;
      outcome.error = std::current_exception();
      return outcome;
    }
  };
  co_return co_await lane->worker()->run(std::move(job));
}

}  // namespace prellix

namespace prellix {

// The descriptor is only borrowed, so it must stay open until the task ends. Stop and sink are
// called on the worker, from inside the job.
Task<void> SftpLaneJobs::downloadRange(std::shared_ptr<SftpClient> lane, std::string remote, int localFd,
                                       Range range, SftpLaneJobs::Stop stop, ChunkSink sink) {
  auto job = [remote, localFd, range, stop, sink](SessionWorker& worker) {
    downloadRangeOn(worker, remote, localFd, range, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

// Whether range has a length decides if the remote file must already exist or is created. The
// local file is read by offset, so ranges may share the descriptor.
Task<void> SftpLaneJobs::uploadRange(std::shared_ptr<SftpClient> lane, int localFd, std::string remote,
                                     Range range, std::uint32_t createPermissions, SftpLaneJobs::Stop stop,
                                     ChunkSink sink) {
  auto job = [localFd, remote, range, createPermissions, stop, sink](SessionWorker& worker) {
    uploadRangeOn(worker, localFd, remote, range, createPermissions, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

// Looks for version 1 of the extension that copyOnServer needs. Ask this first, since copyOnServer
// does not check for itself.
Task<bool> SftpLaneJobs::canCopyOnServer(std::shared_ptr<SftpClient> lane) {
  auto job = [](SessionWorker& worker) {
    return sftp_extension_supported(worker.sftp(), "copy-data", "1") != 0;
  };
  co_return co_await lane->worker()->run(std::move(job));
}

// Both paths are opened through the one lane, so they must be on the same server.
Task<void> SftpLaneJobs::copyOnServer(std::shared_ptr<SftpClient> lane, std::string source,
                                      std::string target, Range range, std::uint32_t createPermissions,
                                      SftpLaneJobs::Stop stop, ChunkSink sink) {
  auto job = [source, target, range, createPermissions, stop, sink](SessionWorker& worker) {
    copyOnServerOn(worker, source, target, range, createPermissions, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

}  // namespace prellix
