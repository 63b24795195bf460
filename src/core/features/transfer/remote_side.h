#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/cancellation.h"
#include "async/task.h"
#include "ssh/remote_reader.h"
#include "ssh/remote_writer.h"

namespace prellix {

class SftpClient;

// One entry of a remote folder as the executors need it.
struct RemoteEntry {
  std::string name;
  bool isDirectory = false;
  std::int64_t size = 0;
};

// A server as one transfer stream reaches it: the browsing session through
// SftpService, or an extra connection (a lane) of its own.
class RemoteSide {
 public:
  virtual ~RemoteSide() = default;

  // The lane's own SFTP client, for work done whole on its worker; none for
  // the browsing session.
  virtual std::shared_ptr<SftpClient> laneClient() const { return nullptr; }

  // Size of path (links followed); 0 when the server reports none.
  virtual Task<std::int64_t> sizeOf(std::string path) = 0;
  // The entries of a folder without "." and "..".
  virtual Task<std::vector<RemoteEntry>> list(std::string path) = 0;
  virtual Task<void> makeDirectory(std::string path) = 0;
  // The whole file up to its reported size, or (lanes only) a range.
  virtual RemoteReader openReader(std::string path, ReadOptions options) = 0;
  // Truncating, or (lanes only) WriteMode::existing.
  virtual Task<RemoteWriter> openWriter(std::string path, WriteMode mode, CancellationToken cancellation) = 0;
};

}  // namespace prellix
