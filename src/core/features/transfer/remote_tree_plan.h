#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.h"
#include "features/transfer/remote_side.h"
#include "features/transfer/running_transfer.h"

namespace prellix::transfer_engine {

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

// The whole remote tree below root, listed before any byte moves: it gives
// the total and the permissions of everything to create. A tree deeper than
// 64 levels, or with paths longer than 4096 bytes, is refused; the walk ends
// at the next folder once the transfer is stopped.
Task<void> planRemote(std::shared_ptr<RemoteSide> side, std::shared_ptr<Transfer> transfer, std::string root,
                      std::shared_ptr<RemotePlan> plan);

// Fails a run that left entries out, once everything else has moved.
void failOnUnsafeNames(const RemotePlan& plan);

}  // namespace prellix::transfer_engine
