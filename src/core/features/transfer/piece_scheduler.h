#pragma once

#include <cstddef>
#include <memory>

#include "async/task.h"
#include "features/transfer/running_transfer.h"

namespace prellix::transfer_engine {

// Runs the queued pieces over parallel streams and ends with the first error.
Task<void> runPieces(std::shared_ptr<Transfer> transfer, std::size_t streams);

}  // namespace prellix::transfer_engine
