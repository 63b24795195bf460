#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "async/task.h"
#include "ssh/bytes.h"

namespace prellix {

// A local file open for the executors. Every system call runs on the shared
// pool, never on the UI thread; the coroutines resume on the UI thread and
// throw the file system's error text. A file that is not closed explicitly is
// closed on the pool when the last reference goes.
class LocalFile {
 public:
  // Creates or truncates path; a file it creates gets createPermissions
  // (under the umask).
  static Task<std::shared_ptr<LocalFile>> openForWrite(std::string path,
                                                       std::uint32_t createPermissions = 0666);
  static Task<std::shared_ptr<LocalFile>> openForRead(std::string path);
  // Creates path and any missing parents; an existing folder is fine.
  static Task<void> createDirectories(std::string path);
  struct Info {
    std::int64_t size = 0;
    std::uint32_t permissions = 0;  // st_mode
  };
  // The length and mode of the regular file at path (links followed).
  static Task<Info> infoOf(std::string path);
  // Creates or truncates path and writes the chunks one after another, in
  // one step off the UI thread: a small file costs one trip to the pool
  // instead of three.
  static Task<void> writeWhole(std::string path, std::shared_ptr<const std::vector<Bytes>> chunks,
                               std::uint32_t createPermissions = 0666);
  // The whole content of a small file, in chunks of at most chunkBytes.
  static Task<std::vector<Bytes>> readWhole(std::string path, std::size_t chunkBytes);

  explicit LocalFile(int fd, std::string path);
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // Writes all of bytes at offset.
  Task<void> write(std::shared_ptr<const Bytes> bytes, std::uint64_t offset);
  // Up to length bytes from offset; fewer only at the end of the file.
  Task<Bytes> read(std::uint64_t offset, std::size_t length);
  // Flushes and closes; reports a failed close. Safe to call more than once.
  Task<void> close();

  const std::string& path() const { return path_; }
  // For work done on another thread while this file stays open.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace prellix
