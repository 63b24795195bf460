/*
 * Declares the planning step of a server-to-server copy, which creates the target folders, and the
 * two ways to move a piece afterwards.
 */
#pragma once

#include <memory>

#include "async/task.h"
#include "features/transfer/remote_side.h"
#include "features/transfer/remote_tree_plan.h"
#include "features/transfer/running_transfer.h"
#include "models/transfer_task.h"
#include "ssh/sftp_client.h"

namespace prellix::transfer_engine {

// Source and target may be the same side, when one server lends a single slot.
Task<void> copyPiece(std::shared_ptr<Transfer> transfer, Piece piece, std::shared_ptr<RemoteSide> source,
                     std::shared_ptr<RemoteSide> target);

Task<void> copyPieceOnServer(std::shared_ptr<Transfer> transfer, Piece piece,
                             std::shared_ptr<RemoteSide> side, std::shared_ptr<SftpClient> lane);

// Fills in plan; for a single file it only asks the source and creates nothing on the target.
Task<void> planCopy(std::shared_ptr<Transfer> transfer, TransferTask task, std::shared_ptr<RemoteSide> source,
                    std::shared_ptr<RemoteSide> target, std::shared_ptr<RemotePlan> plan);

}  // namespace prellix::transfer_engine
