#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "async/cancellation.h"
#include "async/errors.h"
#include "async/shared_result.h"
#include "features/transfer/local_file.h"
#include "features/transfer/sftp_transfer_executors.h"
#include "features/transfer/transfer_lane_pool.h"
#include "ssh/sftp_lane_jobs.h"
#include "ssh/ssh_error.h"

// The parts of SftpTransferExecutors: the state of one run (here), the plan of
// a remote tree, one runner per direction and the scheduler of pieces.
namespace prellix::transfer_engine {

using Slot = TransferLanePool::Slot;

enum class Direction { download, upload, copy };

// One file of a transfer. A split file moves as several pieces; the first
// piece to start prepares it (creates the destination) for all of them.
struct FileState {
  std::string source;
  std::string target;
  // As listed before the transfer; the file may have changed since.
  std::int64_t size = 0;
  // What the target gets when the transfer creates it.
  std::uint32_t createPermissions = 0666;
  bool split = false;
  std::size_t piecesLeft = 1;
  std::optional<SharedResult<bool>> prepared;
  // The local side of a split file: the file written (download) or read (upload).
  std::shared_ptr<LocalFile> local;
};

struct Piece {
  std::shared_ptr<FileState> file;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
};

// The shared state of one run: its totals, its work list and its streams.
struct Transfer {
  Direction direction = Direction::download;
  TransferRun run;
  SftpTransferExecutors::Options options;
  std::shared_ptr<TransferLanePool> pool;
  std::string sourceServer;
  std::string targetServer;
  // A copy within one server that the server makes itself.
  bool copyOnServer = false;
  // Tripped by the first error, or when the run is cancelled, so that every
  // stream stops at its next chunk. Separate from the run's token: the queue
  // ignores whatever a cancelled run reports.
  CancellationSource stop;
  std::exception_ptr error;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::deque<Piece> pieces;
  // Bytes that lanes' threads wrote and the UI thread has not counted yet.
  struct LaneProgress {
    std::atomic<std::uint64_t> pending{0};
    std::atomic<bool> posted{false};
  };
  std::shared_ptr<LaneProgress> laneProgress = std::make_shared<LaneProgress>();

  void check() {
    if (run.token.cancelled()) stop.cancel();
    if (stop.cancelled()) throw OperationCancelled();
  }
  // What a job on a lane's thread checks, where check() cannot run.
  SftpLaneJobs::Stop jobStop() const { return {run.token, stop.token()}; }
  void fail(std::exception_ptr failure) {
    if (!error && !stop.cancelled()) error = failure;
    stop.cancel();
  }
  // One chunk written.
  void report(std::size_t bytes) {
    done += std::int64_t(bytes);
    run.reportProgress(done, total);
  }
};

// Long loops on the UI thread (a folder of many thousands of entries) give
// the main loop a turn after this many steps.
constexpr std::size_t kStepsBetweenTurns = 2000;
// Chunk loops do the same after this many chunks.
constexpr std::size_t kChunksBetweenPauses = 50;

inline std::uint64_t expectedOf(const FileState& file) {
  return std::uint64_t(std::max<std::int64_t>(0, file.size));
}

// Whether the server's large files are split into ranges over its streams:
// only where several streams run on connections of their own. Channel lanes
// share one connection's thread (and, behind jump hosts, one forwarding
// channel), so ranges across them only add requests; there a large file goes
// as one piece, which its reader still stripes over the lane's own channels.
// Before a server's first lane has opened, its lanes count as connections of
// their own: the first ranges move on the browsing session meanwhile.
bool rangesAcrossLanes(const TransferLanePool& pool, const std::string& serverId, std::size_t streams);

// Queues one file: whole, or in blocks when it is large and ranges are possible.
void addFile(Transfer& transfer, std::string source, std::string target, std::int64_t size,
             std::optional<std::uint32_t> permissions, bool ranged);

std::shared_ptr<Transfer> newTransfer(Direction direction, const TransferTask& task, const TransferRun& run,
                                      const SftpTransferExecutors::Options& options,
                                      std::shared_ptr<TransferLanePool> pool);

}  // namespace prellix::transfer_engine
