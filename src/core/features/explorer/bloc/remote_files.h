#pragma once

#include <string>
#include <vector>

#include "async/cancellation.h"
#include "async/task.h"
#include "models/file_model.h"

namespace prellix {

// What the explorer does with files on a connected server. Coroutines resume
// on the UI thread; failures are exceptions whose text the explorer shows
// after its own prefix. Implemented over SftpService by SftpRemoteFiles.
class RemoteFiles {
 public:
  virtual ~RemoteFiles() = default;
  // The folder's entries without "." and "..", folders first, then by name.
  // Ends with OperationCancelled once cancellation is raised, and with
  // ListingCapped (the entries kept, and a notice) for a folder larger than
  // a listing may hold.
  virtual Task<std::vector<SftpFileModel>> listDirectory(std::string serverId, std::string path,
                                                         CancellationToken cancellation) = 0;
  // Fails when path exists or its parent does not.
  virtual Task<void> createDirectory(std::string serverId, std::string path) = 0;
  virtual Task<void> rename(std::string serverId, std::string oldPath, std::string newPath) = 0;
  virtual Task<void> removeFile(std::string serverId, std::string path) = 0;
  // The folder and everything below it; the first failure stops the walk.
  virtual Task<void> removeDirectory(std::string serverId, std::string path) = 0;
  // The server's absolute form of path, links resolved ("." is the home folder).
  virtual Task<std::string> realPath(std::string serverId, std::string path) = 0;
  // Whether path is a folder once links are followed.
  virtual Task<bool> isFolder(std::string serverId, std::string path) = 0;
};

}  // namespace prellix
