#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation.h"
#include "async/task.h"
#include "ssh/bytes.h"

namespace prellix {

class SftpClient;

// The local half of a lane job, called on the lane's worker thread: the jobs
// move bytes over SFTP, the caller decides how local files are opened and
// written and what their failures say.
class LaneLocalFiles {
 public:
  virtual ~LaneLocalFiles() = default;
  // Creates or truncates path and writes bytes into it; a file it creates
  // gets createPermissions.
  virtual void writeWhole(const std::string& path, const Bytes& bytes,
                          std::uint32_t createPermissions) const = 0;
  // Reads path whole into bytes; false, with nothing read, when it holds
  // more than limit bytes.
  virtual bool readWhole(const std::string& path, std::uint64_t limit, Bytes& bytes) const = 0;
  // Writes all of data at offset of an open local file.
  virtual void writeAt(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset) const = 0;
  // Reads up to length bytes at offset of an open local file; 0 at its end.
  virtual std::size_t readAt(int fd, std::uint8_t* into, std::size_t length, std::uint64_t offset) const = 0;
};

// Whole small files moved in one job on a lane's worker thread: remote open,
// read or write, close, and the local file's read or write (through
// LaneLocalFiles), without a trip through the UI thread per request. On a
// loopback server a small file costs a few round trips; in turns through the
// UI thread it cost several times that, and the lanes could not work in
// parallel.
//
// A job keeps nothing in flight on the lane's SFTP channel after it ends, so
// jobs, readers and writers of the lane can follow one another.
class SftpLaneJobs {
 public:
  // Called on the lane's thread with the bytes of each chunk written.
  using ChunkSink = std::function<void(std::uint64_t bytes)>;

  // Checked before every request: the user's cancel, or another stream's
  // failure.
  struct Stop {
    CancellationToken cancel;
    CancellationToken failure;
    bool requested() const { return cancel.cancelled() || failure.cancelled(); }
  };

  // The part of a file one job moves: whole (to the size the server reports
  // for the open file, or the local file's end), or a byte range of a file
  // whose destination already exists.
  struct Range {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
    // The size the walk found for a whole file: how many channels to use.
    std::uint64_t expectedBytes = 0;
  };

  struct File {
    std::string remote;
    std::string local;
    // The size the walk found; a download reads on to the end of the file.
    std::uint64_t expectedSize = 0;
    // What the target gets when this job creates it.
    std::uint32_t createPermissions = 0666;
  };

  struct Outcome {
    // Bytes moved for each file done, in order; the batch stops at the first
    // file that fails or is too large.
    std::vector<std::uint64_t> bytes;
    std::exception_ptr error;
    // This file was larger than the limit: nothing of it was written.
    bool tooLarge = false;
  };

  // Each remote file read to its end, then the local file created or
  // truncated and written. The expected size and one request past it go out
  // together, so that a file that did not change costs three round trips:
  // open, read, close.
  static Task<Outcome> download(std::shared_ptr<SftpClient> lane, std::vector<File> files,
                                std::uint64_t limit, Stop stop, std::shared_ptr<const LaneLocalFiles> local);
  // Each local file read whole, then the remote file opened with create,
  // write and truncate and written.
  static Task<Outcome> upload(std::shared_ptr<SftpClient> lane, std::vector<File> files, std::uint64_t limit,
                              Stop stop, std::shared_ptr<const LaneLocalFiles> local);

  // Reads the range with pipelined requests (64 KiB each, as many in flight
  // as the link takes, over several SFTP channels for a large range, taken in
  // order) and writes each reply into localFd at its offset.
  static Task<void> downloadRange(std::shared_ptr<SftpClient> lane, std::string remote, int localFd,
                                  Range range, Stop stop, ChunkSink sink,
                                  std::shared_ptr<const LaneLocalFiles> local);
  // Reads localFd and writes the range into the remote file, which a whole
  // upload creates or truncates and a ranged one expects to exist; write
  // requests are pipelined as deeply as a download's reads.
  static Task<void> uploadRange(std::shared_ptr<SftpClient> lane, int localFd, std::string remote,
                                Range range, std::uint32_t createPermissions, Stop stop, ChunkSink sink,
                                std::shared_ptr<const LaneLocalFiles> local);

  // Whether the server copies data between two of its files itself (the
  // "copy-data" extension of OpenSSH's SFTP server).
  static Task<bool> canCopyOnServer(std::shared_ptr<SftpClient> lane);
  // Has the server copy the range from source into target (created or
  // truncated for a whole copy); the bytes never cross the network.
  static Task<void> copyOnServer(std::shared_ptr<SftpClient> lane, std::string source, std::string target,
                                 Range range, std::uint32_t createPermissions, Stop stop, ChunkSink sink);
};

}  // namespace prellix
