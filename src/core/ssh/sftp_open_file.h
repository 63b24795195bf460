#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ssh/libssh_handles.h"
#include "ssh/worker_resource.h"

namespace prellix {

class SessionWorker;

// The worker side of a RemoteWriter: a remote file open for writing.
// Worker thread only.
class SftpOpenFile : public WorkerResource {
 public:
  // createPermissions apply when the open creates the file.
  SftpOpenFile(SessionWorker& worker, const std::string& path, int openFlags,
               std::uint32_t createPermissions = 0666);

  // One write request of at most 255 KiB; returns when the server acknowledged.
  void write(const std::uint8_t* data, std::size_t length, std::uint64_t offset);
  // Closes the file; throws when the server reports the close failed.
  void close();

 private:
  SessionWorker& worker_;
  SftpFilePtr file_;
};

}  // namespace prellix
