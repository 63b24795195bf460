#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async/cancellation.h"
#include "async/task.h"
#include "ssh/bytes.h"

namespace prellix {

class SftpClient;

// Which part of a remote file a RemoteReader delivers.
struct ReadOptions {
  // Where the first chunk starts.
  std::uint64_t offset = 0;
  // How many bytes to deliver from offset. Unset: up to the size the server
  // reports for the open file, and a file whose size is not reported fails.
  // Either way the sequence ends early at the end of the file.
  std::optional<std::uint64_t> length;
  // The size the caller expects (0: unknown), to choose over how many SFTP
  // channels a large file is read.
  std::uint64_t expectedBytes = 0;
  // Checked before every read request; once set, next() fails with
  // OperationCancelled (after at most the one chunk already read ahead) and
  // the file is closed.
  CancellationToken cancellation;
};

// The content of a remote file as a sequence of byte chunks, read with
// pipelined SFTP requests (16 requests of 64 KiB in flight, on an SFTP channel
// of the reader's own on the same connection).
//
// Nothing is opened until the first next(). Reading happens in short jobs on
// the session's worker, one chunk each, so other operations of the same
// server (a listing, a command) run between two chunks instead of waiting for
// the whole file; one chunk is read ahead while the consumer handles the last.
// The remote file is closed after the last chunk, after a failure, on close(),
// and when the reader is destroyed early (in the background, not waited for).
//
// Movable, not copyable. Use from the UI thread; await one next() at a time.
class RemoteReader {
 public:
  using ClientSource = std::function<Task<std::shared_ptr<SftpClient>>()>;

  // A reader that ends at once.
  RemoteReader();
  // Obtains its SFTP client from clientSource on the first next(); a failure
  // there (for example "No SSH session for server ...") is that next()'s error.
  RemoteReader(ClientSource clientSource, std::string path, ReadOptions options = {});
  RemoteReader(RemoteReader&&) noexcept;
  RemoteReader& operator=(RemoteReader&&) noexcept;
  RemoteReader(const RemoteReader&) = delete;
  RemoteReader& operator=(const RemoteReader&) = delete;
  ~RemoteReader();

  // The next chunk in file order (up to 1 MiB, never empty), or nothing once
  // the sequence has ended. Throws the library's error on failure; after an
  // error or the end, every further call returns nothing.
  Task<std::optional<Bytes>> next();

  // Stops reading and closes the remote file; waits for the close. Safe to call
  // at any time and more than once.
  Task<void> close();

  // The size the server reported for the open file (whole-file reads only),
  // known after the first next().
  std::optional<std::uint64_t> reportedSize() const;
  // Bytes delivered so far.
  std::uint64_t delivered() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace prellix
