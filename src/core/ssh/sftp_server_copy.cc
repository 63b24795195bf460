/*
 * Copies a file, or a range of it, with one extended request, so the content never passes through
 * this client. Both files are opened on the worker's main SFTP channel, the request's status is
 * awaited, and the target's close is checked before the sink is told the whole byte count in a
 * single call.
 */
#include "ssh/sftp_server_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "async/errors.h"
#include "ssh/bytes.h"
#include "ssh/libssh_handles.h"
#include "ssh/raw_sftp.h"
#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix::lane_jobs {

using namespace sftp_wire;

namespace {

// One "copy-data" request, sent and answered on the lane's SFTP channel while
// nothing else is in flight there.
void copyDataOn(SessionWorker& worker, sftp_file source, std::uint64_t offset, std::uint64_t length,
                sftp_file target) {
  const std::string name = "copy-data";
  Bytes body;
  // The order of these fields is the wire format. The offset goes in twice, for reading and for
  // writing, so the bytes land at the same place in the target.
  putString(body, name.data(), name.size());
  putHandle(body, source);
  putU64(body, offset);
  putU64(body, length);
  putHandle(body, target);
  putU64(body, offset);
  RawSftp raw(worker);
  RawSftp::status(raw.wait(raw.send(kExtended, body)));
}

}  // namespace

void copyOnServerOn(SessionWorker& worker, const std::string& sourcePath, const std::string& targetPath,
                    SftpLaneJobs::Range range, std::uint32_t createPermissions,
                    const SftpLaneJobs::Stop& stop, const SftpLaneJobs::ChunkSink& sink) {
  // The stop is looked at only here; a copy once requested runs until the server answers.
  if (stop.requested()) throw OperationCancelled();
  SftpFilePtr source(sftp_open(worker.sftp(), sourcePath.c_str(), O_RDONLY, 0));
  if (!source) worker.failSftp(sourcePath);
  std::uint64_t bytes = 0;
  if (range.length) {
    bytes = *range.length;
  } else {
    SftpAttributesPtr attributes(sftp_fstat(source.get()));
    if (!attributes) worker.failSftp(sourcePath);
    if (!(attributes->flags & SSH_FILEXFER_ATTR_SIZE)) {
      throw GeneralError("The server reported no size for " + sourcePath);
    }
    bytes = attributes->size;
  }
  // A range needs a target that already exists, and leaves the bytes outside it alone; only a
  // whole copy creates or empties the file.
  const int flags = range.length ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
  SftpFilePtr target(sftp_open(worker.sftp(), targetPath.c_str(), flags, mode_t(createPermissions)));
  if (!target) worker.failSftp(targetPath);
  // A whole copy asks for everything up to the end, however long it is now.
  copyDataOn(worker, source.get(), range.offset, range.length ? *range.length : 0, target.get());
  // release() gives up ownership, so the handle is closed once and a refused close is reported.
  if (sftp_close(target.release()) != SSH_NO_ERROR) worker.failSftp(targetPath);
  if (sink && bytes > 0) sink(bytes);
}

}  // namespace prellix::lane_jobs
