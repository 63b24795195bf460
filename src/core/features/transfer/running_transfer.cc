#include "features/transfer/running_transfer.h"

#include <algorithm>

#include "features/transfer/target_permissions.h"

namespace prellix::transfer_engine {

bool rangesAcrossLanes(const TransferLanePool& pool, const std::string& serverId, std::size_t streams) {
  return streams > 1 && !pool.lanesShareConnection(serverId);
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
  // A last block of less than half joins the one before: a piece of its own
  // would wait for a lane (and its login) of its own.
  std::size_t count = std::size_t(std::max<std::uint64_t>(1, (bytes + block / 2) / block));
  file->piecesLeft = count;
  for (std::uint64_t offset = 0; count > 0; offset += block) {
    transfer.pieces.push_back({file, offset, --count == 0 ? bytes - offset : block});
  }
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

}  // namespace prellix::transfer_engine
