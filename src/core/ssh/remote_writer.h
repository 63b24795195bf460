#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "async/cancellation.h"
#include "async/task.h"
#include "ssh/bytes.h"

namespace prellix {

class SessionWorker;

// How a remote file is opened for writing.
enum class WriteMode {
  // Create, write and truncate (SFTP flags 0x1A): an existing file is emptied,
  // a missing one is created; no permission attributes are sent.
  truncate,
  // Write only (0x02): the file must exist and keeps its content, so that
  // several writers can fill parts of one file at their own offsets.
  existing,
};

// An open remote file that takes byte blocks at explicit offsets.
//
// A block is sent as SFTP write requests of at most kMaxRequestBytes, each one
// job on the session's worker; write() completes when the server has
// acknowledged all of them. The file is closed by close(), or in the
// background when the writer is destroyed without it.
//
// Movable, not copyable. Use from the UI thread; await one write() at a time.
class RemoteWriter {
 public:
  // A single SFTP write must stay below 256 KiB: larger ones break the session.
  static constexpr std::size_t kMaxRequestBytes = 255 * 1024;

  RemoteWriter();
  RemoteWriter(RemoteWriter&&) noexcept;
  RemoteWriter& operator=(RemoteWriter&&) noexcept;
  RemoteWriter(const RemoteWriter&) = delete;
  RemoteWriter& operator=(const RemoteWriter&) = delete;
  ~RemoteWriter();

  // Writes bytes at offset. Throws the library's error, or OperationCancelled
  // when the writer's token is set (checked before every request).
  Task<void> write(Bytes bytes, std::uint64_t offset);

  // Closes the remote file and waits for the server's answer; a failed close is
  // reported. Safe to call more than once.
  Task<void> close();

  bool isOpen() const;

  struct State;
  explicit RemoteWriter(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace prellix
