#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation.h"
#include "async/task.h"
#include "ssh/remote_reader.h"
#include "ssh/remote_writer.h"
#include "ssh/sftp_file_attributes.h"

namespace prellix {

class SftpClient;

// One entry of a remote folder as the executors need it.
struct RemoteEntry {
  std::string name;
  // From the listing's own (lstat) types: a link to a folder is a link here.
  bool isDirectory = false;
  bool isLink = false;
  std::int64_t size = 0;
  // Permission and type bits, when the server sent them.
  std::optional<std::uint32_t> permissions;
};

// A server as one transfer stream reaches it: the browsing session through
// SftpService, or an extra connection (a lane) of its own.
class RemoteSide {
 public:
  virtual ~RemoteSide() = default;

  // The lane's own SFTP client, for work done whole on its worker; none for
  // the browsing session.
  virtual std::shared_ptr<SftpClient> laneClient() const { return nullptr; }
  // Its connection is closed for good (a lane over a browsing session that
  // was disconnected): nothing more can run on it.
  virtual bool closed() const { return false; }
  // A lane of SFTP channels over the browsing connection: it shares that
  // connection's one thread (and, behind jump hosts, its one forwarding).
  virtual bool sharesConnection() const { return false; }
  // The SFTP client on which a batch of small files moves whole in one job
  // on its worker: the lane's own, or the browsing session's.
  virtual Task<std::shared_ptr<SftpClient>> batchClient() = 0;

  // The attributes of path, links followed.
  virtual Task<SftpFileAttributes> stat(std::string path) = 0;
  // The server's canonical absolute form of path, links resolved.
  virtual Task<std::string> realPath(std::string path) = 0;
  // The entries of a folder without "." and "..", folders first, then by name.
  virtual Task<std::vector<RemoteEntry>> list(std::string path) = 0;
  virtual Task<void> makeDirectory(std::string path, std::uint32_t permissions) = 0;
  // The whole file up to its reported size, or a range.
  virtual RemoteReader openReader(std::string path, ReadOptions options) = 0;
  // Truncating, or WriteMode::existing; a file it creates gets
  // createPermissions; expectedBytes chooses how many channels carry it.
  virtual Task<RemoteWriter> openWriter(std::string path, WriteMode mode, CancellationToken cancellation,
                                        std::uint32_t createPermissions, std::uint64_t expectedBytes) = 0;
};

}  // namespace prellix
