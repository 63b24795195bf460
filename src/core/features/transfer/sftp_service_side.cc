/*
 * Serves file operations for one server by passing them to SftpService together with the stored
 * server id. Only a writer that does not truncate takes another way, through the server's client.
 */
#include "features/transfer/sftp_service_side.h"

#include "features/transfer/remote_entries.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_service.h"

namespace prellix {

SftpServiceSide::SftpServiceSide(SftpService& sftp, std::string serverId)
    : sftp_(sftp), serverId_(std::move(serverId)) {}

Task<std::shared_ptr<SftpClient>> SftpServiceSide::batchClient() {
  co_return co_await sftp_.client(serverId_);
}

Task<SftpFileAttributes> SftpServiceSide::stat(std::string path) {
  co_return co_await sftp_.stat(serverId_, path);
}

Task<std::string> SftpServiceSide::realPath(std::string path) {
  co_return co_await sftp_.realPath(serverId_, path);
}

// The raw listing is handed over to remoteEntriesOf, which turns it into the entries that planning
// works with.
Task<std::vector<RemoteEntry>> SftpServiceSide::list(std::string path) {
  auto raw = co_await sftp_.readDirectory(serverId_, path);
  co_return remoteEntriesOf(std::move(raw));
}

Task<void> SftpServiceSide::makeDirectory(std::string path, std::uint32_t permissions) {
  co_await sftp_.createDirectory(serverId_, path, permissions);
}

// Not a coroutine: the reader is returned at once, and path and options are moved into the call.
RemoteReader SftpServiceSide::openReader(std::string path, ReadOptions options) {
  return sftp_.openRead(serverId_, std::move(path), std::move(options));
}

Task<RemoteWriter> SftpServiceSide::openWriter(std::string path, WriteMode mode,
                                               CancellationToken cancellation,
                                               std::uint32_t createPermissions, std::uint64_t expectedBytes) {
  // openWrite is given no mode, so it serves writes that start the file afresh. Other modes must
  // keep what the file already holds and go to the client, which takes the mode.
  if (mode == WriteMode::truncate)
    co_return co_await sftp_.openWrite(serverId_, path, createPermissions, expectedBytes);
  // A range of a split file, moved here while the server's first lane logs in.
  auto client = co_await sftp_.client(serverId_);
  co_return co_await client->openWriter(path, mode, cancellation, createPermissions, expectedBytes);
}

}  // namespace prellix
