#include "features/explorer/bloc/sftp_remote_files.h"

#include <utility>

#include "ssh/sftp_service.h"

namespace prellix {

Task<std::vector<SftpFileModel>> SftpRemoteFiles::listDirectory(std::string serverId, std::string path,
                                                                CancellationToken cancellation) {
  return sftp_.listDirectory(std::move(serverId), std::move(path), std::move(cancellation));
}

Task<void> SftpRemoteFiles::createDirectory(std::string serverId, std::string path) {
  return sftp_.createDirectory(std::move(serverId), std::move(path));
}

Task<void> SftpRemoteFiles::rename(std::string serverId, std::string oldPath, std::string newPath) {
  return sftp_.rename(std::move(serverId), std::move(oldPath), std::move(newPath));
}

Task<void> SftpRemoteFiles::removeFile(std::string serverId, std::string path) {
  return sftp_.removeFile(std::move(serverId), std::move(path));
}

Task<void> SftpRemoteFiles::removeDirectory(std::string serverId, std::string path) {
  return sftp_.removeDirectory(std::move(serverId), std::move(path));
}

}  // namespace prellix
