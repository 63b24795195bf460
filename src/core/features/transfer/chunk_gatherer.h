#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "ssh/bytes.h"

namespace prellix {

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

}  // namespace prellix
