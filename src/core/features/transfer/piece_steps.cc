/*
 * Supplies what a piece needs around its byte loop: a prepared destination, the range to move,
 * pauses and progress. The pieces of a split file meet in FileState::prepared, where the first
 * does the work and the others wait. Bytes written on lane threads gather in the transfer's
 * laneProgress until the main thread reports them.
 */
#include "features/transfer/piece_steps.h"

#include <algorithm>

#include "async/executor.h"
#include "async/main_context.h"

namespace prellix::transfer_engine {

Task<void> prepareSplit(std::shared_ptr<Transfer> transfer, std::shared_ptr<FileState> file,
                        std::shared_ptr<RemoteSide> target) {
  if (file->prepared) {
    const SharedResult<bool> prepared = *file->prepared;
    co_await prepared.wait();
    co_return;
  }
  SharedResult<bool> prepared;
  // Stored before the first suspension, so a piece that starts meanwhile waits instead of
  // truncating the target again.
  file->prepared = prepared;
  try {
    switch (transfer->direction) {
      case Direction::download:
        file->local = co_await LocalFile::openForWrite(file->target, file->createPermissions);
        break;
      case Direction::upload: {
        auto created = co_await target->openWriter(file->target, WriteMode::truncate, transfer->stop,
                                                   file->createPermissions, expectedOf(*file));
        co_await created.close();
        file->local = co_await LocalFile::openForRead(file->source);
        break;
      }
      case Direction::copy: {
        auto created = co_await target->openWriter(file->target, WriteMode::truncate, transfer->stop,
                                                   file->createPermissions, expectedOf(*file));
        co_await created.close();
        break;
      }
    }
  } catch (...) {
    prepared.fail(std::current_exception());
    throw;
  }
  prepared.set(true);
}

// A count of 0 pauses too, then 50, 100 and so on.
Task<void> pauseNowAndThen(std::size_t chunks) {
  if (chunks % kChunksBetweenPauses == 0) co_await delay(1);
}

ReadOptions readOptionsFor(const Piece& piece, const CancellationToken& stop) {
  ReadOptions options;
  options.cancellation = stop;
  // A negative size would turn into a huge unsigned number, so it counts as 0.
  options.expectedBytes = std::uint64_t(std::max<std::int64_t>(0, piece.file->size));
  if (piece.file->split) {
    options.offset = piece.offset;
    options.length = piece.length;
  }
  return options;
}

SftpLaneJobs::ChunkSink sinkFor(const std::shared_ptr<Transfer>& transfer) {
  std::weak_ptr<Transfer> weak = transfer;
  auto progress = transfer->laneProgress;
  return [weak, progress](std::uint64_t bytes) {
    progress->pending.fetch_add(bytes);
    if (progress->posted.exchange(true)) return;
    postToMain(
        [weak, progress] {
          // Cleared before pending is taken: a chunk added after the exchange then posts a new
          // report. In the opposite order its bytes could stay uncounted until another chunk came.
          progress->posted = false;
          const std::uint64_t chunk = progress->pending.exchange(0);
          if (chunk == 0) return;
          if (auto alive = weak.lock()) alive->report(std::size_t(chunk));
        },
        PostPriority::afterRedraw);
  };
}

SftpLaneJobs::Range rangeOf(const Piece& piece) {
  if (!piece.file->split)
    return {0, std::nullopt, std::uint64_t(std::max<std::int64_t>(0, piece.file->size))};
  return {piece.offset, piece.length};
}

}  // namespace prellix::transfer_engine
