#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "features/transfer/transfer_executors.h"
#include "features/transfer/transfer_lane_pool.h"

namespace prellix {

class SftpService;

// The executors of the application: downloads, uploads and server-to-server
// copies of files and whole trees, through SftpService and, where the server
// takes them, extra connections from the lane pool.
//
// Totals are known before the first byte moves (a walk of the whole tree);
// every chunk is reported once; after every 50 chunks of a file the stream
// pauses for a millisecond. With lanes of their own connections, a file of
// splitThreshold bytes or more moves as byte ranges in parallel (over channel
// lanes of one connection it moves whole), and the files of a folder are
// spread over the lanes. Each stream has its connections to itself. The first error stops every stream at its next chunk
// and ends the run with that error; what was written stays.
class SftpTransferExecutors : public TransferExecutors {
 public:
  struct Options {
    std::int64_t splitThreshold = 64ll << 20;
    // 32 chunks of an upload: at a distance each block pays a few round
    // trips to open and close and to find its window.
    std::int64_t blockBytes = 32ll * 1044480;
    // Blocks of a copy that the server makes itself.
    std::int64_t serverCopyBlockBytes = 64ll << 20;
    // Bytes written per chunk of an upload or a copy: four write requests of
    // the largest size a server takes, so that none is sent half full.
    std::size_t writeChunkBytes = 1044480;
    // Files up to this size move whole in one step: on a lane in one job on
    // its thread, in batches of up to batchFiles files and batchBytes bytes.
    std::int64_t smallFileBytes = 256 * 1024;
    std::size_t batchFiles = 32;
    std::int64_t batchBytes = 2 << 20;
    TransferLanePool::Options lanes;
  };

  // Without openLane every transfer goes through the servers' browsing
  // sessions.
  SftpTransferExecutors(SftpService& sftp, TransferLanePool::Opener openLane);
  SftpTransferExecutors(SftpService& sftp, TransferLanePool::Opener openLane, Options options);

  Task<void> sftpToLocal(TransferTask task, TransferRun run) override;
  Task<void> localToSftp(TransferTask task, TransferRun run) override;
  Task<void> sftpToSftp(TransferTask task, TransferRun run) override;

  const std::shared_ptr<TransferLanePool>& lanePool() const { return lanes_; }

 private:
  std::shared_ptr<TransferLanePool> lanes_;
  Options options_;
};

}  // namespace prellix
