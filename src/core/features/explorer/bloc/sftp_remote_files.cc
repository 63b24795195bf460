#include "features/explorer/bloc/sftp_remote_files.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "ssh/sftp_service.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// SSH_FX_FAILURE: all SFTP version 3 has to say, among other things, when a
// rename or a new folder meets a name that is taken.
constexpr std::uint32_t kGenericFailure = 4;
// SSH_FX_FILE_ALREADY_EXISTS: what the library makes of a failed new folder
// when it finds one there (the server's text still says "Failure").
constexpr std::uint32_t kAlreadyExists = 11;

bool mayBeTakenName(const SshError& error) {
  return error.kind() == SshErrorKind::serverStatus &&
         (error.statusCode() == kGenericFailure || error.statusCode() == kAlreadyExists);
}

// Runs operation, which makes or renames something at target. A refusal
// that may mean a taken name becomes "<name> already exists" when something
// is at target now; any other failure stays as it came.
Task<void> sayingWhenTaken(SftpService& sftp, std::string serverId, std::string target,
                           Task<void> operation) {
  std::optional<SshError> refusal;
  try {
    co_await std::move(operation);
    co_return;
  } catch (const SshError& error) {
    if (!mayBeTakenName(error)) throw;
    refusal = error;
  }
  bool exists = refusal->statusCode() == kAlreadyExists;
  if (!exists) {
    try {
      auto stating = sftp.stat(serverId, target);
      co_await std::move(stating);
      exists = true;
    } catch (const std::exception&) {
    }
  }
  if (!exists) throw *refusal;
  const std::string name = target.substr(target.find_last_of('/') + 1);
  throw SshError::serverStatus(refusal->statusCode(), target, name + " already exists");
}

}  // namespace

Task<std::vector<SftpFileModel>> SftpRemoteFiles::listDirectory(std::string serverId, std::string path,
                                                                CancellationToken cancellation) {
  return sftp_.listDirectory(std::move(serverId), std::move(path), std::move(cancellation));
}

Task<void> SftpRemoteFiles::createDirectory(std::string serverId, std::string path) {
  auto creating = sftp_.createDirectory(serverId, path);
  return sayingWhenTaken(sftp_, std::move(serverId), std::move(path), std::move(creating));
}

Task<void> SftpRemoteFiles::rename(std::string serverId, std::string oldPath, std::string newPath) {
  auto renaming = sftp_.rename(serverId, std::move(oldPath), newPath);
  return sayingWhenTaken(sftp_, std::move(serverId), std::move(newPath), std::move(renaming));
}

Task<void> SftpRemoteFiles::removeFile(std::string serverId, std::string path) {
  return sftp_.removeFile(std::move(serverId), std::move(path));
}

Task<void> SftpRemoteFiles::removeDirectory(std::string serverId, std::string path) {
  return sftp_.removeDirectory(std::move(serverId), std::move(path));
}

Task<std::string> SftpRemoteFiles::realPath(std::string serverId, std::string path) {
  return sftp_.realPath(std::move(serverId), std::move(path));
}

Task<bool> SftpRemoteFiles::isFolder(std::string serverId, std::string path) {
  auto statting = sftp_.stat(std::move(serverId), std::move(path));
  const SftpFileAttributes attributes = co_await std::move(statting);
  co_return attributes.isDirectory();
}

}  // namespace prellix
