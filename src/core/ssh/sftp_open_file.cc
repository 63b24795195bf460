#include "ssh/sftp_open_file.h"

#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix {

SftpOpenFile::SftpOpenFile(SessionWorker& worker, const std::string& path, int openFlags,
                           std::uint32_t createPermissions)
    : worker_(worker) {
  file_.reset(sftp_open(worker.sftp(), path.c_str(), openFlags, mode_t(createPermissions)));
  if (!file_) worker.failSftp();
}

void SftpOpenFile::write(const std::uint8_t* data, std::size_t length, std::uint64_t offset) {
  if (!file_) throw SshError("The remote file is closed");
  if (sftp_seek64(file_.get(), offset) < 0) worker_.failSftp();
  const ssize_t written = sftp_write(file_.get(), data, length);
  if (written < 0) worker_.failSftp();
  if (std::size_t(written) != length) throw SshError("The server took only part of a write");
}

void SftpOpenFile::close() {
  if (!file_) return;
  if (sftp_close(file_.release()) != SSH_NO_ERROR) worker_.failSftp();
}

}  // namespace prellix
