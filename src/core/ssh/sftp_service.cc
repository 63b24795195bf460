#include "ssh/sftp_service.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "async/executor.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_client_service.h"

namespace prellix {

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Names compare after Unicode lower-casing, by UTF-16 code units, so that the
// order matches that of the other places that sort names the same way.
std::u16string sortKey(const std::string& name) {
  std::u16string key;
  if (g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
    gchar* lower = g_utf8_strdown(name.data(), gssize(name.size()));
    glong length = 0;
    gunichar2* units = g_utf8_to_utf16(lower, -1, nullptr, &length, nullptr);
    if (units) key.assign(reinterpret_cast<const char16_t*>(units), std::size_t(length));
    g_free(units);
    g_free(lower);
  } else {
    // A name that is not UTF-8 sorts by its bytes, ASCII letters lowered.
    key.reserve(name.size());
    for (unsigned char c : name) key.push_back(char16_t(g_ascii_tolower(char(c)) & 0xFF));
  }
  return key;
}

}  // namespace

SftpService::SftpService(SshClientService& ssh) : ssh_(ssh) {}

std::string SftpService::formatPermissions(std::uint32_t mode) {
  static const char letters[] = "rwxrwxrwx";
  std::string text(9, '-');
  for (int i = 0; i < 9; ++i) {
    if (mode & (0400u >> i)) text[std::size_t(i)] = letters[i];
  }
  return text;
}

SftpFileModel SftpService::toFileModel(const std::string& folder, SftpDirectoryEntry entry) {
  const SftpFileAttributes& attributes = entry.attributes;
  std::optional<std::chrono::system_clock::time_point> modified;
  if (attributes.modifiedTime) {
    modified = std::chrono::system_clock::time_point(std::chrono::seconds(*attributes.modifiedTime));
  }
  std::string path = joinPath(folder, entry.name);
  return SftpFileModel(std::move(entry.name), std::move(path), std::int64_t(attributes.size.value_or(0)),
                       modified, attributes.isDirectory(),
                       formatPermissions(attributes.permissions.value_or(0)));
}

Task<std::vector<SftpFileModel>> SftpService::listDirectory(std::string serverId, std::string path) {
  auto client = co_await ssh_.getSftpClient(serverId);
  std::vector<SftpDirectoryEntry> entries = co_await client->readDirectory(path);
  // Building and sorting a large folder takes a while: off the UI thread.
  auto buildSorted = [entries = std::move(entries), path]() mutable {
    // Sorted through an index, so that only one copy of each name is alive at
    // a time: a folder of 100,000 entries stays well within bounds.
    std::vector<std::u16string> keys;
    keys.reserve(entries.size());
    for (const SftpDirectoryEntry& entry : entries) keys.push_back(sortKey(entry.name));
    std::vector<std::uint32_t> order(entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const bool folderA = entries[a].attributes.isDirectory();
      const bool folderB = entries[b].attributes.isDirectory();
      if (folderA != folderB) return folderA;
      return keys[a] < keys[b];
    });
    std::vector<std::u16string>().swap(keys);
    std::vector<SftpFileModel> files;
    files.reserve(entries.size());
    for (std::uint32_t i : order) files.push_back(toFileModel(path, std::move(entries[i])));
    return files;
  };
  co_return co_await runInBackground(std::move(buildSorted));
}

Task<SftpFileAttributes> SftpService::stat(std::string serverId, std::string path) {
  auto client = co_await ssh_.getSftpClient(serverId);
  co_return co_await client->stat(path);
}

RemoteReader SftpService::openRead(std::string serverId, std::string path, ReadOptions options) {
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
