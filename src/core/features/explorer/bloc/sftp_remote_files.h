#pragma once

#include "features/explorer/bloc/remote_files.h"

namespace prellix {

class SftpService;

// The explorer's remote files: the browsing sessions' SFTP service, which
// must outlive this. A rename or a new folder that the server refuses with
// its generic failure, where something is at the target, fails with
// "<name> already exists" instead.
class SftpRemoteFiles : public RemoteFiles {
 public:
  explicit SftpRemoteFiles(SftpService& sftp) : sftp_(sftp) {}
  Task<std::vector<SftpFileModel>> listDirectory(std::string serverId, std::string path,
                                                 CancellationToken cancellation) override;
  Task<void> createDirectory(std::string serverId, std::string path) override;
  Task<void> rename(std::string serverId, std::string oldPath, std::string newPath) override;
  Task<void> removeFile(std::string serverId, std::string path) override;
  Task<void> removeDirectory(std::string serverId, std::string path) override;
  Task<std::string> realPath(std::string serverId, std::string path) override;
  Task<bool> isFolder(std::string serverId, std::string path) override;

 private:
  SftpService& sftp_;
};

}  // namespace prellix
