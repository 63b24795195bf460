#pragma once

#include <memory>

#include "features/transfer/remote_side.h"

namespace prellix {

class SftpClient;

// A transfer lane: an SFTP client on an extra connection of its own, or on
// SFTP channels of its own over the browsing connection.
class SftpClientSide : public RemoteSide {
 public:
  explicit SftpClientSide(std::shared_ptr<SftpClient> client);

  // A lane over the browsing connection runs its requests one short job at a
  // time, like browsing, rather than whole ranges in one job: those would hold
  // the connection's one thread, and browsing with it, for a whole range.
  std::shared_ptr<SftpClient> laneClient() const override;
  bool closed() const override;
  bool sharesConnection() const override;
  Task<std::shared_ptr<SftpClient>> batchClient() override;
  Task<SftpFileAttributes> stat(std::string path) override;
  Task<std::string> realPath(std::string path) override;
  Task<std::vector<RemoteEntry>> list(std::string path) override;
  Task<void> makeDirectory(std::string path, std::uint32_t permissions) override;
  RemoteReader openReader(std::string path, ReadOptions options) override;
  Task<RemoteWriter> openWriter(std::string path, WriteMode mode, CancellationToken cancellation,
                                std::uint32_t createPermissions, std::uint64_t expectedBytes) override;

 private:
  std::shared_ptr<SftpClient> client_;
};

}  // namespace prellix
