/*
 * Runs downloads, uploads and server-to-server copies in the same order: warm the lanes, plan the
 * files, set the total, ask for the capacity, add the files as pieces and run them. Planning goes
 * through the session side, while the lanes get ready for the data. Capacity then decides how many
 * streams run and helps decide whether files may be split into ranges. A copy within one server
 * also asks whether that server can copy by itself, which changes the number of streams.
 */
#include "features/transfer/sftp_transfer_executors.h"

#include <algorithm>

#include "async/errors.h"
#include "async/executor.h"
#include "features/transfer/copy_runner.h"
#include "features/transfer/download_runner.h"
#include "features/transfer/piece_scheduler.h"
#include "features/transfer/remote_tree_plan.h"
#include "features/transfer/running_transfer.h"
#include "features/transfer/sftp_service_side.h"
#include "features/transfer/transfer_paths.h"
#include "features/transfer/upload_runner.h"
#include "models/path_rules.h"
#include "ssh/sftp_lane_jobs.h"

namespace prellix {

using namespace transfer_engine;

SftpTransferExecutors::SftpTransferExecutors(SftpService& sftp, TransferLanePool::Opener openLane)
    : SftpTransferExecutors(sftp, std::move(openLane), Options{}) {}

// The function that makes session sides holds sftp by reference, so the service must outlive the
// pool, which lanePool also shares with callers.
SftpTransferExecutors::SftpTransferExecutors(SftpService& sftp, TransferLanePool::Opener openLane,
                                             Options options)
    : lanes_(TransferLanePool::create(
          [&sftp](const std::string& serverId) { return std::make_shared<SftpServiceSide>(sftp, serverId); },
          std::move(openLane), options.lanes)),
      options_(options) {}

Task<void> SftpTransferExecutors::sftpToLocal(TransferTask task, TransferRun run) {
  // Checked before the transfer is created or a lane is warmed, so a refused target path leaves
  // nothing to undo.
  const std::string localPath = PathRules::insideItsFolder(task.targetPath, "local target path");
  auto transfer = newTransfer(Direction::download, task, run, options_, lanes_);
  // Comes before the plan is awaited, so that lanes can get ready while the tree is being walked.
  lanes_->warm(task.sourceServerId);
  auto plan = std::make_shared<RemotePlan>();
  co_await planDownload(transfer, task, localPath, lanes_->session(task.sourceServerId), plan);
  transfer->total = plan->total;
  const std::size_t streams = co_await lanes_->capacity(task.sourceServerId);
  const bool ranged = rangesAcrossLanes(*lanes_, task.sourceServerId, streams);
  if (!task.isDirectory) {
    addFile(*transfer, task.sourcePath, localPath, plan->total, plan->rootPermissions, ranged);
  } else {
    std::size_t added = 0;
    for (const auto& file : plan->files) {
      addFile(*transfer, TransferPaths::joinRemote(task.sourcePath, file.relative),
              TransferPaths::joinLocal(localPath, file.relative), file.size, file.permissions, ranged);
      // A large tree would hold the executor for the whole loop, so after every kStepsBetweenTurns
      // files the short delay gives other work a turn.
      if (++added % kStepsBetweenTurns == 0) co_await delay(1);
    }
  }
  co_await runPieces(transfer, streams);
  // Runs last, so a name it objects to fails the transfer only after the pieces have moved.
  failOnUnsafeNames(*plan);
}

Task<void> SftpTransferExecutors::localToSftp(TransferTask task, TransferRun run) {
  auto transfer = newTransfer(Direction::upload, task, run, options_, lanes_);
  lanes_->warm(task.targetServerId);
  auto tree = std::make_shared<LocalTree>();
  co_await planUpload(transfer, task, lanes_->session(task.targetServerId), tree);
  transfer->total = tree->totalBytes;
  const std::size_t streams = co_await lanes_->capacity(task.targetServerId);
  const bool ranged = rangesAcrossLanes(*lanes_, task.targetServerId, streams);
  if (!task.isDirectory) {
    addFile(*transfer, task.sourcePath, task.targetPath, tree->totalBytes, tree->rootPermissions, ranged);
  } else {
    std::size_t added = 0;
    for (const auto& file : tree->files) {
      addFile(*transfer, TransferPaths::joinLocal(task.sourcePath, file.relativePath),
              TransferPaths::joinRemote(task.targetPath, file.relativePath), file.size, file.permissions,
              ranged);
      if (++added % kStepsBetweenTurns == 0) co_await delay(1);
    }
  }
  co_await runPieces(transfer, streams);
}

Task<void> SftpTransferExecutors::sftpToSftp(TransferTask task, TransferRun run) {
  const bool sameServer = task.sourceServerId == task.targetServerId;
  // Paths are compared only within one server; the same path on two servers names two different
  // files.
  if (sameServer) {
    // Opening the target would empty the source, and a copy into its own
    // subtree would walk into its own copies.
    if (TransferPaths::normalizeRemote(task.targetPath) == TransferPaths::normalizeRemote(task.sourcePath)) {
      throw GeneralError("Cannot copy " + task.sourcePath + " onto itself");
    }
    // For a folder /a, a target of /a/b is refused here. A single file needs only the check above.
    if (task.isDirectory && TransferPaths::isSameOrInside(task.targetPath, task.sourcePath)) {
      throw GeneralError("Cannot copy a folder into itself or its subdirectories");
    }
  }
  auto transfer = newTransfer(Direction::copy, task, run, options_, lanes_);
  lanes_->warm(task.sourceServerId);
  lanes_->warm(task.targetServerId);
  auto plan = std::make_shared<RemotePlan>();
  co_await planCopy(transfer, task, lanes_->session(task.sourceServerId),
                    lanes_->session(task.targetServerId), plan);
  transfer->total = plan->total;
  // Whether the server copies by itself is a question for a lane.
  if (sameServer) co_await lanes_->settled(task.sourceServerId);
  const std::size_t sourceCapacity = co_await lanes_->capacity(task.sourceServerId);
  const std::size_t targetCapacity = co_await lanes_->capacity(task.targetServerId);
  // Ranges need lanes on both sides; a server without lanes lends one slot.
  const bool ranged = rangesAcrossLanes(*lanes_, task.sourceServerId, sourceCapacity) &&
                      rangesAcrossLanes(*lanes_, task.targetServerId, targetCapacity);
  // The slot is held just inside this block and given back before the pieces start, which need
  // slots themselves. If the side has no lane client, copyOnServer keeps its initial value.
  if (sameServer) {
    auto slots = co_await lanes_->checkout(task.sourceServerId, 1);
    if (auto lane = slots[0].side()->laneClient())
      transfer->copyOnServer = co_await SftpLaneJobs::canCopyOnServer(lane);
  }
  if (!task.isDirectory) {
    addFile(*transfer, task.sourcePath, task.targetPath, plan->total, plan->rootPermissions, ranged);
  } else {
    std::size_t added = 0;
    for (const auto& file : plan->files) {
      addFile(*transfer, TransferPaths::joinRemote(task.sourcePath, file.relative),
              TransferPaths::joinRemote(task.targetPath, file.relative), file.size, file.permissions, ranged);
      if (++added % kStepsBetweenTurns == 0) co_await delay(1);
    }
  }
  // Each stream of a copy within one server holds two of its connections.
  std::size_t streams = std::min(sourceCapacity, targetCapacity);
  // Source and target slots then come out of the same capacity: 6 gives 3 streams, 7 also gives 3,
  // and 1 still gives 1 because of the max.
  if (sameServer && !transfer->copyOnServer) streams = std::max<std::size_t>(1, sourceCapacity / 2);
  co_await runPieces(transfer, streams);
  failOnUnsafeNames(*plan);
}

}  // namespace prellix
