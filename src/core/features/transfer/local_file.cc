/*
 * Wraps blocking POSIX file calls in jobs for the shared pool, which the coroutines await. Each
 * job carries copies of the path, descriptor and other values it needs, so it does not reach back
 * into the LocalFile. Reads and writes name their offset explicitly, which lets several pieces use
 * one descriptor without a common file position. An error thrown inside a job comes out of the
 * awaiting call.
 */
#include "features/transfer/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "async/executor.h"

namespace prellix {

namespace {

[[noreturn]] void failWith(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// Retries when a signal interrupts the open. The flags also pick the wording of the error, and
// createPermissions matters only together with O_CREAT. O_CLOEXEC keeps the descriptor from
// leaking into programs this process starts.
int openFile(const std::string& path, int flags, std::uint32_t createPermissions = 0666) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode_t(createPermissions));
    if (fd >= 0) return fd;
    if (errno != EINTR) failWith(flags & O_WRONLY ? "Cannot write" : "Cannot read", path, errno);
  }
}

}  // namespace

Task<std::shared_ptr<LocalFile>> LocalFile::openForWrite(std::string path, std::uint32_t createPermissions) {
  auto job = [path, createPermissions] {
    return openFile(path, O_WRONLY | O_CREAT | O_TRUNC, createPermissions);
  };
  const int fd = co_await runInBackground(std::move(job));
  co_return std::make_shared<LocalFile>(fd, path);
}

Task<std::shared_ptr<LocalFile>> LocalFile::openForRead(std::string path) {
  auto job = [path] { return openFile(path, O_RDONLY); };
  const int fd = co_await runInBackground(std::move(job));
  co_return std::make_shared<LocalFile>(fd, path);
}

Task<void> LocalFile::createDirectories(std::string path) {
  auto job = [path] {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw std::runtime_error("Cannot create the folder " + path + ": " + error.message());
  };
  co_await runInBackground(std::move(job));
}

Task<LocalFile::Info> LocalFile::infoOf(std::string path) {
  auto job = [path] {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) failWith("Cannot read", path, errno);
    // The size of a pipe or device does not tell how much data it would deliver, so only regular
    // files pass.
    if (!S_ISREG(info.st_mode)) throw std::runtime_error("Cannot read " + path + ": not a regular file");
    return Info{std::int64_t(info.st_size), std::uint32_t(info.st_mode)};
  };
  co_return co_await runInBackground(std::move(job));
}

namespace {

// pwrite may take fewer bytes than offered, so the rest is offered again. For 10 bytes at offset
// 100 of which 6 are taken, the next call writes 4 at offset 106.
void writeAll(int fd, const std::string& path, const Bytes& bytes, std::uint64_t offset) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t written = ::pwrite(fd, bytes.data() + at, bytes.size() - at, off_t(offset + at));
    if (written < 0) {
      if (errno == EINTR) continue;
      failWith("Cannot write", path, errno);
    }
    at += std::size_t(written);
  }
}

// Repeats short reads until length is reached or the file ends, so a result shorter than length
// means the end, and an empty one means that offset is at or past it.
Bytes readUpTo(int fd, const std::string& path, std::uint64_t offset, std::size_t length) {
  Bytes bytes(length);
  std::size_t at = 0;
  while (at < length) {
    const ssize_t got = ::pread(fd, bytes.data() + at, length - at, off_t(offset + at));
    if (got < 0) {
      if (errno == EINTR) continue;
      failWith("Cannot read", path, errno);
    }
    if (got == 0) break;
    at += std::size_t(got);
  }
  bytes.resize(at);
  return bytes;
}

// Closes fd, reporting a failed close as a failed write.
void closeChecked(int fd, const std::string& path) {
  // On Linux the descriptor is released even when close is interrupted. A retry could close a file
  // that another thread has just been given under the same number, so EINTR counts as closed.
  if (::close(fd) != 0 && errno != EINTR) failWith("Cannot write", path, errno);
}

}  // namespace

Task<void> LocalFile::writeWhole(std::string path, std::shared_ptr<const std::vector<Bytes>> chunks,
                                 std::uint32_t createPermissions) {
  auto job = [path, chunks, createPermissions] {
    const int fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, createPermissions);
    // The bare descriptor has no owner here, so a failed write must close it by hand before the
    // error goes on.
    try {
      std::uint64_t offset = 0;
      for (const auto& chunk : *chunks) {
        writeAll(fd, path, chunk, offset);
        offset += chunk.size();
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    closeChecked(fd, path);
  };
  co_await runInBackground(std::move(job));
}

// Reads until a chunk comes back empty: 250 bytes with chunkBytes 100 give chunks of 100, 100 and
// 50. chunkBytes must be above zero, or the first read already looks like the end.
Task<std::vector<Bytes>> LocalFile::readWhole(std::string path, std::size_t chunkBytes) {
  auto job = [path, chunkBytes] {
    const int fd = openFile(path, O_RDONLY);
    std::vector<Bytes> chunks;
    try {
      std::uint64_t offset = 0;
      for (;;) {
        Bytes chunk = readUpTo(fd, path, offset, chunkBytes);
        if (chunk.empty()) break;
        offset += chunk.size();
        chunks.push_back(std::move(chunk));
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    return chunks;
  };
  co_return co_await runInBackground(std::move(job));
}

// Takes over fd: from here on this object is responsible for closing it.
LocalFile::LocalFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

LocalFile::~LocalFile() {
  if (fd_ < 0) return;
  // A close can wait for the disk; never on the UI thread.
  const int fd = fd_;
  // When the pool does not accept the job, the descriptor is closed right here instead of being
  // leaked.
  if (!sharedPool().submit([fd](bool) { ::close(fd); })) ::close(fd);
}

// The job shares ownership of bytes, so they stay alive until the pool has written them.
Task<void> LocalFile::write(std::shared_ptr<const Bytes> bytes, std::uint64_t offset) {
  if (fd_ < 0) throw std::runtime_error("Cannot write " + path_ + ": the file is closed");
  const int fd = fd_;
  const std::string path = path_;
  auto job = [fd, path, bytes, offset] { writeAll(fd, path, *bytes, offset); };
  co_await runInBackground(std::move(job));
}

Task<Bytes> LocalFile::read(std::uint64_t offset, std::size_t length) {
  if (fd_ < 0) throw std::runtime_error("Cannot read " + path_ + ": the file is closed");
  const int fd = fd_;
  const std::string path = path_;
  auto job = [fd, path, offset, length] { return readUpTo(fd, path, offset, length); };
  co_return co_await runInBackground(std::move(job));
}

Task<void> LocalFile::close() {
  if (fd_ < 0) co_return;
  const int fd = fd_;
  // Cleared before the await, so that neither a second close nor the destructor closes the number
  // again, which may by then belong to another file. This holds even when the close fails.
  fd_ = -1;
  const std::string path = path_;
  auto job = [fd, path] { closeChecked(fd, path); };
  co_await runInBackground(std::move(job));
}

}  // namespace prellix
