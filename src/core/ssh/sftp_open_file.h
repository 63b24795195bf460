#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "async/cancellation.h"
#include "ssh/in_flight_window.h"
#include "ssh/libssh_handles.h"
#include "ssh/sftp_striped_file.h"
#include "ssh/worker_resource.h"

namespace prellix {

class SessionWorker;

// The worker side of a RemoteWriter: a remote file open for writing on SFTP
// channels of its own, its write requests kept in flight as deeply as the
// link takes (see InFlightWindow). A refused write is reported by a later
// write or by close(). On a connection without room for another channel it
// writes on the main one, each write answered before the next job. Worker
// thread only.
class SftpOpenFile : public WorkerResource {
 public:
  // createPermissions apply when the open creates the file; expectedBytes
  // (0: unknown) chooses over how many channels a large file is written.
  SftpOpenFile(SessionWorker& worker, const std::string& path, int openFlags,
               std::uint32_t createPermissions = 0666, std::uint64_t expectedBytes = 0);
  ~SftpOpenFile() override;

  // From now on a wait for the server's answers ends as soon as token is
  // raised (see RawSftp::watch).
  void watch(const CancellationToken& token) { file_->watch(token); }
  // Sends one write request of at most 255 KiB; waits for the oldest ones
  // only while the window is full.
  void write(const std::uint8_t* data, std::size_t length, std::uint64_t offset);
  // Waits for every write, then closes the file; throws when the server
  // refused a write or the close.
  void close();

 private:
  SessionWorker& worker_;
  // Declared before the file, which must close first; none on the main channel.
  SftpSessionPtr channel_;
  std::unique_ptr<SftpStripedFile> file_;
  InFlightWindow window_;
  bool shared_ = false;
};

}  // namespace prellix
