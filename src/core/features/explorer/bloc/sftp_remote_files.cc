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

// Turns the refusal into "<name> already exists" when something is at target
// now; otherwise it stays as it came.
Task<void> explainRefusal(SftpService& sftp, std::string serverId, std::string target, SshError refusal) {
  bool exists = refusal.statusCode() == kAlreadyExists;
  if (!exists) {
    try {
      auto stating = sftp.stat(serverId, target);
      co_await std::move(stating);
      exists = true;
    } catch (const std::exception&) {
    }
  }
  if (!exists) throw refusal;
  const std::string name = target.substr(target.find_last_of('/') + 1);
  throw SshError::serverStatus(refusal.statusCode(), target, name + " already exists");
}

}  // namespace

Task<std::vector<SftpFileModel>> SftpRemoteFiles::listDirectory(std::string serverId, std::string path) {
  return sftp_.listDirectory(std::move(serverId), std::move(path));
}

Task<void> SftpRemoteFiles::createDirectory(std::string serverId, std::string path) {
  std::optional<SshError> refusal;
  try {
    auto creating = sftp_.createDirectory(serverId, path);
    co_await std::move(creating);
    co_return;
  } catch (const SshError& error) {
    if (!mayBeTakenName(error)) throw;
    refusal = error;
  }
  auto explaining = explainRefusal(sftp_, std::move(serverId), std::move(path), *refusal);
  co_await std::move(explaining);
}

Task<void> SftpRemoteFiles::rename(std::string serverId, std::string oldPath, std::string newPath) {
  std::optional<SshError> refusal;
  try {
    auto renaming = sftp_.rename(serverId, std::move(oldPath), newPath);
    co_await std::move(renaming);
    co_return;
  } catch (const SshError& error) {
    if (!mayBeTakenName(error)) throw;
    refusal = error;
  }
  auto explaining = explainRefusal(sftp_, std::move(serverId), std::move(newPath), *refusal);
  co_await std::move(explaining);
}

Task<void> SftpRemoteFiles::removeFile(std::string serverId, std::string path) {
  return sftp_.removeFile(std::move(serverId), std::move(path));
}

Task<void> SftpRemoteFiles::removeDirectory(std::string serverId, std::string path) {
  return sftp_.removeDirectory(std::move(serverId), std::move(path));
}

}  // namespace prellix
