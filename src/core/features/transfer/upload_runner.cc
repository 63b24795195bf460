/*
 * Sends local files to a remote side piece by piece and prepares the folders they go into.
 * planUpload measures the source and makes the remote folders, so it has to finish before the
 * pieces of a folder are written. A piece then goes either through a RemoteWriter in uploadPiece
 * or, in uploadPieceOnLane, as one range job on an SFTP lane. The pieces of a split file share
 * file->local and count down piecesLeft, and the last one lets the file go.
 */
#include "features/transfer/upload_runner.h"

#include <vector>

#include "async/executor.h"
#include "features/transfer/local_file.h"
#include "features/transfer/piece_steps.h"
#include "features/transfer/posix_lane_files.h"
#include "features/transfer/target_permissions.h"
#include "features/transfer/transfer_paths.h"

namespace prellix::transfer_engine {

Task<void> uploadPiece(std::shared_ptr<Transfer> transfer, Piece piece, std::shared_ptr<RemoteSide> target) {
  auto file = piece.file;
  const std::size_t chunkBytes = transfer->options.writeChunkBytes;
  if (!file->split && file->size <= transfer->options.smallFileBytes) {
    RemoteWriter writer = co_await target->openWriter(file->target, WriteMode::truncate, transfer->stop,
                                                      file->createPermissions, expectedOf(*file));
    // Read in one step; a file that grew since the walk is still read whole.
    std::vector<Bytes> chunks = co_await LocalFile::readWhole(file->source, chunkBytes);
    std::uint64_t position = 0;
    std::size_t count = 0;
    for (auto& bytes : chunks) {
      transfer->check();
      // Taken before the move, since bytes no longer holds the chunk afterwards.
      const std::size_t length = bytes.size();
      co_await writer.write(std::move(bytes), position);
      position += length;
      transfer->report(length);
      co_await pauseNowAndThen(++count);
    }
    co_await writer.close();
    co_return;
  }
  std::shared_ptr<LocalFile> local;
  RemoteWriter writer;
  if (file->split) {
    // Has to come first: file->local is read right after it, and the writer below opens the target
    // as existing. Truncating here would cut away what other pieces of the same file have already
    // written.
    co_await prepareSplit(transfer, file, target);
    local = file->local;
    writer = co_await target->openWriter(file->target, WriteMode::existing, transfer->stop,
                                         file->createPermissions, expectedOf(*file));
  } else {
    writer = co_await target->openWriter(file->target, WriteMode::truncate, transfer->stop,
                                         file->createPermissions, expectedOf(*file));
    local = co_await LocalFile::openForRead(file->source);
  }
  std::uint64_t position = piece.offset;
  // A piece without a length has no fixed end and is read until the file gives no more bytes.
  const std::optional<std::uint64_t> end =
      piece.length ? std::optional<std::uint64_t>(piece.offset + *piece.length) : std::nullopt;
  std::size_t chunks = 0;
  for (;;) {
    std::size_t want = chunkBytes;
    // The last read is cut to the piece's end, so that it does not run into the next piece: with
    // chunks of 256 KB, a piece of 600 KB is read as 256, 256 and 88 KB, after which want is 0.
    if (end) want = std::size_t(std::min<std::uint64_t>(want, *end - position));
    if (want == 0) break;
    Bytes bytes = co_await local->read(position, want);
    // The local file ended before the piece did, or the piece has no fixed end.
    if (bytes.empty()) break;
    transfer->check();
    const std::size_t length = bytes.size();
    co_await writer.write(std::move(bytes), position);
    position += length;
    transfer->report(length);
    co_await pauseNowAndThen(++chunks);
  }
  co_await writer.close();
  // Counted only after the writer has closed. The last piece drops the shared handle; a file that
  // is not split has its own in local, which goes with this coroutine.
  if (file->split && --file->piecesLeft == 0) file->local.reset();
}

Task<void> uploadPieceOnLane(std::shared_ptr<Transfer> transfer, Piece piece,
                             std::shared_ptr<RemoteSide> target, std::shared_ptr<SftpClient> lane) {
  auto file = piece.file;
  std::shared_ptr<LocalFile> local;
  if (file->split) {
    co_await prepareSplit(transfer, file, target);
    local = file->local;
  } else {
    local = co_await LocalFile::openForRead(file->source);
  }
  // local stays in this coroutine until the job is done, so the object that lent the descriptor
  // outlives its use, even if file->local is reset meanwhile.
  co_await SftpLaneJobs::uploadRange(lane, local->fd(), file->target, rangeOf(piece), file->createPermissions,
                                     transfer->jobStop(), sinkFor(transfer), PosixLaneFiles::shared());
  if (file->split && --file->piecesLeft == 0) file->local.reset();
}

Task<void> planUpload(std::shared_ptr<Transfer> transfer, TransferTask task, std::shared_ptr<RemoteSide> side,
                      std::shared_ptr<LocalTree> tree) {
  // A single file needs no walk and no remote folder, only its size and permissions.
  if (!task.isDirectory) {
    const LocalFile::Info info = co_await LocalFile::infoOf(task.sourcePath);
    tree->totalBytes = info.size;
    tree->rootPermissions = info.permissions;
    co_return;
  }
  // The walk runs in the background with its own copy of the path and so shares nothing with task.
  const std::string root = task.sourcePath;
  auto walk = [root] { return LocalTree::walk(root); };
  *tree = co_await runInBackground(std::move(walk));
  transfer->check();
  // An existing remote folder makes the server refuse: the task fails here.
  co_await side->makeDirectory(task.targetPath, TargetPermissions::folder(tree->rootPermissions));
  // Made one at a time in the tree's order, so a parent listed before its child is there when the
  // child is made.
  for (const auto& folder : tree->directories) {
    transfer->check();
    co_await side->makeDirectory(TransferPaths::joinRemote(task.targetPath, folder.relativePath),
                                 TargetPermissions::folder(folder.permissions));
  }
}

}  // namespace prellix::transfer_engine
