/*
 * Declares the coroutines that plan an upload and send its pieces; one of the two piece variants
 * is also handed the SFTP client. Arguments are taken by value, so a suspended coroutine keeps its
 * own references to the shared objects.
 */
#pragma once

#include <memory>

#include "async/task.h"
#include "features/transfer/local_tree.h"
#include "features/transfer/remote_side.h"
#include "features/transfer/running_transfer.h"
#include "models/transfer_task.h"
#include "ssh/sftp_client.h"

namespace prellix::transfer_engine {

Task<void> uploadPiece(std::shared_ptr<Transfer> transfer, Piece piece, std::shared_ptr<RemoteSide> target);

Task<void> uploadPieceOnLane(std::shared_ptr<Transfer> transfer, Piece piece,
                             std::shared_ptr<RemoteSide> target, std::shared_ptr<SftpClient> lane);

Task<void> planUpload(std::shared_ptr<Transfer> transfer, TransferTask task, std::shared_ptr<RemoteSide> side,
                      std::shared_ptr<LocalTree> tree);

}  // namespace prellix::transfer_engine
