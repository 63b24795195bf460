/*
 * Presents one SftpClient as a RemoteSide by forwarding each request to it. Questions about the
 * connection go to the client's worker, and listings pass through remoteEntriesOf to get their
 * order. The coroutines that wait on the client first copy the shared pointer into their own
 * frame, so the client outlives the wait even if this object goes away.
 */
#include "features/transfer/sftp_client_side.h"

#include "features/transfer/remote_entries.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_client.h"

namespace prellix {

SftpClientSide::SftpClientSide(std::shared_ptr<SftpClient> client) : client_(std::move(client)) {}

std::shared_ptr<SftpClient> SftpClientSide::laneClient() const {
  // Channel lanes return null here although they have a client, so callers must check; batchClient
  // hands out the client in both cases.
  return sharesConnection() ? nullptr : client_;
}

bool SftpClientSide::sharesConnection() const {
  return client_->worker()->sharesConnection();
}

bool SftpClientSide::closed() const {
  return client_->worker()->isClosed();
}

Task<std::shared_ptr<SftpClient>> SftpClientSide::batchClient() {
  co_return client_;
}

Task<SftpFileAttributes> SftpClientSide::stat(std::string path) {
  auto client = client_;
  co_return co_await client->stat(path);
}

Task<std::string> SftpClientSide::realPath(std::string path) {
  auto client = client_;
  co_return co_await client->realPath(path);
}

Task<std::vector<RemoteEntry>> SftpClientSide::list(std::string path) {
  auto client = client_;
  auto raw = co_await client->readDirectory(path);
  co_return remoteEntriesOf(std::move(raw));
}

Task<void> SftpClientSide::makeDirectory(std::string path, std::uint32_t permissions) {
  auto client = client_;
  co_await client->makeDirectory(path, permissions);
}

// Not a coroutine: the reader is returned at once, with nothing to await.
RemoteReader SftpClientSide::openReader(std::string path, ReadOptions options) {
  return client_->openReader(std::move(path), std::move(options));
}

Task<RemoteWriter> SftpClientSide::openWriter(std::string path, WriteMode mode,
                                              CancellationToken cancellation, std::uint32_t createPermissions,
                                              std::uint64_t expectedBytes) {
  auto client = client_;
  co_return co_await client->openWriter(path, mode, cancellation, createPermissions, expectedBytes);
}

}  // namespace prellix
