/*
 * Writes a remote file with requests sent ahead of their answers, on a channel borrowed from the
 * worker or, when none is to be had, on its main one. The constructor opens the file, write()
 * sends and collects answers once the window is full, and close() collects the rest and reports
 * the first failure. A borrowed channel is handed back only when the striped file ends clean.
 */
#include "ssh/sftp_open_file.h"

#include <fcntl.h>

#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix {

SftpOpenFile::SftpOpenFile(SessionWorker& worker, const std::string& path, int openFlags,
                           std::uint32_t createPermissions, std::uint64_t expectedBytes)
    : worker_(worker), channel_(worker.tryTakeReadChannel()), window_(worker.linkWindows().writes) {
  shared_ = !channel_;
  const std::uint32_t flags =
      (openFlags & O_TRUNC) ? sftp_wire::kOpenWriteCreateTruncate : sftp_wire::kOpenWrite;
  try {
    file_ = std::make_unique<SftpStripedFile>(worker, shared_ ? worker.sftp() : channel_.get(), path,
                                              SftpStripedFile::stripesFor(expectedBytes), flags,
                                              createPermissions);
  } catch (const SshError& error) {
    // A refusal by the server leaves the channel usable for the next job. After another kind of
    // error it is destroyed with this half-built object.
    if (error.kind() == SshErrorKind::serverStatus) worker_.returnReadChannel(std::move(channel_));
    throw;
  }
  window_.roundTrip(file_->shortestRoundTrip());
}

// Only for a writer dropped without close(), which leaves file_ null. A failure has nobody to go
// to here and is swallowed.
SftpOpenFile::~SftpOpenFile() {
  if (!file_) return;
  try {
    file_->close();
  } catch (...) {
  }
  if (file_->clean()) worker_.returnReadChannel(std::move(channel_));
  file_.reset();
}

void SftpOpenFile::write(const std::uint8_t* data, std::size_t length, std::uint64_t offset) {
  if (!file_) throw SshError(SshErrorKind::protocol, "The remote file is closed");
  // With a window of 1,000,000 bytes and writes of 250,000, the fourth fills it and waits for an
  // answer.
  file_->sendWrite(offset, data, length);
  // Other jobs' requests on the main channel would take these answers.
  while (file_->inFlightBytes() >= window_.bytes() || (shared_ && file_->inFlight() > 0)) {
    const std::size_t written = file_->takeWrite();
    window_.answered(written, file_->shortestRoundTrip());
  }
}

void SftpOpenFile::close() {
  if (!file_) return;
  std::exception_ptr failure;
  try {
    while (file_->inFlight() > 0) file_->takeWrite();
  } catch (...) {
    failure = std::current_exception();
  }
  // The file is closed even after a failed write, but the earlier error is the one kept.
  try {
    file_->close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (file_->clean()) worker_.returnReadChannel(std::move(channel_));
  file_.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace prellix
