/*
 * Copies files between two servers through this machine, or within one server over a lane, and
 * prepares the target folders first. In copyPiece a spawned reader fills a bounded channel while
 * the calling coroutine empties it into the writer, so reading and writing overlap. Errors from
 * the reader travel through the channel and surface in the writing loop. The piece ends only when
 * both sides have stopped.
 */
#include "features/transfer/copy_runner.h"

#include "async/executor.h"
#include "features/transfer/chunk_channel.h"
#include "features/transfer/chunk_gatherer.h"
#include "features/transfer/piece_steps.h"
#include "features/transfer/target_permissions.h"
#include "features/transfer/transfer_paths.h"
#include "models/path_rules.h"

namespace prellix::transfer_engine {

namespace {

// The reading side of a copy: gathers the source into write-sized chunks.
Task<void> readForCopy(std::shared_ptr<Transfer> transfer, Piece piece, std::shared_ptr<RemoteSide> source,
                       std::shared_ptr<ChunkChannel> channel, SharedResult<bool> done) {
  // Nobody awaits this spawned task's exceptions, so a failure is kept and handed to finish; pop
  // delivers the chunks already queued before it rethrows it.
  std::exception_ptr failure;
  try {
    RemoteReader reader =
        source->openReader(piece.file->source, readOptionsFor(piece, transfer->stop.token()));
    ChunkGatherer gatherer(transfer->options.writeChunkBytes);
    bool ended = false;
    while (!ended) {
      auto read = co_await reader.next();
      ended = !read;
      if (read) gatherer.add(std::move(*read));
      bool open = true;
      // One read can complete several chunks or none. With chunks of 100 bytes, reads of 60 and 70
      // yield one chunk of 100 and keep 30; when the source ends, take(true) releases those 30.
      while (auto chunk = gatherer.take(ended)) {
        open = co_await channel->push(std::move(*chunk));
        if (!open) break;
      }
      if (!open) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  channel->finish(failure);
  done.set(true);
}

}  // namespace

Task<void> copyPiece(std::shared_ptr<Transfer> transfer, Piece piece, std::shared_ptr<RemoteSide> source,
                     std::shared_ptr<RemoteSide> target) {
  auto file = piece.file;
  RemoteWriter writer;
  if (file->split) {
    co_await prepareSplit(transfer, file, target);
    // Other pieces write to the same target, so a split file is opened without truncating, which
    // would erase their ranges.
    writer = co_await target->openWriter(file->target, WriteMode::existing, transfer->stop.token(),
                                         file->createPermissions, expectedOf(*file));
  } else {
    writer = co_await target->openWriter(file->target, WriteMode::truncate, transfer->stop.token(),
                                         file->createPermissions, expectedOf(*file));
  }
  // At most four chunks wait here, which bounds the memory when the source is faster than the
  // target.
  auto channel = std::make_shared<ChunkChannel>(4);
  SharedResult<bool> readerDone;
  spawn(readForCopy(transfer, piece, source, channel, readerDone));
  std::exception_ptr failure;
  try {
    std::uint64_t position = piece.offset;
    std::size_t chunks = 0;
    while (auto chunk = co_await channel->pop()) {
      transfer->check();
      const std::size_t length = chunk->size();
      co_await writer.write(std::move(*chunk), position);
      position += length;
      transfer->report(length);
      co_await pauseNowAndThen(++chunks);
    }
    co_await writer.close();
  } catch (...) {
    // A catch block cannot contain co_await, so the error is kept until the reader has been waited
    // for.
    failure = std::current_exception();
  }
  // The reading connection goes back to the pool only after its reader let go.
  channel->close();
  // The close above has to come first: it wakes a reader waiting in push on a full channel and
  // makes push return false. After a failed write nothing pops any more, and this wait would never
  // end.
  co_await readerDone.wait();
  if (failure) std::rethrow_exception(failure);
}

// The data stays on the server: only the lane carries the copy request, and side serves to prepare
// a split target.
Task<void> copyPieceOnServer(std::shared_ptr<Transfer> transfer, Piece piece,
                             std::shared_ptr<RemoteSide> side, std::shared_ptr<SftpClient> lane) {
  if (piece.file->split) co_await prepareSplit(transfer, piece.file, side);
  co_await SftpLaneJobs::copyOnServer(lane, piece.file->source, piece.file->target, rangeOf(piece),
                                      piece.file->createPermissions, transfer->jobStop(), sinkFor(transfer));
}

Task<void> planCopy(std::shared_ptr<Transfer> transfer, TransferTask task, std::shared_ptr<RemoteSide> source,
                    std::shared_ptr<RemoteSide> target, std::shared_ptr<RemotePlan> plan) {
  // The target is the chosen folder joined with a name the source server
  // listed, which must not lead out of that folder, as on a download.
  PathRules::insideItsFolder(task.targetPath, "target path");
  if (!task.isDirectory) {
    const SftpFileAttributes attributes = co_await source->stat(task.sourcePath);
    plan->total = std::int64_t(attributes.size.value_or(0));
    plan->rootPermissions = attributes.permissions;
    co_return;
  }
  co_await planRemote(source, transfer, task.sourcePath, plan);
  // An existing folder makes the server refuse: the task fails here.
  co_await target->makeDirectory(task.targetPath, TargetPermissions::folder(plan->rootPermissions));
  // Folders are made one by one in plan order, which relies on a parent being listed before its
  // children.
  for (const auto& folder : plan->directories) {
    transfer->check();
    co_await target->makeDirectory(TransferPaths::joinRemote(task.targetPath, folder.relative),
                                   TargetPermissions::folder(folder.permissions));
  }
}

}  // namespace prellix::transfer_engine
