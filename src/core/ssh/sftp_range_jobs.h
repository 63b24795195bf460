#pragma once

#include <cstdint>
#include <string>

#include "ssh/sftp_lane_jobs.h"

namespace prellix {
class SessionWorker;
}

// The ranged jobs of SftpLaneJobs, on the lane's worker thread.
namespace prellix::lane_jobs {

void downloadRangeOn(SessionWorker& worker, const std::string& remote, int fd, SftpLaneJobs::Range range,
                     const SftpLaneJobs::Stop& stop, const SftpLaneJobs::ChunkSink& sink,
                     const LaneLocalFiles& local);

// Write requests stay in flight up to the window, spread over the file's
// stripes; each is counted once the server has acknowledged it.
void uploadRangeOn(SessionWorker& worker, int fd, const std::string& remote, SftpLaneJobs::Range range,
                   std::uint32_t createPermissions, const SftpLaneJobs::Stop& stop,
                   const SftpLaneJobs::ChunkSink& sink, const LaneLocalFiles& local);

}  // namespace prellix::lane_jobs
