#include "features/transfer/sftp_service_side.h"

#include "async/errors.h"
#include "ssh/sftp_service.h"

namespace prellix {

SftpServiceSide::SftpServiceSide(SftpService& sftp, std::string serverId)
    : sftp_(sftp), serverId_(std::move(serverId)) {}

Task<std::int64_t> SftpServiceSide::sizeOf(std::string path) {
  const SftpFileAttributes attributes = co_await sftp_.stat(serverId_, path);
  co_return std::int64_t(attributes.size.value_or(0));
}

Task<std::vector<RemoteEntry>> SftpServiceSide::list(std::string path) {
  const auto files = co_await sftp_.listDirectory(serverId_, path);
  std::vector<RemoteEntry> entries;
  entries.reserve(files.size());
  for (const auto& file : files) entries.push_back({file.name, file.isDirectory, file.size});
  co_return entries;
}

Task<void> SftpServiceSide::makeDirectory(std::string path) {
  co_await sftp_.createDirectory(serverId_, path);
}

RemoteReader SftpServiceSide::openReader(std::string path, ReadOptions options) {
  if (options.offset != 0 || options.length) throw StateError("The browsing session reads whole files only");
  return sftp_.openRead(serverId_, std::move(path));
}

Task<RemoteWriter> SftpServiceSide::openWriter(std::string path, WriteMode mode, CancellationToken) {
  if (mode != WriteMode::truncate) throw StateError("The browsing session writes whole files only");
  co_return co_await sftp_.openWrite(serverId_, path);
}

}  // namespace prellix
