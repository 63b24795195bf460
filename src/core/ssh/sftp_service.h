#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/cancellation.h"
#include "async/task.h"
#include "models/file_model.h"
#include "ssh/listing_capped.h"
#include "ssh/remote_reader.h"
#include "ssh/remote_writer.h"
#include "ssh/sftp_file_attributes.h"

namespace prellix {

class SftpClient;
class SshClientService;

// Every SFTP file operation of the program. Each takes the server's id, gets
// that server's SFTP client from the session pool and performs one operation or
// a small recursive walk. Fails with StateError "No SSH session for server " +
// id when the server has no session, and with the library's error (SshError,
// serverStatus) when the server refuses. Nothing is retried or hidden.
//
// Operations on one server share its SFTP client and may be in flight together.
class SftpService {
 public:
  explicit SftpService(SshClientService& ssh);
  SftpService(const SftpService&) = delete;
  SftpService& operator=(const SftpService&) = delete;

  // The entries of a folder without "." and "..": path joined POSIX style,
  // size 0 when absent, modified empty when absent, isDirectory only from the
  // folder type bits (a link to a folder is a file), permissions as nine
  // characters. Folders first, then by Unicode-lower-cased name. A raised
  // cancellation ends it at once with OperationCancelled; a folder past the
  // limits ends it with ListingCapped, which carries the entries kept.
  Task<std::vector<SftpFileModel>> listDirectory(std::string serverId, std::string path,
                                                 CancellationToken cancellation = {},
                                                 ListingLimits limits = {});

  // The server's attributes of path, following symbolic links.
  Task<SftpFileAttributes> stat(std::string serverId, std::string path);

  // The file's content from offset 0 up to the size the server reports for the
  // open file, as a lazily opened chunk sequence (nothing happens until the
  // first next(); a file without a reported size fails; size 0 ends at once).
  // options may start later, stop earlier, carry the expected size and a cancellation.
  RemoteReader openRead(std::string serverId, std::string path, ReadOptions options = {});

  // Opens path with create, write and truncate (0x1A); a file it creates gets
  // createPermissions (the server's default 0666 unless a caller knows better).
  Task<RemoteWriter> openWrite(std::string serverId, std::string path, std::uint32_t createPermissions = 0666,
                               std::uint64_t expectedBytes = 0);

  // Make-directory with these permissions (the server's default 0777 unless a
  // caller knows better); fails when it exists or its parent does not.
  Task<void> createDirectory(std::string serverId, std::string path, std::uint32_t permissions = 0777);

  // Every entry of a folder as the server sends it (types from lstat, the
  // server's order), without "." and "..".
  Task<std::vector<SftpDirectoryEntry>> readDirectory(std::string serverId, std::string path);
  // The server's canonical absolute form of path, links resolved.
  Task<std::string> realPath(std::string serverId, std::string path);
  // The browsing session's SFTP client, for work done whole on its worker.
  Task<std::shared_ptr<SftpClient>> client(std::string serverId);
  // The plain SFTP rename; whether an existing target is replaced is the server's choice.
  Task<void> rename(std::string serverId, std::string oldPath, std::string newPath);
  // Removes one file or symbolic link.
  Task<void> removeFile(std::string serverId, std::string path);
  // Removes the folder and everything below it: depth first, in the server's
  // order, one request at a time; the first failure stops the walk.
  Task<void> removeDirectory(std::string serverId, std::string path);
  // The sum of the sizes of every entry below path that is not a folder
  // (links count with their own size and are not followed).
  Task<std::int64_t> getDirectorySize(std::string serverId, std::string path);

 private:
  static Task<void> removeRecursive(std::shared_ptr<SftpClient> client, std::string path);
  static Task<std::int64_t> calculateSizeRecursive(std::shared_ptr<SftpClient> client, std::string path);

  SshClientService& ssh_;
};

}  // namespace prellix
