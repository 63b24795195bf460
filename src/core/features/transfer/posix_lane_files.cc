/*
 * Does the local file work of lane jobs with blocking POSIX calls. Small files move whole through
 * writeWhole and readWhole, which open and close the file themselves, while writeAt and readAt
 * work at an offset in a descriptor that the caller owns. Calls interrupted by a signal are
 * repeated, and other failures are thrown with the system's reason.
 */
#include "features/transfer/posix_lane_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "async/unique_fd.h"

namespace prellix {

namespace {

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
[[noreturn]] void failLocal(const char* what, const std::string& path) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// Opens a local file for a transfer; fails with the sentence the user sees.
UniqueFd openLocal(const std::string& path, int flags, std::uint32_t createPermissions = 0666) {
  int fd = -1;
  do {
    // The mode counts only when O_CREAT makes a new file, and the umask narrows it: 0666 under
    // umask 022 gives 0644.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode_t(createPermissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) failLocal(flags & O_WRONLY ? "Cannot write" : "Cannot read", path);
  return UniqueFd(fd);
}

// Some file systems report a failed write only at close, so the result is checked here. EINTR is
// not a failure and close is not repeated, since the descriptor may already be released and its
// number reused.
void closeWritten(UniqueFd& local, const std::string& path) {
  if (local.close() != 0 && errno != EINTR) failLocal("Cannot write", path);
}

}  // namespace

std::shared_ptr<const LaneLocalFiles> PosixLaneFiles::shared() {
  static const auto files = std::make_shared<const PosixLaneFiles>();
  return files;
}

void PosixLaneFiles::writeWhole(const std::string& path, const Bytes& bytes,
                                std::uint32_t createPermissions) const {
  UniqueFd local = openLocal(path, O_WRONLY | O_CREAT | O_TRUNC, createPermissions);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t written = ::write(local.get(), bytes.data() + at, bytes.size() - at);
    if (written < 0) {
      if (errno == EINTR) continue;
      failLocal("Cannot write", path);
    }
    // A write may take only part: if 4 of 10 bytes went out, the next call starts at byte 4 with 6
    // left.
    at += std::size_t(written);
  }
  closeWritten(local, path);
}

bool PosixLaneFiles::readWhole(const std::string& path, std::uint64_t limit, Bytes& bytes) const {
  const UniqueFd local = openLocal(path, O_RDONLY);
  struct stat info {};
  if (::fstat(local.get(), &info) != 0) failLocal("Cannot read", path);
  // A size equal to the limit still passes; above it, bytes stays as the caller gave it.
  if (std::uint64_t(info.st_size) > limit) return false;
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
  // A file that shrank after fstat ends the loop early, so the unread tail is cut off.
  bytes.resize(got);
  return true;
}

void PosixLaneFiles::writeAt(int fd, const std::uint8_t* data, std::size_t length,
                             std::uint64_t offset) const {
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

// May return fewer bytes than asked, and 0 at the end of the file.
std::size_t PosixLaneFiles::readAt(int fd, std::uint8_t* into, std::size_t length,
                                   std::uint64_t offset) const {
  ssize_t read;
  do {
    read = ::pread(fd, into, length, off_t(offset));
  } while (read < 0 && errno == EINTR);
  if (read < 0) throw std::runtime_error(std::string("Cannot read the local file: ") + std::strerror(errno));
  return std::size_t(read);
}

}  // namespace prellix
