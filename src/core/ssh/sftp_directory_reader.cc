#include "ssh/sftp_directory_reader.h"

#include <cstring>

#include "ssh/libssh_attributes.h"
#include "ssh/session_worker.h"

namespace prellix {

SftpDirectoryReader::SftpDirectoryReader(SessionWorker& worker, const std::string& path) : worker_(worker) {
  dir_.reset(sftp_opendir(worker.sftp(), path.c_str()));
  if (!dir_) worker.failSftp();
}

bool SftpDirectoryReader::read(std::vector<SftpDirectoryEntry>& entries, std::size_t limit) {
  for (std::size_t taken = 0; taken < limit; ++taken) {
    SftpAttributesPtr raw(sftp_readdir(worker_.sftp(), dir_.get()));
    if (!raw) {
      if (sftp_dir_eof(dir_.get())) return true;
      worker_.failSftp();
    }
    const char* name = raw->name ? raw->name : "";
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    entries.push_back({name, attributesFrom(*raw)});
  }
  return false;
}

}  // namespace prellix
