#pragma once

#include <cstdint>
#include <string>

#include "ssh/sftp_lane_jobs.h"

namespace prellix {
class SessionWorker;
}

// The copy that the server makes itself, on the lane's worker thread.
namespace prellix::lane_jobs {

void copyOnServerOn(SessionWorker& worker, const std::string& sourcePath, const std::string& targetPath,
                    SftpLaneJobs::Range range, std::uint32_t createPermissions,
                    const SftpLaneJobs::Stop& stop, const SftpLaneJobs::ChunkSink& sink);

}  // namespace prellix::lane_jobs
