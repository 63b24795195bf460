#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/cancellation.h"
#include "async/task.h"
#include "ssh/remote_reader.h"
#include "ssh/remote_writer.h"
#include "ssh/sftp_file_attributes.h"

namespace prellix {

class SessionWorker;

// The SFTP client of one SSH session (protocol version 3, no extensions).
// Every request runs on the session's worker thread; the coroutines resume on
// the UI thread and throw the library's error as an SshError: serverStatus
// (with the SFTP status code and the path) when the server refuses, protocol
// when the connection is gone. Several operations may be in flight at
// once: they take turns on the worker one request (or one small batch) at a
// time. A reader keeps its read requests in flight on an SFTP channel of its
// own on the same connection (opened on first need, then reused), because
// libssh cannot mix pending asynchronous reads with other requests on one
// channel.
//
// Obtained from SshClientService::getSftpClient (the browsing session of a
// server) or SshClientService::openLane (an extra connection of its own, or
// channels of its own over the browsing connection, that close when the last
// reference to the client, its readers and writers is gone). Paths are POSIX paths, sent as they are.
class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  explicit SftpClient(std::shared_ptr<SessionWorker> worker);
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;
  ~SftpClient();

  // Every entry of a folder in the server's order, without "." and "..".
  Task<std::vector<SftpDirectoryEntry>> readDirectory(std::string path);
  // The same entries handed to sink as they are read, on the session's worker
  // thread, in batches of a few thousand; afterBatch runs there after each
  // batch, while the server is already answering for the next one, and ends
  // the reading early by answering false. A raised cancellation ends it with
  // OperationCancelled, also while it waits for the server. True when the
  // folder's end was reached.
  Task<bool> readDirectory(std::string path, DirectoryEntrySink sink, std::function<bool()> afterBatch,
                           CancellationToken cancellation = {});
  // The attributes of path, following symbolic links.
  Task<SftpFileAttributes> stat(std::string path);
  // The server's canonical absolute form of path, links resolved.
  Task<std::string> realPath(std::string path);
  // Make-directory with these permission bits (0777 is what a server applies,
  // before its umask, when none are sent).
  Task<void> makeDirectory(std::string path, std::uint32_t permissions = 0777);
  // The plain rename request.
  Task<void> rename(std::string oldPath, std::string newPath);
  // Removes a file or a symbolic link.
  Task<void> removeFile(std::string path);
  // Removes an empty folder.
  Task<void> removeDirectory(std::string path);

  // A lazily opened chunk sequence over path (see RemoteReader and
  // ReadOptions for ranges and cancellation).
  RemoteReader openReader(std::string path, ReadOptions options = {});
  // Opens path for writing now; a file it creates gets createPermissions
  // (0666 is what a server applies, before its umask, when none are sent).
  Task<RemoteWriter> openWriter(std::string path, WriteMode mode = WriteMode::truncate,
                                CancellationToken cancellation = {}, std::uint32_t createPermissions = 0666,
                                std::uint64_t expectedBytes = 0);

  // The session worker every request of this client runs on.
  const std::shared_ptr<SessionWorker>& worker() const { return worker_; }

 private:
  std::shared_ptr<SessionWorker> worker_;
};

}  // namespace prellix
