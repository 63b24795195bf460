#pragma once

#include <cstddef>
#include <memory>

#include "async/task.h"
#include "features/transfer/remote_side.h"
#include "features/transfer/running_transfer.h"
#include "ssh/sftp_lane_jobs.h"

// The steps every runner of a piece shares.
namespace prellix::transfer_engine {

// Creates the destination of a split file once, for all its pieces.
Task<void> prepareSplit(std::shared_ptr<Transfer> transfer, std::shared_ptr<FileState> file,
                        std::shared_ptr<RemoteSide> target);

// Lets the user interface and the other transfers run.
Task<void> pauseNowAndThen(std::size_t chunks);

ReadOptions readOptionsFor(const Piece& piece, const CancellationToken& stop);

// Reports chunks that a lane's thread writes, on the UI thread.
// Chunks that arrive while an earlier report is still waiting for the UI
// thread join that report, so that busy lanes cannot flood the main loop.
SftpLaneJobs::ChunkSink sinkFor(const std::shared_ptr<Transfer>& transfer);

SftpLaneJobs::Range rangeOf(const Piece& piece);

}  // namespace prellix::transfer_engine
