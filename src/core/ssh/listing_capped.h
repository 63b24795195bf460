#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/file_model.h"

namespace prellix {

// How much of one folder a listing keeps: a server may invent entries for
// ever, and every entry costs memory here.
struct ListingLimits {
  std::size_t entries = 5'000'000;
  // What the kept entries may take in memory, by an estimate per entry.
  std::size_t bytes = std::size_t(1) << 30;
};

// A listing stopped at its limits: the entries received until then, in the
// listing's order, and the notice the user is shown beside them.
class ListingCapped : public std::runtime_error {
 public:
  explicit ListingCapped(std::vector<SftpFileModel> entries)
      : std::runtime_error("This folder has more entries than can be listed: only the first " +
                           std::to_string(entries.size()) + " are shown"),
        entries_(std::make_shared<const std::vector<SftpFileModel>>(std::move(entries))) {}

  const std::vector<SftpFileModel>& entries() const { return *entries_; }

 private:
  // Shared: exceptions are copied.
  std::shared_ptr<const std::vector<SftpFileModel>> entries_;
};

}  // namespace prellix
