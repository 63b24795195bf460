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

struct TooLarge {};

[[noreturn]] void failLocal(const char* what, const std::string& path) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

class LocalFd {
 public:
  LocalFd(const std::string& path, int flags, std::uint32_t createPermissions = 0666) : path_(path) {
    do {
      fd_ = ::open(path.c_str(), flags | O_CLOEXEC, mode_t(createPermissions));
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

void writeLocal(const std::string& path, const Bytes& bytes, std::uint32_t createPermissions) {
  LocalFd local(path, O_WRONLY | O_CREAT | O_TRUNC, createPermissions);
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

void readLocal(const std::string& path, std::uint64_t limit, Bytes& bytes) {
  LocalFd local(path, O_RDONLY);
  struct stat info {};
  if (::fstat(local.fd(), &info) != 0) failLocal("Cannot read", path);
  if (std::uint64_t(info.st_size) > limit) throw TooLarge{};
  bytes.resize(std::size_t(info.st_size));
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
                   std::uint32_t createPermissions, const SftpLaneJobs::Stop& stop,
                   const SftpLaneJobs::ChunkSink& sink) {
  const int flags = range.length ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
  SftpFilePtr file(sftp_open(worker.sftp(), remote.c_str(), flags, mode_t(createPermissions)));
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
  if (sftp_close(target.release()) != SSH_NO_ERROR) worker.failSftp();
  if (sink && bytes > 0) sink(bytes);
}

constexpr std::uint8_t kFxpOpen = 3;
constexpr std::uint8_t kFxpClose = 4;
constexpr std::uint8_t kFxpRead = 5;
constexpr std::uint8_t kFxpWrite = 6;
constexpr std::uint8_t kFxpHandle = 102;
constexpr std::uint8_t kFxpData = 103;
constexpr std::uint32_t kOpenRead = 0x01;
// Create, write and truncate, as every upload opens its files.
constexpr std::uint32_t kOpenWriteCreateTruncate = 0x1A;
constexpr std::uint32_t kFxEof = 1;
constexpr std::uint32_t kLargestReply = 1024 * 1024;

[[noreturn]] void malformed() {
  throw SshError("The server sent a malformed reply");
}

// Reads the fields of one reply, refusing anything that runs past its end.
class ReplyReader {
 public:
  explicit ReplyReader(const Bytes& body) : body_(body) {}
  std::uint32_t u32() {
    need(4);
    const std::uint32_t value = getU32(&body_[at_]);
    at_ += 4;
    return value;
  }
  Bytes string() {
    const std::uint32_t length = u32();
    need(length);
    Bytes value(body_.begin() + std::ptrdiff_t(at_), body_.begin() + std::ptrdiff_t(at_ + length));
    at_ += length;
    return value;
  }

 private:
  void need(std::size_t length) const {
    if (body_.size() - at_ < length) malformed();
  }
  const Bytes& body_;
  std::size_t at_ = 0;
};

// SFTP requests written and replies read directly on a lane's SFTP channel,
// so that the requests for many files go out together: libssh's client
// sends one request and waits for its reply. Used only inside one job, while
// nothing of libssh's own is in flight on the channel.
class RawSftp {
 public:
  struct Reply {
    std::uint8_t type = 0;
    Bytes body;  // after the request id
  };

  explicit RawSftp(SessionWorker& worker) : worker_(worker), sftp_(worker.sftp()) {}

  std::uint32_t send(std::uint8_t type, const Bytes& body) {
    const std::uint32_t id = ++sftp_->id_counter;
    Bytes packet;
    packet.reserve(body.size() + 9);
    putU32(packet, std::uint32_t(body.size() + 5));
    packet.push_back(type);
    putU32(packet, id);
    packet.insert(packet.end(), body.begin(), body.end());
    for (std::size_t at = 0; at < packet.size();) {
      const int written =
          ssh_channel_write(sftp_->channel, packet.data() + at, std::uint32_t(packet.size() - at));
      if (written <= 0) worker_.fail();
      at += std::size_t(written);
    }
    return id;
  }

  Reply wait(std::uint32_t id) {
    for (;;) {
      if (const auto early = early_.find(id); early != early_.end()) {
        Reply reply = std::move(early->second);
        early_.erase(early);
        return reply;
      }
      std::uint8_t header[4];
      readExactly(worker_, sftp_->channel, header, sizeof header);
      const std::uint32_t length = getU32(header);
      if (length < 5 || length > kLargestReply) malformed();
      Bytes packet(length);
      readExactly(worker_, sftp_->channel, packet.data(), packet.size());
      const std::uint32_t replyId = getU32(&packet[1]);
      Reply reply{packet[0], Bytes(packet.begin() + 5, packet.end())};
      if (replyId == id) return reply;
      early_[replyId] = std::move(reply);
    }
  }

  // Every reply still owed, so that nothing stays behind on the channel.
  void drain(const std::vector<std::uint32_t>& ids) {
    for (const auto id : ids) wait(id);
  }

  // With permissions, a file the open creates gets them; without, the
  // server's defaults apply.
  static Bytes openRequest(const std::string& path, std::uint32_t flags,
                           std::optional<std::uint32_t> permissions = std::nullopt) {
    Bytes body;
    putString(body, path.data(), path.size());
    putU32(body, flags);
    putU32(body, permissions ? SSH_FILEXFER_ATTR_PERMISSIONS : 0);
    if (permissions) putU32(body, *permissions);
    return body;
  }
  static Bytes handleRequest(const Bytes& handle) {
    Bytes body;
    putString(body, handle.data(), handle.size());
    return body;
  }
  static Bytes readRequest(const Bytes& handle, std::uint64_t offset, std::uint32_t length) {
    Bytes body = handleRequest(handle);
    putU64(body, offset);
    putU32(body, length);
    return body;
  }
  static Bytes writeRequest(const Bytes& handle, std::uint64_t offset, const std::uint8_t* data,
                            std::size_t length) {
    Bytes body = handleRequest(handle);
    putU64(body, offset);
    putString(body, data, length);
    return body;
  }

  // The status a reply carries: OK (0), end of file (1), or the server's
  // refusal as an error with its message.
  static std::uint32_t status(const Reply& reply) {
    if (reply.type != kFxpStatus) malformed();
    ReplyReader fields(reply.body);
    const std::uint32_t code = fields.u32();
    if (code == SSH_FX_OK || code == kFxEof) return code;
    const Bytes message = fields.string();
    throw SshError("SFTP server: " + std::string(message.begin(), message.end()));
  }
  static Bytes handle(const Reply& reply) {
    if (reply.type == kFxpStatus) status(reply);
    if (reply.type != kFxpHandle) malformed();
    return ReplyReader(reply.body).string();
  }
  // The data of a read reply; empty at the end of the file.
  static Bytes data(const Reply& reply) {
    if (reply.type == kFxpStatus) {
      status(reply);
      return {};
    }
    if (reply.type != kFxpData) malformed();
    return ReplyReader(reply.body).string();
  }

 private:
  SessionWorker& worker_;
  sftp_session sftp_;
  std::map<std::uint32_t, Reply> early_;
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
// read; files from the first refusal on are not used.
std::vector<std::optional<Bytes>> openAll(RawSftp& raw, const std::vector<SftpLaneJobs::File>& files,
                                          std::size_t count, std::uint32_t flags, BatchStop& stop) {
  const bool creates = flags != kOpenRead;
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < count; ++i) {
    const auto permissions = creates ? std::optional(files[i].createPermissions) : std::nullopt;
    ids.push_back(raw.send(kFxpOpen, RawSftp::openRequest(files[i].remote, flags, permissions)));
  }
  std::vector<std::optional<Bytes>> handles(count);
  for (std::size_t i = 0; i < count; ++i) {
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
  std::vector<std::pair<std::size_t, std::uint32_t>> ids;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (handles[i]) ids.emplace_back(i, raw.send(kFxpClose, RawSftp::handleRequest(*handles[i])));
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

// Three waves of requests for the whole batch: opens, reads (the expected
// size and one request past it), closes.
SftpLaneJobs::Outcome downloadBatch(SessionWorker& worker, const std::vector<SftpLaneJobs::File>& files,
                                    std::uint64_t limit, const SftpLaneJobs::Stop& cancel) {
  RawSftp raw(worker);
  BatchStop stop{files.size(), nullptr};
  if (cancel.requested()) stop.note(0, std::make_exception_ptr(OperationCancelled()));
  const auto handles = openAll(raw, files, stop.at, kOpenRead, stop);
  std::vector<Bytes> contents(files.size());
  const std::size_t reading = stop.at;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids(reading);  // expected read, probe
  for (std::size_t i = 0; i < reading; ++i) {
    const auto first = std::uint32_t(std::min<std::uint64_t>(files[i].expectedSize, kReadRequestBytes));
    ids[i].first = first > 0 ? raw.send(kFxpRead, RawSftp::readRequest(*handles[i], 0, first)) : 0;
    ids[i].second = raw.send(kFxpRead, RawSftp::readRequest(*handles[i], first, kProbeBytes));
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
            raw.send(kFxpRead, RawSftp::readRequest(*handles[i], contents[i].size(), kReadRequestBytes))));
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
    for (std::size_t at = 0; at < bytes.size(); at += RemoteWriter::maxRequestBytes) {
      const std::size_t length = std::min(RemoteWriter::maxRequestBytes, bytes.size() - at);
      writes.emplace_back(
          i, raw.send(kFxpWrite, RawSftp::writeRequest(*handles[i], at, bytes.data() + at, length)));
    }
  }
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

Task<void> SftpLaneJobs::downloadRange(std::shared_ptr<SftpClient> lane, std::string remote, int localFd,
                                       Range range, SftpLaneJobs::Stop stop, ChunkSink sink) {
  auto job = [remote, localFd, range, stop, sink](SessionWorker& worker) {
    downloadRangeOn(worker, remote, localFd, range, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

Task<void> SftpLaneJobs::uploadRange(std::shared_ptr<SftpClient> lane, int localFd, std::string remote,
                                     Range range, std::uint32_t createPermissions, SftpLaneJobs::Stop stop,
                                     ChunkSink sink) {
  auto job = [localFd, remote, range, createPermissions, stop, sink](SessionWorker& worker) {
    uploadRangeOn(worker, localFd, remote, range, createPermissions, stop, sink);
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
                                      std::string target, Range range, std::uint32_t createPermissions,
                                      SftpLaneJobs::Stop stop, ChunkSink sink) {
  auto job = [source, target, range, createPermissions, stop, sink](SessionWorker& worker) {
    copyOnServerOn(worker, source, target, range, createPermissions, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

}  // namespace prellix
