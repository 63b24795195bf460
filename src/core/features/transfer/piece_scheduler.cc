#include "features/transfer/piece_scheduler.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "async/executor.h"
#include "features/transfer/copy_runner.h"
#include "features/transfer/download_runner.h"
#include "features/transfer/posix_lane_files.h"
#include "features/transfer/upload_runner.h"
#include "ssh/ssh_error.h"

namespace prellix::transfer_engine {

namespace {

// A connection that may be dead is not handed out again.
void discardIfBroken(std::exception_ptr error, std::vector<Slot>& slots) {
  if (!mayHaveBrokenConnection(error)) return;
  for (auto& slot : slots) slot.discard();
}

// The connections one piece needs, checked out for it alone. Two servers are
// asked in a fixed order, so that two copies in opposite directions cannot
// each hold what the other waits for.
Task<std::vector<Slot>> slotsFor(std::shared_ptr<Transfer> transfer) {
  auto pool = transfer->pool;
  switch (transfer->direction) {
    case Direction::download:
      co_return co_await pool->checkout(transfer->sourceServer, 1);
    case Direction::upload:
      co_return co_await pool->checkout(transfer->targetServer, 1);
    case Direction::copy:
      break;
  }
  if (transfer->sourceServer == transfer->targetServer) {
    co_return co_await pool->checkout(transfer->sourceServer, transfer->copyOnServer ? 1 : 2);
  }
  const bool sourceFirst = transfer->sourceServer < transfer->targetServer;
  auto first = co_await pool->checkout(sourceFirst ? transfer->sourceServer : transfer->targetServer, 1);
  auto second = co_await pool->checkout(sourceFirst ? transfer->targetServer : transfer->sourceServer, 1);
  std::vector<Slot> slots;
  slots.push_back(std::move(sourceFirst ? first.front() : second.front()));
  slots.push_back(std::move(sourceFirst ? second.front() : first.front()));
  co_return slots;
}

Task<void> runPiece(std::shared_ptr<Transfer> transfer, Piece piece) {
  std::vector<Slot> slots = co_await slotsFor(transfer);
  transfer->check();
  std::exception_ptr failure;
  try {
    auto lane = slots[0].side()->laneClient();
    switch (transfer->direction) {
      case Direction::download:
        if (lane) {
          co_await downloadPieceOnLane(transfer, piece, lane);
        } else {
          co_await downloadPiece(transfer, piece, slots[0].side());
        }
        break;
      case Direction::upload:
        if (lane) {
          co_await uploadPieceOnLane(transfer, piece, slots[0].side(), lane);
        } else {
          co_await uploadPiece(transfer, piece, slots[0].side());
        }
        break;
      case Direction::copy:
        if (transfer->copyOnServer && lane) {
          co_await copyPieceOnServer(transfer, piece, slots[0].side(), lane);
        } else {
          // A server that lends one slot reads and writes over the same connection.
          co_await copyPiece(transfer, piece, slots[0].side(), slots.back().side());
        }
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    discardIfBroken(failure, slots);
    std::rethrow_exception(failure);
  }
}

bool isSmall(const Transfer& transfer, const Piece& piece) {
  return transfer.direction != Direction::copy && !piece.file->split &&
         piece.file->size <= transfer.options.smallFileBytes;
}

// Small files go in batches, each moved whole in one job on a connection's
// worker. A file that turned out larger than listed goes on as a large one;
// the rest of its batch returns to the queue.
Task<void> runSmallBatch(std::shared_ptr<Transfer> transfer, Piece first) {
  std::vector<Slot> slots = co_await slotsFor(transfer);
  // On a lane or, without lanes, on the browsing session: a batch is a few
  // round trips, where a file at a time costs four.
  auto lane = co_await slots[0].side()->batchClient();
  std::vector<Piece> batch{first};
  std::int64_t bytes = first.file->size;
  while (batch.size() < transfer->options.batchFiles && !transfer->pieces.empty() &&
         isSmall(*transfer, transfer->pieces.front()) &&
         bytes + transfer->pieces.front().file->size <= transfer->options.batchBytes) {
    bytes += transfer->pieces.front().file->size;
    batch.push_back(transfer->pieces.front());
    transfer->pieces.pop_front();
  }
  std::vector<SftpLaneJobs::File> files;
  for (const auto& piece : batch) {
    const auto expected = std::uint64_t(std::max<std::int64_t>(0, piece.file->size));
    files.push_back(transfer->direction == Direction::download
                        ? SftpLaneJobs::File{piece.file->source, piece.file->target, expected,
                                             piece.file->createPermissions}
                        : SftpLaneJobs::File{piece.file->target, piece.file->source, expected,
                                             piece.file->createPermissions});
  }
  const auto limit = std::uint64_t(transfer->options.smallFileBytes);
  SftpLaneJobs::Outcome outcome;
  if (transfer->direction == Direction::download) {
    outcome = co_await SftpLaneJobs::download(lane, std::move(files), limit, transfer->jobStop(),
                                              PosixLaneFiles::shared());
  } else {
    outcome = co_await SftpLaneJobs::upload(lane, std::move(files), limit, transfer->jobStop(),
                                            PosixLaneFiles::shared());
  }
  for (const auto moved : outcome.bytes) transfer->report(std::size_t(moved));
  if (outcome.error) {
    std::vector<Slot> used;
    used.push_back(std::move(slots[0]));
    discardIfBroken(outcome.error, used);
    std::rethrow_exception(outcome.error);
  }
  const std::size_t done = outcome.bytes.size();
  if (done < batch.size()) {
    // Back to the queue in order; a file too large for one job first, marked
    // so that it streams.
    for (std::size_t i = batch.size(); i-- > done + 1;) transfer->pieces.push_front(batch[i]);
    Piece large = batch[done];
    if (outcome.tooLarge) large.file->size = std::numeric_limits<std::int64_t>::max();
    transfer->pieces.push_front(large);
  }
}

Task<void> runStream(std::shared_ptr<Transfer> transfer, std::shared_ptr<std::size_t> running,
                     SharedResult<bool> finished) {
  while (!transfer->pieces.empty() && !transfer->stop.cancelled() && !transfer->run.token.cancelled()) {
    Piece piece = transfer->pieces.front();
    transfer->pieces.pop_front();
    try {
      if (isSmall(*transfer, piece)) {
        co_await runSmallBatch(transfer, piece);
      } else {
        co_await runPiece(transfer, piece);
      }
    } catch (...) {
      transfer->fail(std::current_exception());
    }
  }
  if (--*running == 0) finished.set(true);
}

}  // namespace

Task<void> runPieces(std::shared_ptr<Transfer> transfer, std::size_t streams) {
  streams = std::max<std::size_t>(1, std::min(streams, transfer->pieces.size()));
  if (!transfer->pieces.empty()) {
    auto running = std::make_shared<std::size_t>(streams);
    SharedResult<bool> finished;
    for (std::size_t i = 0; i < streams; ++i) spawn(runStream(transfer, running, finished));
    co_await finished.wait();
  }
  // Lanes' last chunks may still wait for a low-priority turn of the main
  // loop, behind this resumption: count them now, so a run never ends short.
  if (const auto chunk = transfer->laneProgress->pending.exchange(0)) transfer->report(std::size_t(chunk));
  if (transfer->run.token.cancelled()) throw OperationCancelled();
  if (transfer->error) std::rethrow_exception(transfer->error);
}

}  // namespace prellix::transfer_engine
