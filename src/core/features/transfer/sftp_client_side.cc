#include "features/transfer/sftp_client_side.h"

#include <algorithm>

#include "async/executor.h"
#include "ssh/sftp_client.h"

namespace prellix {

SftpClientSide::SftpClientSide(std::shared_ptr<SftpClient> client) : client_(std::move(client)) {}

Task<std::int64_t> SftpClientSide::sizeOf(std::string path) {
  auto client = client_;
  const SftpFileAttributes attributes = co_await client->stat(path);
  co_return std::int64_t(attributes.size.value_or(0));
}

Task<std::vector<RemoteEntry>> SftpClientSide::list(std::string path) {
  auto client = client_;
  const auto raw = co_await client->readDirectory(path);
  std::vector<RemoteEntry> entries;
  entries.reserve(raw.size());
  for (const auto& entry : raw) {
    entries.push_back(
        {entry.name, entry.attributes.isDirectory(), std::int64_t(entry.attributes.size.value_or(0))});
  }
  co_return entries;
}

Task<void> SftpClientSide::makeDirectory(std::string path) {
  auto client = client_;
  co_await client->makeDirectory(path);
}

RemoteReader SftpClientSide::openReader(std::string path, ReadOptions options) {
  return client_->openReader(std::move(path), std::move(options));
}

Task<RemoteWriter> SftpClientSide::openWriter(std::string path, WriteMode mode,
                                              CancellationToken cancellation) {
  auto client = client_;
  co_return co_await client->openWriter(path, mode, cancellation);
}

}  // namespace prellix
