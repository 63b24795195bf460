#include "ssh/sftp_directory_reader.h"

#include <algorithm>
#include <exception>

#include "ssh/raw_sftp.h"
#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// Entries OpenSSH's server puts in one answer, at most.
constexpr std::size_t kEntriesPerAnswer = 100;
// The first batch is small: most folders end in it, and a request past the
// end costs the server an answer all the same.
constexpr std::size_t kFirstBatchRequests = 4;

}  // namespace

SftpDirectoryReader::SftpDirectoryReader(SessionWorker& worker, const std::string& path)
    : worker_(worker), path_(path) {
  dir_.reset(sftp_opendir(worker.sftp(), path.c_str()));
  if (!dir_) worker.failSftp(path);
}

bool SftpDirectoryReader::read(std::vector<SftpDirectoryEntry>& entries, std::size_t limit) {
  const std::size_t requests = std::exchange(first_, false)
                                   ? kFirstBatchRequests
                                   : std::max<std::size_t>(1, limit / kEntriesPerAnswer);
  RawSftp raw(worker_);
  Bytes request;
  sftp_wire::putString(request, ssh_string_data(dir_->handle), ssh_string_len(dir_->handle));
  std::vector<std::uint32_t> ids;
  ids.reserve(requests);
  for (std::size_t i = 0; i < requests; ++i) ids.push_back(raw.send(sftp_wire::kReaddir, request));
  // Every answer is taken, also those after the end or a refusal, so that
  // nothing of this batch stays on the channel.
  bool ended = false;
  std::exception_ptr refusal;
  for (const auto id : ids) {
    RawSftp::Reply reply = raw.wait(id);
    if (ended || refusal) continue;
    try {
      ended = !RawSftp::names(reply, entries, path_);
    } catch (const SshError&) {
      refusal = std::current_exception();
    }
  }
  if (refusal) std::rethrow_exception(refusal);
  return ended;
}

}  // namespace prellix
