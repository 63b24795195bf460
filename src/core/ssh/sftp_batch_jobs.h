#pragma once

#include <cstdint>
#include <vector>

#include "ssh/sftp_lane_jobs.h"

namespace prellix {
class SessionWorker;
}

// The batches of whole small files of SftpLaneJobs, on the lane's worker thread.
namespace prellix::lane_jobs {

// Three waves of requests for the whole batch: opens, reads (the expected
// size and one request past it), closes.
SftpLaneJobs::Outcome downloadBatch(SessionWorker& worker, const std::vector<SftpLaneJobs::File>& files,
                                    std::uint64_t limit, const SftpLaneJobs::Stop& cancel,
                                    const LaneLocalFiles& local);

// Reads the local files, then three waves of requests: opens (create, write,
// truncate, no attributes), writes, closes.
SftpLaneJobs::Outcome uploadBatch(SessionWorker& worker, const std::vector<SftpLaneJobs::File>& files,
                                  std::uint64_t limit, const SftpLaneJobs::Stop& cancel,
                                  const LaneLocalFiles& local);

}  // namespace prellix::lane_jobs
