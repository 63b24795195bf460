/*
 * Declares a RemoteSide bound to one server id that forwards its work to a shared SftpService.
 */
#pragma once

#include <string>

#include "features/transfer/remote_side.h"

namespace prellix {

class SftpService;

// The server's browsing session, through SftpService.
class SftpServiceSide : public RemoteSide {
 public:
  SftpServiceSide(SftpService& sftp, std::string serverId);

  Task<std::shared_ptr<SftpClient>> batchClient() override;
  Task<SftpFileAttributes> stat(std::string path) override;
  Task<std::string> realPath(std::string path) override;
  Task<std::vector<RemoteEntry>> list(std::string path) override;
  Task<void> makeDirectory(std::string path, std::uint32_t permissions) override;
  RemoteReader openReader(std::string path, ReadOptions options) override;
  Task<RemoteWriter> openWriter(std::string path, WriteMode mode, CancellationToken cancellation,
                                std::uint32_t createPermissions, std::uint64_t expectedBytes) override;

 private:
  // Borrowed, not owned: the service must outlive this object and the tasks still running on it.
  SftpService& sftp_;
  // Picks the server in the calls to the service and stays the same after construction.
  std::string serverId_;
};

}  // namespace prellix
