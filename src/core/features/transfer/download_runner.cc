/*
 * Brings remote files to the local disk, either chunk by chunk through coroutines or as one job on
 * a lane. planDownload creates the folders that the pieces later write into. The pieces of a split
 * file share one LocalFile held in the file record, and the last of them to finish closes it.
 * Progress in the chunked path is reported after the bytes were written, not when they arrive.
 */
#include "features/transfer/download_runner.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "async/executor.h"
#include "features/transfer/local_file.h"
#include "features/transfer/piece_steps.h"
#include "features/transfer/posix_lane_files.h"
#include "features/transfer/target_permissions.h"
#include "features/transfer/transfer_paths.h"

namespace prellix::transfer_engine {

namespace {

// Creates folder with permissions; an existing folder is fine and keeps its own.
void makeLocalFolder(const std::string& folder, std::uint32_t permissions) {
  if (::mkdir(folder.c_str(), mode_t(permissions)) == 0) return;
  // Kept at once, because the folder check below may change errno before the message is built.
  const int error = errno;
  std::error_code ignored;
  if (error == EEXIST && std::filesystem::is_directory(folder, ignored)) return;
  throw std::runtime_error("Cannot create the folder " + folder + ": " + std::strerror(error));
}

}  // namespace

Task<void> downloadPiece(std::shared_ptr<Transfer> transfer, Piece piece,
                         std::shared_ptr<RemoteSide> source) {
  auto file = piece.file;
  RemoteReader reader = source->openReader(file->source, readOptionsFor(piece, transfer->stop));
  std::uint64_t position = piece.offset;
  std::size_t chunks = 0;
  std::shared_ptr<LocalFile> local;
  if (file->split) {
    // The target is a local file, so there is no remote target side to pass.
    co_await prepareSplit(transfer, file, nullptr);
    local = file->local;
  } else if (file->size <= transfer->options.smallFileBytes) {
    auto gathered = std::make_shared<std::vector<Bytes>>();
    std::int64_t bytes = 0;
    std::optional<Bytes> chunk;
    // Gathers until the reader ends or the limit is passed. With a limit of 100 and chunks of 60,
    // the loop stops at 120 bytes. The optional stays set although its bytes were moved out, so an
    // empty chunk afterwards means that the reader ended. An empty file leaves the list empty, and
    // writeWhole still creates it.
    while (bytes <= transfer->options.smallFileBytes && (chunk = co_await reader.next())) {
      transfer->check();
      bytes += std::int64_t(chunk->size());
      gathered->push_back(std::move(*chunk));
    }
    if (!chunk) {
      co_await LocalFile::writeWhole(file->target, gathered, file->createPermissions);
      for (const auto& written : *gathered) transfer->report(written.size());
      co_return;
    }
    // The file outgrew the limit: what was gathered is written first, and the loop below goes on
    // from the position reached here, 120 in the example above.
    local = co_await LocalFile::openForWrite(file->target, file->createPermissions);
    for (auto& written : *gathered) {
      // The length is taken before the move, which leaves the vector without its bytes.
      const std::size_t length = written.size();
      co_await local->write(std::make_shared<const Bytes>(std::move(written)), position);
      position += length;
      transfer->report(length);
      co_await pauseNowAndThen(++chunks);
    }
  } else {
    local = co_await LocalFile::openForWrite(file->target, file->createPermissions);
  }
  while (auto chunk = co_await reader.next()) {
    transfer->check();
    const std::size_t length = chunk->size();
    co_await local->write(std::make_shared<const Bytes>(std::move(*chunk)), position);
    position += length;
    transfer->report(length);
    co_await pauseNowAndThen(++chunks);
  }
  // Other pieces may still be writing through the shared descriptor, so only the one that brings
  // piecesLeft to zero closes it. A piece that throws does not get here; the descriptor then goes
  // with the last reference.
  if (!file->split || --file->piecesLeft == 0) {
    co_await local->close();
    file->local.reset();
  }
}

Task<void> downloadPieceOnLane(std::shared_ptr<Transfer> transfer, Piece piece,
                               std::shared_ptr<SftpClient> lane) {
  auto file = piece.file;
  std::shared_ptr<LocalFile> local;
  if (file->split) {
    co_await prepareSplit(transfer, file, nullptr);
    local = file->local;
  } else {
    local = co_await LocalFile::openForWrite(file->target, file->createPermissions);
  }
  // The lane gets the bare descriptor, which stays valid because local holds the file open until
  // this await ends.
  co_await SftpLaneJobs::downloadRange(lane, file->source, local->fd(), rangeOf(piece), transfer->jobStop(),
                                       sinkFor(transfer), PosixLaneFiles::shared());
  if (!file->split || --file->piecesLeft == 0) {
    co_await local->close();
    file->local.reset();
  }
}

Task<void> planDownload(std::shared_ptr<Transfer> transfer, TransferTask task, std::string localPath,
                        std::shared_ptr<RemoteSide> side, std::shared_ptr<RemotePlan> plan) {
  if (!task.isDirectory) {
    const SftpFileAttributes attributes = co_await side->stat(task.sourcePath);
    plan->total = std::int64_t(attributes.size.value_or(0));
    plan->rootPermissions = attributes.permissions;
    transfer->check();
    // The file itself is created later by its piece; only its folder must exist by then.
    const std::string parent = TransferPaths::parentOf(localPath);
    if (!parent.empty()) co_await LocalFile::createDirectories(parent);
    co_return;
  }
  co_await planRemote(side, transfer, task.sourcePath, plan);
  // The root comes first and the others follow in plan order, since mkdir creates a single level
  // and needs the parent to exist.
  std::vector<std::pair<std::string, std::uint32_t>> folders{
      {localPath, TargetPermissions::folder(plan->rootPermissions)}};
  for (const auto& folder : plan->directories) {
    folders.emplace_back(TransferPaths::joinLocal(localPath, folder.relative),
                         TargetPermissions::folder(folder.permissions));
  }
  // Holds its own copies of the paths, as it runs on a pool thread. One job for all folders saves
  // a trip to the pool for each.
  auto createAll = [folders, parent = TransferPaths::parentOf(localPath)] {
    std::error_code error;
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    if (error) throw std::runtime_error("Cannot create the folder " + parent + ": " + error.message());
    for (const auto& [folder, permissions] : folders) makeLocalFolder(folder, permissions);
  };
  co_await runInBackground(std::move(createAll));
}

}  // namespace prellix::transfer_engine
