/*
 * Wraps each lane operation in a lambda and hands it to the session worker, so the SFTP and local
 * file work runs on the lane's worker thread while the awaiting coroutine is suspended. The batch
 * jobs turn an exception into a value, Outcome::error; the range and copy jobs let it leave the
 * lambda. The work itself is done by the free functions of lane_jobs, which receive the worker and
 * references to the captured arguments.
 */
#include "ssh/sftp_lane_jobs.h"

#include "ssh/session_worker.h"
#include "ssh/sftp_batch_jobs.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_range_jobs.h"
#include "ssh/sftp_server_copy.h"

namespace prellix {

using namespace lane_jobs;

Task<SftpLaneJobs::Outcome> SftpLaneJobs::download(std::shared_ptr<SftpClient> lane, std::vector<File> files,
                                                   std::uint64_t limit, Stop stop,
                                                   std::shared_ptr<const LaneLocalFiles> local) {
  // Everything is captured by value, so the job depends on none of this coroutine's parameters.
  // The shared pointer keeps the LaneLocalFiles alive while downloadBatch holds only a reference
  // to it.
  auto job = [files, limit, stop, local](SessionWorker& worker) {
    try {
      return downloadBatch(worker, files, limit, stop, *local);
    } catch (...) {
      // The channel itself failed: nothing of the batch counts.
      Outcome outcome;
      outcome.error = std::current_exception();
      return outcome;
    }
  };
  co_return co_await lane->worker()->run(std::move(job));
}

Task<SftpLaneJobs::Outcome> SftpLaneJobs::upload(std::shared_ptr<SftpClient> lane, std::vector<File> files,
                                                 std::uint64_t limit, Stop stop,
                                                 std::shared_ptr<const LaneLocalFiles> local) {
  auto job = [files, limit, stop, local](SessionWorker& worker) {
    try {
      return uploadBatch(worker, files, limit, stop, *local);
    } catch (...) {
      // A fresh Outcome has an empty bytes list, so files uploaded before the exception are not
      // reported as done either.
      Outcome outcome;
      outcome.error = std::current_exception();
      return outcome;
    }
  };
  co_return co_await lane->worker()->run(std::move(job));
}

Task<void> SftpLaneJobs::downloadRange(std::shared_ptr<SftpClient> lane, std::string remote, int localFd,
                                       Range range, SftpLaneJobs::Stop stop, ChunkSink sink,
                                       std::shared_ptr<const LaneLocalFiles> local) {
  // Only the descriptor's number is copied: the caller must keep localFd open until the task has
  // finished.
  auto job = [remote, localFd, range, stop, sink, local](SessionWorker& worker) {
    downloadRangeOn(worker, remote, localFd, range, stop, sink, *local);
  };
  co_await lane->worker()->run(std::move(job));
}

Task<void> SftpLaneJobs::uploadRange(std::shared_ptr<SftpClient> lane, int localFd, std::string remote,
                                     Range range, std::uint32_t createPermissions, SftpLaneJobs::Stop stop,
                                     ChunkSink sink, std::shared_ptr<const LaneLocalFiles> local) {
  auto job = [localFd, remote, range, createPermissions, stop, sink, local](SessionWorker& worker) {
    uploadRangeOn(worker, localFd, remote, range, createPermissions, stop, sink, *local);
  };
  co_await lane->worker()->run(std::move(job));
}

Task<bool> SftpLaneJobs::canCopyOnServer(std::shared_ptr<SftpClient> lane) {
  auto job = [](SessionWorker& worker) {
    // libssh compares both name and version with the extensions the server announced when the SFTP
    // session started, so this sends no request, and a version other than "1" counts as
    // unsupported.
    return sftp_extension_supported(worker.sftp(), "copy-data", "1") != 0;
  };
  co_return co_await lane->worker()->run(std::move(job));
}

Task<void> SftpLaneJobs::copyOnServer(std::shared_ptr<SftpClient> lane, std::string source,
                                      std::string target, Range range, std::uint32_t createPermissions,
                                      SftpLaneJobs::Stop stop, ChunkSink sink) {
  auto job = [source, target, range, createPermissions, stop, sink](SessionWorker& worker) {
    copyOnServerOn(worker, source, target, range, createPermissions, stop, sink);
  };
  co_await lane->worker()->run(std::move(job));
}

}  // namespace prellix
