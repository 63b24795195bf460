/*
 * Keeps the selection in two containers that must hold the same paths, a vector for the order and
 * a set for quick lookup, so whatever changes one changes the other.
 */
#include "features/explorer/files/local_selection.h"

#include <algorithm>

namespace prellix {

void LocalSelection::toggle(const std::string& path) {
  if (contains(path)) {
    remove({path});
  } else {
    add(path);
  }
}

void LocalSelection::add(const std::string& path) {
  if (members_.insert(path).second) order_.push_back(path);
}

void LocalSelection::remove(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    // The set decides first, so the find below always succeeds; erasing end() would be undefined.
    if (members_.erase(path) == 0) continue;
    order_.erase(std::find(order_.begin(), order_.end(), path));
  }
}

void LocalSelection::clear() {
  order_.clear();
  members_.clear();
}

std::vector<std::string> LocalSelection::targetsFor(const std::string& rowPath) const {
  if (contains(rowPath)) return order_;
  return {rowPath};
}

// With a and b selected, dragging c carries a and b, while targetsFor(c) gives c alone.
std::vector<std::string> LocalSelection::dragged(const std::string& rowPath) const {
  if (!empty()) return order_;
  return {rowPath};
}

}  // namespace prellix
