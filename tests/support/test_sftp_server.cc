/*
 * Sets up remote folders through plain local file calls; a name may hold several levels.
 */
#include "support/test_sftp_server.h"

#include <sys/stat.h>

#include <filesystem>

namespace prellix::test {

namespace fs = std::filesystem;

std::string TestSftpServer::makeRemoteDir(const std::string& name) const {
  const std::string path = tempDir() + "/remote/" + name;
  fs::create_directories(path);
  // The umask can narrow the mode of a new folder, so it is set afterwards.
  chmod(path.c_str(), 0777);
  return path;
}

}  // namespace prellix::test
