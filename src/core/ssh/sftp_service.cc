/*
 * Runs each file operation by fetching the server's SFTP client and awaiting calls on it. Listing
 * is the involved path: a shared ListingBuilder is filled and sealed batch by batch while the
 * client reads, then merged in the background. Removing and measuring a folder are recursive walks
 * that await one call at a time. The coroutines take their arguments by value, because their
 * frames outlive the caller's temporaries across each suspension.
 */
#include "ssh/sftp_service.h"

#include <utility>

#include "async/executor.h"
#include "ssh/listing_builder.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_client_service.h"

namespace prellix {

namespace {

// Avoids a doubled slash at the root: "/" and "etc" give "/etc", while "/var" and "log" give
// "/var/log". An empty folder also yields a path from the root.
std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

SftpService::SftpService(SshClientService& ssh) : ssh_(ssh) {}

Task<std::vector<SftpFileModel>> SftpService::listDirectory(std::string serverId, std::string path,
                                                            CancellationToken cancellation,
                                                            ListingLimits limits) {
  auto client = co_await ssh_.getSftpClient(serverId);
  // Entries become rows and sort keys on the session's thread as they
  // arrive, and each batch is sorted there while the server answers for the
  // next: a large folder is then one merge away from shown when its last
  // entry arrives.
  auto builder = std::make_shared<ListingBuilder>(path);
  // Either limit is enough. It is tested before an entry is added, so the count stops exactly at
  // its limit, while the bytes can pass theirs by the last entry.
  const auto full = [builder, limits] {
    return builder->size() >= limits.entries || builder->bytes() >= limits.bytes;
  };
  DirectoryEntrySink add = [builder, full](std::string_view name, const SftpFileAttributes& attributes) {
    if (!full()) builder->add(name, attributes);
  };
  // Sealing comes first so that the final batch is sorted even when the limit is reached;
  // returning false then asks the reader to stop.
  std::function<bool()> seal = [builder, full] {
    builder->seal();
    return !full();
  };
  // The path may be moved away here because the builder was given it earlier. The callbacks share
  // ownership of the builder, which keeps it alive for as long as they may be called.
  auto reading = client->readDirectory(std::move(path), std::move(add), std::move(seal), cancellation);
  const bool capped = !co_await std::move(reading);
  // The builder is handed to the background only after the read has been awaited, so the two do
  // not work on it at the same time.
  auto merge = [builder] { return builder->take(); };
  std::vector<SftpFileModel> entries = co_await runInBackground(std::move(merge));
  // The entries kept are merged before this throw, so a capped listing still carries sorted rows.
  if (capped) throw ListingCapped(std::move(entries));
  co_return entries;
}

Task<SftpFileAttributes> SftpService::stat(std::string serverId, std::string path) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_return co_await client->stat(path);
}

RemoteReader SftpService::openRead(std::string serverId, std::string path, ReadOptions options) {
  // The closure holds the pointer and not this, so the reader can outlive this object but not the
  // SshClientService. The client is looked up when the closure runs, so a missing session shows up
  // there and not in this call.
  SshClientService* ssh = &ssh_;
  return RemoteReader([ssh, serverId] { return ssh->getSftpClient(serverId); }, std::move(path),
                      std::move(options));
}

Task<RemoteWriter> SftpService::openWrite(std::string serverId, std::string path,
                                          std::uint32_t createPermissions, std::uint64_t expectedBytes) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_return co_await client->openWriter(path, WriteMode::truncate, {}, createPermissions, expectedBytes);
}

Task<void> SftpService::createDirectory(std::string serverId, std::string path, std::uint32_t permissions) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_await client->makeDirectory(path, permissions);
}

Task<std::vector<SftpDirectoryEntry>> SftpService::readDirectory(std::string serverId, std::string path) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_return co_await client->readDirectory(path);
}

Task<std::shared_ptr<SftpClient>> SftpService::client(std::string serverId) {
  co_return co_await ssh_.getSftpClient(serverId);
}

Task<std::string> SftpService::realPath(std::string serverId, std::string path) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_return co_await client->realPath(path);
}

Task<void> SftpService::rename(std::string serverId, std::string oldPath, std::string newPath) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_await client->rename(oldPath, newPath);
}

Task<void> SftpService::removeFile(std::string serverId, std::string path) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_await client->removeFile(path);
}

Task<void> SftpService::removeDirectory(std::string serverId, std::string path) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_await removeRecursive(client, path);
}

Task<std::int64_t> SftpService::getDirectorySize(std::string serverId, std::string path) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_return co_await calculateSizeRecursive(client, path);
}

// A folder can be removed only once it is empty, so its own removal comes last. A link to a folder
// does not count as a directory here: the link itself is removed and its target stays. The shared
// client is passed by value to keep it alive through the whole walk.
Task<void> SftpService::removeRecursive(std::shared_ptr<SftpClient> client, std::string path) {
  const std::vector<SftpDirectoryEntry> entries = co_await client->readDirectory(path);
  for (const SftpDirectoryEntry& entry : entries) {
    const std::string child = joinPath(path, entry.name);
    if (entry.attributes.isDirectory()) {
      co_await removeRecursive(client, child);
    } else {
      co_await client->removeFile(child);
    }
  }
  co_await client->removeDirectory(path);
}

// A folder with a 100-byte file, an entry without a size and a subfolder holding 50 bytes gives
// 100 + 0 + 50 = 150. Folders add only their contents, and a failed listing ends the whole sum.
Task<std::int64_t> SftpService::calculateSizeRecursive(std::shared_ptr<SftpClient> client, std::string path) {
  const std::vector<SftpDirectoryEntry> entries = co_await client->readDirectory(path);
  std::int64_t total = 0;
  for (const SftpDirectoryEntry& entry : entries) {
    if (entry.attributes.isDirectory()) {
      total += co_await calculateSizeRecursive(client, joinPath(path, entry.name));
    } else {
      total += std::int64_t(entry.attributes.size.value_or(0));
    }
  }
  co_return total;
}

}  // namespace prellix
