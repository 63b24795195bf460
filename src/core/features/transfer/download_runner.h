#pragma once

#include <memory>
#include <string>

#include "async/task.h"
#include "features/transfer/remote_side.h"
#include "features/transfer/remote_tree_plan.h"
#include "features/transfer/running_transfer.h"
#include "models/transfer_task.h"
#include "ssh/sftp_client.h"

namespace prellix::transfer_engine {

// A small file is gathered in memory and written in one step; one that turns
// out larger than it was listed goes on as a large one.
Task<void> downloadPiece(std::shared_ptr<Transfer> transfer, Piece piece, std::shared_ptr<RemoteSide> source);

// The same pieces done whole on a lane's thread: no trip through the UI
// thread per request.
Task<void> downloadPieceOnLane(std::shared_ptr<Transfer> transfer, Piece piece,
                               std::shared_ptr<SftpClient> lane);

// The steps before the first byte run on the browsing session while the
// lanes open.
Task<void> planDownload(std::shared_ptr<Transfer> transfer, TransferTask task, std::string localPath,
                        std::shared_ptr<RemoteSide> side, std::shared_ptr<RemotePlan> plan);

}  // namespace prellix::transfer_engine
