#include "features/transfer/sftp_transfer_executors.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/errors.h"
#include "async/executor.h"
#include "async/main_context.h"
#include "async/shared_result.h"
#include "features/transfer/local_file.h"
#include "features/transfer/local_tree.h"
#include "ssh/sftp_lane_jobs.h"
#include "features/transfer/sftp_service_side.h"
#include "features/transfer/target_permissions.h"
#include "features/transfer/transfer_paths.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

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
  CancellationToken stop;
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
  SftpLaneJobs::Stop jobStop() const { return {run.token, stop}; }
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

struct RemotePlan {
  struct Entry {
    std::string relative;
    std::int64_t size = 0;
    std::optional<std::uint32_t> permissions;
  };
  std::optional<std::uint32_t> rootPermissions;
  std::vector<Entry> directories;  // each before its content
  std::vector<Entry> files;
  std::int64_t total = 0;
  // Entries left out because their names could lead outside the target.
  std::vector<std::string> unsafeNames;
};

// Long loops on the UI thread (a folder of many thousands of entries) give
// the main loop a turn after this many steps.
constexpr std::size_t kStepsBetweenTurns = 2000;
// Chunk loops do the same after this many chunks.
constexpr std::size_t kChunksBetweenPauses = 50;

// A refusal by the server (a missing or unreadable path), as opposed to a
// connection that failed.
bool refusedByServer(const SshError& error) {
  return std::string(error.what()).rfind("SFTP server", 0) == 0;
}

// What a link leads to, or nothing when it leads nowhere the server can
// follow.
Task<std::optional<SftpFileAttributes>> resolveLink(std::shared_ptr<RemoteSide> side, std::string path) {
  std::optional<SftpFileAttributes> target;
  try {
    target = co_await side->stat(path);
  } catch (const SshError& error) {
    if (!refusedByServer(error)) throw;
  }
  co_return target;
}

Task<std::optional<std::string>> canonicalFolder(std::shared_ptr<RemoteSide> side, std::string path) {
  std::optional<std::string> canonical;
  try {
    canonical = co_await side->realPath(path);
  } catch (const SshError& error) {
    if (!refusedByServer(error)) throw;
  }
  co_return canonical;
}

// One folder of the remote tree. Links are followed: a link to a folder is
// walked as a folder unless it leads back to a folder the walk is already
// inside (compared by the server's canonical paths, so a cycle cannot make
// the walk endless), a link to a file is a file, a link that leads nowhere is
// left out. Names that are not one plain component are left out and noted.
Task<void> planRemoteFolder(std::shared_ptr<RemoteSide> side, std::shared_ptr<Transfer> transfer,
                            std::string folder, std::string relative, std::string canonical,
                            std::shared_ptr<std::set<std::string>> inside, std::shared_ptr<RemotePlan> plan) {
  transfer->check();
  auto entries = co_await side->list(folder);
  std::size_t handled = 0;
  for (auto& entry : entries) {
    if (++handled % kStepsBetweenTurns == 0) co_await delay(1);
    if (entry.name == "." || entry.name == "..") continue;
    if (!TransferPaths::isPlainName(entry.name)) {
      plan->unsafeNames.push_back(entry.name);
      continue;
    }
    const std::string path = TransferPaths::joinRemote(folder, entry.name);
    const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
    std::string childCanonical = TransferPaths::joinRemote(canonical, entry.name);
    if (entry.isLink) {
      transfer->check();
      const auto target = co_await resolveLink(side, path);
      if (!target) continue;
      entry.isDirectory = target->isDirectory();
      entry.size = std::int64_t(target->size.value_or(0));
      entry.permissions = target->permissions;
      if (entry.isDirectory) {
        const auto resolved = co_await canonicalFolder(side, path);
        if (!resolved) continue;
        childCanonical = *resolved;
      }
    }
    if (entry.isDirectory) {
      if (inside->count(childCanonical)) continue;
      plan->directories.push_back({child, 0, entry.permissions});
      inside->insert(childCanonical);
      co_await planRemoteFolder(side, transfer, path, child, childCanonical, inside, plan);
      inside->erase(childCanonical);
    } else {
      plan->files.push_back({child, entry.size, entry.permissions});
      plan->total += entry.size;
    }
  }
}

// The whole remote tree below root, listed before any byte moves: it gives
// the total and the permissions of everything to create.
Task<void> planRemote(std::shared_ptr<RemoteSide> side, std::shared_ptr<Transfer> transfer, std::string root,
                      std::shared_ptr<RemotePlan> plan) {
  transfer->check();
  const SftpFileAttributes attributes = co_await side->stat(root);
  plan->rootPermissions = attributes.permissions;
  const std::string canonical = co_await side->realPath(root);
  auto inside = std::make_shared<std::set<std::string>>();
  inside->insert(canonical);
  co_await planRemoteFolder(side, transfer, root, "", canonical, inside, plan);
}

// Fails a run that left entries out, once everything else has moved.
void failOnUnsafeNames(const RemotePlan& plan) {
  if (plan.unsafeNames.empty()) return;
  std::string names;
  for (const auto& name : plan.unsafeNames) {
    if (!names.empty()) names += ", ";
    names += TransferPaths::displayName(name);
  }
  // The text the user sees as it is, without the prefix of our own errors.
  throw std::runtime_error("Skipped " + std::to_string(plan.unsafeNames.size()) +
                           " entries with unsafe names: " + names);
}

std::uint64_t expectedOf(const FileState& file) {
  return std::uint64_t(std::max<std::int64_t>(0, file.size));
}

// Queues one file: whole, or in blocks when it is large and ranges are possible.
void addFile(Transfer& transfer, std::string source, std::string target, std::int64_t size,
             std::optional<std::uint32_t> permissions, bool ranged) {
  auto file = std::make_shared<FileState>();
  file->source = std::move(source);
  file->target = std::move(target);
  file->size = size;
  file->createPermissions = TargetPermissions::file(permissions);
  file->split = ranged && size >= transfer.options.splitThreshold;
  if (!file->split) {
    transfer.pieces.push_back({file, 0, std::nullopt});
    return;
  }
  const auto block = std::uint64_t(std::max<std::int64_t>(
      transfer.copyOnServer ? transfer.options.serverCopyBlockBytes : transfer.options.blockBytes, 1));
  const auto bytes = std::uint64_t(size);
  file->piecesLeft = std::size_t((bytes + block - 1) / block);
  for (std::uint64_t offset = 0; offset < bytes; offset += block) {
    transfer.pieces.push_back({file, offset, std::min(block, bytes - offset)});
  }
}

// Creates the destination of a split file once, for all its pieces.
Task<void> prepareSplit(std::shared_ptr<Transfer> transfer, std::shared_ptr<FileState> file,
                        std::shared_ptr<RemoteSide> target) {
  if (file->prepared) {
    const SharedResult<bool> prepared = *file->prepared;
    co_await prepared.wait();
    co_return;
  }
  SharedResult<bool> prepared;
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

// Lets the user interface and the other transfers run.
Task<void> pauseNowAndThen(std::size_t chunks) {
  if (chunks % kChunksBetweenPauses == 0) co_await delay(1);
}

ReadOptions readOptionsFor(const Piece& piece, const CancellationToken& stop) {
  ReadOptions options;
  options.cancellation = stop;
  options.expectedBytes = std::uint64_t(std::max<std::int64_t>(0, piece.file->size));
  if (piece.file->split) {
    options.offset = piece.offset;
    options.length = piece.length;
  }
  return options;
}

// A small file is gathered in memory and written in one step; one that turns
// out larger than it was listed goes on as a large one.
Task<void> downloadPiece(std::shared_ptr<Transfer> transfer, Piece piece,
                         std::shared_ptr<RemoteSide> source) {
  auto file = piece.file;
  RemoteReader reader = source->openReader(file->source, readOptionsFor(piece, transfer->stop));
  std::uint64_t position = piece.offset;
  std::size_t chunks = 0;
  std::shared_ptr<LocalFile> local;
  if (file->split) {
    co_await prepareSplit(transfer, file, nullptr);
    local = file->local;
  } else if (file->size <= transfer->options.smallFileBytes) {
    auto gathered = std::make_shared<std::vector<Bytes>>();
    std::int64_t bytes = 0;
    std::optional<Bytes> chunk;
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
    local = co_await LocalFile::openForWrite(file->target, file->createPermissions);
    for (auto& written : *gathered) {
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
  if (!file->split || --file->piecesLeft == 0) {
    co_await local->close();
    file->local.reset();
  }
}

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
  const std::optional<std::uint64_t> end =
      piece.length ? std::optional<std::uint64_t>(piece.offset + *piece.length) : std::nullopt;
  std::size_t chunks = 0;
  for (;;) {
    std::size_t want = chunkBytes;
    if (end) want = std::size_t(std::min<std::uint64_t>(want, *end - position));
    if (want == 0) break;
    Bytes bytes = co_await local->read(position, want);
    if (bytes.empty()) break;
    transfer->check();
    const std::size_t length = bytes.size();
    co_await writer.write(std::move(bytes), position);
    position += length;
    transfer->report(length);
    co_await pauseNowAndThen(++chunks);
  }
  co_await writer.close();
  if (file->split && --file->piecesLeft == 0) file->local.reset();
}

// Gathers what a reader delivers into chunks of a whole number of write
// requests.
class ChunkGatherer {
 public:
  explicit ChunkGatherer(std::size_t size) : size_(size) {}
  void add(Bytes bytes) {
    if (pending_.empty()) {
      pending_ = std::move(bytes);
    } else {
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
  }
  // A full chunk, or with last the rest.
  std::optional<Bytes> take(bool last) {
    if (pending_.empty() || (!last && pending_.size() < size_)) return std::nullopt;
    if (pending_.size() <= size_) return std::exchange(pending_, {});
    Bytes chunk(pending_.begin(), pending_.begin() + std::ptrdiff_t(size_));
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(size_));
    return chunk;
  }

 private:
  std::size_t size_;
  Bytes pending_;
};

// Chunks handed from a copy's reading side to its writing side, at most
// `capacity` at a time, so that both connections work at once.
class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t capacity) : capacity_(capacity) {}

  // Waits while the channel is full; false once the writing side has stopped.
  Task<bool> push(Bytes chunk) {
    while (!closed_ && chunks_.size() >= capacity_) co_await waitForChange();
    if (closed_) co_return false;
    chunks_.push_back(std::move(chunk));
    changed();
    co_return true;
  }
  // The next chunk; nothing once the reading side has finished, or its error.
  Task<std::optional<Bytes>> pop() {
    while (chunks_.empty() && !finished_ && !closed_) co_await waitForChange();
    if (!chunks_.empty()) {
      Bytes chunk = std::move(chunks_.front());
      chunks_.pop_front();
      changed();
      co_return chunk;
    }
    if (error_) std::rethrow_exception(error_);
    co_return std::nullopt;
  }
  void finish(std::exception_ptr error) {
    finished_ = true;
    error_ = error;
    changed();
  }
  void close() {
    closed_ = true;
    changed();
  }

 private:
  Task<void> waitForChange() {
    if (!change_) change_.emplace();
    const SharedResult<bool> change = *change_;
    co_await change.wait();
  }
  void changed() {
    if (change_) std::exchange(change_, std::nullopt)->set(true);
  }

  std::size_t capacity_;
  std::deque<Bytes> chunks_;
  bool finished_ = false;
  bool closed_ = false;
  std::exception_ptr error_;
  std::optional<SharedResult<bool>> change_;
};

// The reading side of a copy: gathers the source into write-sized chunks.
Task<void> readForCopy(std::shared_ptr<Transfer> transfer, Piece piece, std::shared_ptr<RemoteSide> source,
                       std::shared_ptr<ChunkChannel> channel, SharedResult<bool> done) {
  std::exception_ptr failure;
  try {
    RemoteReader reader = source->openReader(piece.file->source, readOptionsFor(piece, transfer->stop));
    ChunkGatherer gatherer(transfer->options.writeChunkBytes);
    bool ended = false;
    while (!ended) {
      auto read = co_await reader.next();
      ended = !read;
      if (read) gatherer.add(std::move(*read));
      bool open = true;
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

Task<void> copyPiece(std::shared_ptr<Transfer> transfer, Piece piece, std::shared_ptr<RemoteSide> source,
                     std::shared_ptr<RemoteSide> target) {
  auto file = piece.file;
  RemoteWriter writer;
  if (file->split) {
    co_await prepareSplit(transfer, file, target);
    writer = co_await target->openWriter(file->target, WriteMode::existing, transfer->stop,
                                         file->createPermissions, expectedOf(*file));
  } else {
    writer = co_await target->openWriter(file->target, WriteMode::truncate, transfer->stop,
                                         file->createPermissions, expectedOf(*file));
  }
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
    failure = std::current_exception();
  }
  // The reading connection goes back to the pool only after its reader let go.
  channel->close();
  co_await readerDone.wait();
  if (failure) std::rethrow_exception(failure);
}

// A library error other than a refusal by the server may mean a dead
// connection; such a connection is not handed out again.
void discardIfBroken(std::exception_ptr error, std::vector<Slot>& slots) {
  try {
    std::rethrow_exception(error);
  } catch (const SshError& e) {
    if (std::string(e.what()).rfind("SFTP server", 0) == 0) return;
    for (auto& slot : slots) slot.discard();
  } catch (...) {
  }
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

// Reports chunks that a lane's thread writes, on the UI thread.
// Chunks that arrive while an earlier report is still waiting for the UI
// thread join that report, so that busy lanes cannot flood the main loop.
SftpLaneJobs::ChunkSink sinkFor(const std::shared_ptr<Transfer>& transfer) {
  std::weak_ptr<Transfer> weak = transfer;
  auto progress = transfer->laneProgress;
  return [weak, progress](std::uint64_t bytes) {
    progress->pending.fetch_add(bytes);
    if (progress->posted.exchange(true)) return;
    postToMain(
        [weak, progress] {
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

// The same pieces done whole on a lane's thread: no trip through the UI
// thread per request.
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
  co_await SftpLaneJobs::downloadRange(lane, file->source, local->fd(), rangeOf(piece), transfer->jobStop(),
                                       sinkFor(transfer));
  if (!file->split || --file->piecesLeft == 0) {
    co_await local->close();
    file->local.reset();
  }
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
  co_await SftpLaneJobs::uploadRange(lane, local->fd(), file->target, rangeOf(piece), file->createPermissions,
                                     transfer->jobStop(), sinkFor(transfer));
  if (file->split && --file->piecesLeft == 0) file->local.reset();
}

Task<void> copyPieceOnServer(std::shared_ptr<Transfer> transfer, Piece piece,
                             std::shared_ptr<RemoteSide> side, std::shared_ptr<SftpClient> lane) {
  if (piece.file->split) co_await prepareSplit(transfer, piece.file, side);
  co_await SftpLaneJobs::copyOnServer(lane, piece.file->source, piece.file->target, rangeOf(piece),
                                      piece.file->createPermissions, transfer->jobStop(), sinkFor(transfer));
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
    outcome = co_await SftpLaneJobs::download(lane, std::move(files), limit, transfer->jobStop());
  } else {
    outcome = co_await SftpLaneJobs::upload(lane, std::move(files), limit, transfer->jobStop());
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

// Runs the queued pieces over parallel streams and ends with the first error.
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

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinLocal(const std::string& folder, const std::string& relative) {
  return (std::filesystem::path(folder) / relative).string();
}

std::shared_ptr<Transfer> newTransfer(Direction direction, const TransferTask& task, const TransferRun& run,
                                      const SftpTransferExecutors::Options& options,
                                      std::shared_ptr<TransferLanePool> pool) {
  auto transfer = std::make_shared<Transfer>();
  transfer->direction = direction;
  transfer->run = run;
  transfer->options = options;
  transfer->pool = std::move(pool);
  transfer->sourceServer = task.sourceServerId;
  transfer->targetServer = task.targetServerId;
  return transfer;
}

// Creates folder with permissions; an existing folder is fine and keeps its own.
void makeLocalFolder(const std::string& folder, std::uint32_t permissions) {
  if (::mkdir(folder.c_str(), mode_t(permissions)) == 0) return;
  const int error = errno;
  std::error_code ignored;
  if (error == EEXIST && std::filesystem::is_directory(folder, ignored)) return;
  throw std::runtime_error("Cannot create the folder " + folder + ": " + std::strerror(error));
}

// The steps before the first byte run on the browsing session while the
// lanes open.
Task<void> planDownload(std::shared_ptr<Transfer> transfer, TransferTask task, std::string localPath,
                        std::shared_ptr<RemoteSide> side, std::shared_ptr<RemotePlan> plan) {
  if (!task.isDirectory) {
    const SftpFileAttributes attributes = co_await side->stat(task.sourcePath);
    plan->total = std::int64_t(attributes.size.value_or(0));
    plan->rootPermissions = attributes.permissions;
    transfer->check();
    const std::string parent = parentOf(localPath);
    if (!parent.empty()) co_await LocalFile::createDirectories(parent);
    co_return;
  }
  co_await planRemote(side, transfer, task.sourcePath, plan);
  std::vector<std::pair<std::string, std::uint32_t>> folders{
      {localPath, TargetPermissions::folder(plan->rootPermissions)}};
  for (const auto& folder : plan->directories) {
    folders.emplace_back(joinLocal(localPath, folder.relative),
                         TargetPermissions::folder(folder.permissions));
  }
  auto createAll = [folders, parent = parentOf(localPath)] {
    std::error_code error;
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    if (error) throw std::runtime_error("Cannot create the folder " + parent + ": " + error.message());
    for (const auto& [folder, permissions] : folders) makeLocalFolder(folder, permissions);
  };
  co_await runInBackground(std::move(createAll));
}

Task<void> planUpload(std::shared_ptr<Transfer> transfer, TransferTask task, std::shared_ptr<RemoteSide> side,
                      std::shared_ptr<LocalTree> tree) {
  if (!task.isDirectory) {
    const LocalFile::Info info = co_await LocalFile::infoOf(task.sourcePath);
    tree->totalBytes = info.size;
    tree->rootPermissions = info.permissions;
    co_return;
  }
  const std::string root = task.sourcePath;
  auto walk = [root] { return LocalTree::walk(root); };
  *tree = co_await runInBackground(std::move(walk));
  transfer->check();
  // An existing remote folder makes the server refuse: the task fails here.
  co_await side->makeDirectory(task.targetPath, TargetPermissions::folder(tree->rootPermissions));
  for (const auto& folder : tree->directories) {
    transfer->check();
    co_await side->makeDirectory(TransferPaths::joinRemote(task.targetPath, folder.relativePath),
                                 TargetPermissions::folder(folder.permissions));
  }
}

Task<void> planCopy(std::shared_ptr<Transfer> transfer, TransferTask task, std::shared_ptr<RemoteSide> source,
                    std::shared_ptr<RemoteSide> target, std::shared_ptr<RemotePlan> plan) {
  if (!task.isDirectory) {
    const SftpFileAttributes attributes = co_await source->stat(task.sourcePath);
    plan->total = std::int64_t(attributes.size.value_or(0));
    plan->rootPermissions = attributes.permissions;
    co_return;
  }
  co_await planRemote(source, transfer, task.sourcePath, plan);
  // An existing folder makes the server refuse: the task fails here.
  co_await target->makeDirectory(task.targetPath, TargetPermissions::folder(plan->rootPermissions));
  for (const auto& folder : plan->directories) {
    transfer->check();
    co_await target->makeDirectory(TransferPaths::joinRemote(task.targetPath, folder.relative),
                                   TargetPermissions::folder(folder.permissions));
  }
}

}  // namespace

SftpTransferExecutors::SftpTransferExecutors(SftpService& sftp, TransferLanePool::Opener openLane)
    : SftpTransferExecutors(sftp, std::move(openLane), Options{}) {}

SftpTransferExecutors::SftpTransferExecutors(SftpService& sftp, TransferLanePool::Opener openLane,
                                             Options options)
    : lanes_(TransferLanePool::create(
          [&sftp](const std::string& serverId) { return std::make_shared<SftpServiceSide>(sftp, serverId); },
          std::move(openLane), options.lanes)),
      options_(options) {}

Task<void> SftpTransferExecutors::sftpToLocal(TransferTask task, TransferRun run) {
  const std::string localPath = TransferPaths::resolveSafeLocalPath(task.targetPath);
  auto transfer = newTransfer(Direction::download, task, run, options_, lanes_);
  lanes_->warm(task.sourceServerId);
  auto plan = std::make_shared<RemotePlan>();
  co_await planDownload(transfer, task, localPath, lanes_->session(task.sourceServerId), plan);
  transfer->total = plan->total;
  const std::size_t streams = co_await lanes_->capacity(task.sourceServerId);
  // Ranges only where several streams can take them.
  const bool ranged = streams > 1;
  if (!task.isDirectory) {
    addFile(*transfer, task.sourcePath, localPath, plan->total, plan->rootPermissions, ranged);
  } else {
    std::size_t added = 0;
    for (const auto& file : plan->files) {
      addFile(*transfer, TransferPaths::joinRemote(task.sourcePath, file.relative),
              joinLocal(localPath, file.relative), file.size, file.permissions, ranged);
      if (++added % kStepsBetweenTurns == 0) co_await delay(1);
    }
  }
  co_await runPieces(transfer, streams);
  failOnUnsafeNames(*plan);
}

Task<void> SftpTransferExecutors::localToSftp(TransferTask task, TransferRun run) {
  auto transfer = newTransfer(Direction::upload, task, run, options_, lanes_);
  lanes_->warm(task.targetServerId);
  auto tree = std::make_shared<LocalTree>();
  co_await planUpload(transfer, task, lanes_->session(task.targetServerId), tree);
  transfer->total = tree->totalBytes;
  const std::size_t streams = co_await lanes_->capacity(task.targetServerId);
  const bool ranged = streams > 1;
  if (!task.isDirectory) {
    addFile(*transfer, task.sourcePath, task.targetPath, tree->totalBytes, tree->rootPermissions, ranged);
  } else {
    std::size_t added = 0;
    for (const auto& file : tree->files) {
      addFile(*transfer, joinLocal(task.sourcePath, file.relativePath),
              TransferPaths::joinRemote(task.targetPath, file.relativePath), file.size, file.permissions,
              ranged);
      if (++added % kStepsBetweenTurns == 0) co_await delay(1);
    }
  }
  co_await runPieces(transfer, streams);
}

Task<void> SftpTransferExecutors::sftpToSftp(TransferTask task, TransferRun run) {
  const bool sameServer = task.sourceServerId == task.targetServerId;
  if (sameServer) {
    // Opening the target would empty the source, and a copy into its own
    // subtree would walk into its own copies.
    if (TransferPaths::normalizeRemote(task.targetPath) == TransferPaths::normalizeRemote(task.sourcePath)) {
      throw GeneralError("Cannot copy " + task.sourcePath + " onto itself");
    }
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
  const std::size_t sourceCapacity = co_await lanes_->capacity(task.sourceServerId);
  const std::size_t targetCapacity = co_await lanes_->capacity(task.targetServerId);
  // Ranges need lanes on both sides; a server without lanes lends one slot.
  const bool ranged = sourceCapacity > 1 && targetCapacity > 1;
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
  if (sameServer && !transfer->copyOnServer) streams = std::max<std::size_t>(1, sourceCapacity / 2);
  co_await runPieces(transfer, streams);
  failOnUnsafeNames(*plan);
}

}  // namespace prellix
