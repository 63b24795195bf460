#include "features/transfer/sftp_lane_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>

#include "async/errors.h"
#include "ssh/bytes.h"
#include "ssh/libssh_handles.h"
#include "ssh/remote_writer.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// The largest read request servers answer in full.
constexpr std::uint32_t kReadRequestBytes = 256 * 1024;
// The request past the expected end that tells whether the file ends there.
constexpr std::uint32_t kProbeBytes = 64 * 1024;
// Pipelined reads: this many requests of this size in flight.
constexpr std::uint32_t kPipelineRequestBytes = 64 * 1024;
constexpr std::size_t kPipelineDepth = 16;
// Chunks reported to the sink.
constexpr std::uint64_t kReportBytes = 256 * 1024;
constexpr std::uint8_t kFxpExtended = 200;
constexpr std::uint8_t kFxpStatus = 101;
// What a server applies (before its umask) when an open sends no permissions;
// libssh always sends some with an open that may create.
constexpr mode_t kCreateMode = 0666;

struct TooLarge {};

[[noreturn]] void failLocal(const char* what, const std::string& path) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

class LocalFd {
 public:
  LocalFd(const std::string& path, int flags) : path_(path) {
    do {
      fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) failLocal(flags & O_WRONLY ? "Cannot write" : "Cannot read", path);
  }
  LocalFd(const LocalFd&) = delete;
  LocalFd& operator=(const LocalFd&) = delete;
  ~LocalFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  void close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) failLocal("Cannot write", path_);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Takes the reply to one read request. libssh answers every read after an
// end of file with 0 without taking the reply off its queue, hence the reset.
std::size_t takeReply(SessionWorker& worker, sftp_file file, std::uint8_t* into, std::uint32_t length,
                      std::uint32_t id) {
  file->eof = 0;
  const int read = sftp_async_read(file, into, length, id);
  if (read < 0) worker.failSftp();
  return std::size_t(read);
}

std::uint32_t askToRead(SessionWorker& worker, sftp_file file, std::uint64_t offset, std::uint32_t length) {
  if (sftp_seek64(file, offset) < 0) worker.failSftp();
  const int id = sftp_async_read_begin(file, length);
  if (id < 0) worker.failSftp();
  return std::uint32_t(id);
}

Bytes readRemote(SessionWorker& worker, const std::string& path, std::uint64_t expected, std::uint64_t limit,
                 const SftpLaneJobs::Stop& stop) {
  SftpFilePtr file(sftp_open(worker.sftp(), path.c_str(), O_RDONLY, 0));
  if (!file) worker.failSftp();
  const auto first = std::uint32_t(std::min<std::uint64_t>(expected, kReadRequestBytes));
  const std::uint32_t probe = kProbeBytes;
  std::optional<std::uint32_t> firstId;
  if (first > 0) firstId = askToRead(worker, file.get(), 0, first);
  const std::uint32_t probeId = askToRead(worker, file.get(), first, probe);
  Bytes bytes(std::size_t(first) + probe);
  std::size_t got = firstId ? takeReply(worker, file.get(), bytes.data(), first, *firstId) : 0;
  const std::size_t probed = takeReply(worker, file.get(), bytes.data() + first, probe, probeId);
  if (got < first) {
    // It shrank; anything the probe found lies beyond its end.
    bytes.resize(got);
  } else {
    got += probed;
    bytes.resize(got);
    if (probed > 0) {
      // It grew, or was larger than listed: on to its end.
      for (;;) {
        if (stop.requested()) throw OperationCancelled();
        if (got > limit) throw TooLarge{};
        bytes.resize(got + kReadRequestBytes);
        if (sftp_seek64(file.get(), got) < 0) worker.failSftp();
        const ssize_t read = sftp_read(file.get(), bytes.data() + got, kReadRequestBytes);
        if (read < 0) worker.failSftp();
        bytes.resize(got + std::size_t(read));
        if (read == 0) break;
        got += std::size_t(read);
      }
    }
  }
  if (got > limit) throw TooLarge{};
  if (sftp_close(file.release()) != SSH_NO_ERROR) worker.failSftp();
  return bytes;
}

void writeLocal(const std::string& path, const Bytes& bytes) {
  LocalFd local(path, O_WRONLY | O_CREAT | O_TRUNC);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t written = ::write(local.fd(), bytes.data() + at, bytes.size() - at);
    if (written < 0) {
      if (errno == EINTR) continue;
      failLocal("Cannot write", path);
    }
    at += std::size_t(written);
  }
  local.close();
}

Bytes readLocal(const std::string& path, std::uint64_t limit) {
  LocalFd local(path, O_RDONLY);
  struct stat info {};
  if (::fstat(local.fd(), &info) != 0) failLocal("Cannot read", path);
  if (std::uint64_t(info.st_size) > limit) throw TooLarge{};
  Bytes bytes(std::size_t(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t read = ::read(local.fd(), bytes.data() + got, bytes.size() - got);
    if (read < 0) {
      if (errno == EINTR) continue;
      failLocal("Cannot read", path);
    }
    if (read == 0) break;
    got += std::size_t(read);
  }
  bytes.resize(got);
  return bytes;
}

void writeRemote(SessionWorker& worker, const std::string& path, const Bytes& bytes,
                 const SftpLaneJobs::Stop& stop) {
  SftpFilePtr file(sftp_open(worker.sftp(), path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kCreateMode));
  if (!file) worker.failSftp();
  for (std::size_t at = 0; at < bytes.size();) {
    if (stop.requested()) throw OperationCancelled();
    const std::size_t length = std::min(RemoteWriter::maxRequestBytes, bytes.size() - at);
    const ssize_t written = sftp_write(file.get(), bytes.data() + at, length);
    if (written < 0) worker.failSftp();
    if (std::size_t(written) != length) throw SshError("The server took only part of a write");
    at += length;
  }
  if (sftp_close(file.release()) != SSH_NO_ERROR) worker.failSftp();
}

template <class MoveOne>
Task<SftpLaneJobs::Outcome> runBatch(std::shared_ptr<SftpClient> lane, std::vector<SftpLaneJobs::File> files,
                                     SftpLaneJobs::Stop stop, MoveOne moveOne) {
  auto job = [files, stop, moveOne](SessionWorker& worker) {
    SftpLaneJobs::Outcome outcome;
    for (const auto& file : files) {
      try {
        if (stop.requested()) throw OperationCancelled();
        outcome.bytes.push_back(moveOne(worker, file, stop));
      } catch (const TooLarge&) {
        outcome.tooLarge = true;
        break;
      } catch (...) {
        outcome.error = std::current_exception();
        break;
      }
    }
    return outcome;
  };
  co_return co_await lane->worker()->run(std::move(job));
}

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
    if (pending_ > 0 && sink_) sink_(std::exchange(pending_, 0));
  }

 private:
  const SftpLaneJobs::ChunkSink& sink_;
  std::uint64_t pending_ = 0;
};

struct ReadRequest {
  std::uint32_t id;
  std::uint64_t offset;
  std::uint32_t length;
};

// Takes the replies still on their way, so that nothing of this job is left
// in flight on the channel. Never throws: a connection that is gone has
// nothing left to take.
void drain(SessionWorker& worker, sftp_file file, std::deque<ReadRequest>& inFlight) {
  Bytes scratch(kPipelineRequestBytes);
  for (const auto& request : inFlight) {
    try {
      takeReply(worker, file, scratch.data(), request.length, request.id);
    } catch (...) {
      break;
    }
  }
  inFlight.clear();
}

void downloadRangeOn(SessionWorker& worker, const std::string& remote, int fd, SftpLaneJobs::Range range,
                     const SftpLaneJobs::Stop& stop, const SftpLaneJobs::ChunkSink& sink) {
  SftpFilePtr file(sftp_open(worker.sftp(), remote.c_str(), O_RDONLY, 0));
  if (!file) worker.failSftp();
  std::uint64_t end = 0;
  if (range.length) {
    end = range.offset + *range.length;
  } else {
    SftpAttributesPtr attributes(sftp_fstat(file.get()));
    if (!attributes) worker.failSftp();
    if (!(attributes->flags & SSH_FILEXFER_ATTR_SIZE)) {
      throw GeneralError("The server reported no size for " + remote);
    }
    end = std::max(range.offset, attributes->size);
  }
  std::deque<ReadRequest> inFlight;
  std::uint64_t next = range.offset;
  Reporter reporter(sink);
  Bytes buffer(kPipelineRequestBytes);
  auto fill = [&] {
    while (inFlight.size() < kPipelineDepth && next < end) {
      if (stop.requested()) throw OperationCancelled();
      const auto length = std::uint32_t(std::min<std::uint64_t>(kPipelineRequestBytes, end - next));
      inFlight.push_back({askToRead(worker, file.get(), next, length), next, length});
      next += length;
    }
  };
  try {
    fill();
    while (!inFlight.empty()) {
      const ReadRequest request = inFlight.front();
      inFlight.pop_front();
      const std::size_t read = takeReply(worker, file.get(), buffer.data(), request.length, request.id);
      if (read == 0) {
        // It ended before the size reported or the range: it shrank.
        drain(worker, file.get(), inFlight);
        break;
      }
      pwriteAll(fd, buffer.data(), read, request.offset);
      reporter.add(read);
      if (read < request.length) {
        // A short reply leaves a gap before the requests already sent.
        drain(worker, file.get(), inFlight);
        next = request.offset + read;
      }
      fill();
    }
  } catch (...) {
    drain(worker, file.get(), inFlight);
    reporter.flush();
    throw;
  }
  reporter.flush();
  if (sftp_close(file.release()) != SSH_NO_ERROR) worker.failSftp();
}

void uploadRangeOn(SessionWorker& worker, int fd, const std::string& remote, SftpLaneJobs::Range range,
                   const SftpLaneJobs::Stop& stop, const SftpLaneJobs::ChunkSink& sink) {
  const int flags = range.length ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
  SftpFilePtr file(sftp_open(worker.sftp(), remote.c_str(), flags, kCreateMode));
  if (!file) worker.failSftp();
  const std::uint64_t end = range.length ? range.offset + *range.length : UINT64_MAX;
  Reporter reporter(sink);
  Bytes buffer(RemoteWriter::maxRequestBytes);
  std::uint64_t position = range.offset;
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
      if (sftp_seek64(file.get(), position) < 0) worker.failSftp();
      const ssize_t written = sftp_write(file.get(), buffer.data(), std::size_t(read));
      if (written < 0) worker.failSftp();
      if (written != read) throw SshError("The server took only part of a write");
      position += std::uint64_t(read);
      reporter.add(std::uint64_t(read));
    }
  } catch (...) {
    reporter.flush();
    throw;
  }
  reporter.flush();
  if (sftp_close(file.release()) != SSH_NO_ERROR) worker.failSftp();
}

void putU32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}
void putU64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}
void putString(Bytes& out, const void* data, std::size_t length) {
  putU32(out, std::uint32_t(length));
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + length);
}
void putHandle(Bytes& out, sftp_file file) {
  putString(out, ssh_string_data(file->handle), ssh_string_len(file->handle));
}
std::uint32_t getU32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

void readExactly(SessionWorker& worker, ssh_channel channel, std::uint8_t* into, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const int read = ssh_channel_read(channel, into + got, std::uint32_t(length - got), 0);
    if (read <= 0) worker.fail();
    got += std::size_t(read);
  }
}

// One "copy-data" request, sent and answered on the lane's SFTP channel while
// nothing else is in flight there, so its reply is the next packet to arrive.
void copyDataOn(SessionWorker& worker, sftp_file source, std::uint64_t offset, std::uint64_t length,
                sftp_file target) {
  sftp_session sftp = worker.sftp();
  const std::uint32_t id = ++sftp->id_counter;
  Bytes payload;
  payload.push_back(kFxpExtended);
  putU32(payload, id);
  const std::string name = "copy-data";
  putString(payload, name.data(), name.size());
  putHandle(payload, source);
  putU64(payload, offset);
  putU64(payload, length);
  putHandle(payload, target);
  putU64(payload, offset);
  Bytes packet;
  putU32(packet, std::uint32_t(payload.size()));
  packet.insert(packet.end(), payload.begin(), payload.end());
  for (std::size_t at = 0; at < packet.size();) {
    const int written =
        ssh_channel_write(sftp->channel, packet.data() + at, std::uint32_t(packet.size() - at));
    if (written <= 0) worker.fail();
    at += std::size_t(written);
  }
  std::uint8_t header[4];
  readExactly(worker, sftp->channel, header, sizeof header);
  const std::uint32_t replyLength = getU32(header);
  if (replyLength < 9 || replyLength > 256 * 1024) throw SshError("The server sent a malformed reply");
  Bytes reply(replyLength);
  readExactly(worker, sftp->channel, reply.data(), reply.size());
  if (reply[0] != kFxpStatus || getU32(&reply[1]) != id)
    throw SshError("The server sent an unexpected reply");
  const std::uint32_t status = getU32(&reply[5]);
  if (status == SSH_FX_OK) return;
  std::string message = "Failure";
  if (reply.size() >= 13) {
    const std::uint32_t textLength = getU32(&reply[9]);
    if (13 + std::size_t(textLength) <= reply.size())
      message.assign(reply.begin() + 13, reply.begin() + 13 + textLength);
  }
  throw SshError("SFTP server: " + message);
}

void copyOnServerOn(SessionWorker& worker, const std::string& sourcePath, const std::string& targetPath,
                    SftpLaneJobs::Range range, const SftpLaneJobs::Stop& stop,
                    const SftpLaneJobs::ChunkSink& sink) {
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
  SftpFilePtr target(sftp_open(worker.sftp(), targetPath.c_str(), flags, kCreateMode));
  if (!target) worker.failSftp();
  // A whole copy asks for everything up to the end, however long it is now.
  copyDataOn(worker, source.get(), range.offset, range.length ? *range.length : 0, target.get());
  if (sftp_close(target.release()) != SSH_NO_ERROR) worker.failSftp();
  if (sink && bytes > 0) sink(bytes);
}

}  // namespace

Task<SftpLaneJobs::Outcome> SftpLaneJobs::download(std::shared_ptr<SftpClient> lane, std::vector<File> files,
                                                   std::uint64_t limit, SftpLaneJobs::Stop stop) {
  auto moveOne = [limit](SessionWorker& worker, const File& file, const SftpLaneJobs::Stop& token) {
    const Bytes bytes = readRemote(worker, file.remote, file.expectedSize, limit, token);
    writeLocal(file.local, bytes);
    return std::uint64_t(bytes.size());
  };
  co_return co_await runBatch(std::move(lane), std::move(files), std::move(stop), moveOne);
}

Task<SftpLaneJobs::Outcome> SftpLaneJobs::upload(std::shared_ptr<SftpClient> lane, std::vector<File> files,
                                                 std::uint64_t limit, SftpLaneJobs::Stop stop) {
  auto moveOne = [limit](SessionWorker& worker, const File& file, const SftpLaneJobs::Stop& token) {
    const Bytes bytes = readLocal(file.local, limit);
    writeRemote(worker, file.remote, bytes, token);
    return std::uint64_t(bytes.size());
  };
  co_return co_await runBatch(std::move(lane), std::move(files), std::move(stop), moveOne);
}

}  // namespace prellix

namespace prellix {

Task<void> SftpLaneJobs::downloadRange(std::shared_ptr<SftpClient> lane, std::string remote, int localFd,
                                       Range range, SftpLaneJobs::Stop stop, ChunkSink sink) {
  auto job = [remote, localFd, range, stop, sink](SessionWorker& worker) {
    downloadRangeOn(worker, remote, localFd, range, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

Task<void> SftpLaneJobs::uploadRange(std::shared_ptr<SftpClient> lane, int localFd, std::string remote,
                                     Range range, SftpLaneJobs::Stop stop, ChunkSink sink) {
  auto job = [localFd, remote, range, stop, sink](SessionWorker& worker) {
    uploadRangeOn(worker, localFd, remote, range, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

Task<bool> SftpLaneJobs::canCopyOnServer(std::shared_ptr<SftpClient> lane) {
  auto job = [](SessionWorker& worker) {
    return sftp_extension_supported(worker.sftp(), "copy-data", "1") != 0;
  };
  co_return co_await lane->worker()->run(std::move(job));
}

Task<void> SftpLaneJobs::copyOnServer(std::shared_ptr<SftpClient> lane, std::string source,
                                      std::string target, Range range, SftpLaneJobs::Stop stop,
                                      ChunkSink sink) {
  auto job = [source, target, range, stop, sink](SessionWorker& worker) {
    copyOnServerOn(worker, source, target, range, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

}  // namespace prellix
