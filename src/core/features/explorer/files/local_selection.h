#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace prellix {

// The local panel's selection: full paths in the order they were added.
class LocalSelection {
 public:
  // Adds the path when absent, removes it when present.
  void toggle(const std::string& path);
  void add(const std::string& path);
  void remove(const std::vector<std::string>& paths);
  void clear();

  bool contains(const std::string& path) const { return members_.count(path) > 0; }
  bool empty() const { return order_.empty(); }
  std::size_t size() const { return order_.size(); }
  const std::vector<std::string>& paths() const { return order_; }

  // What an action on one row works on: the whole selection when it holds
  // the row, else the row alone (delete, compress).
  std::vector<std::string> targetsFor(const std::string& rowPath) const;
  // What dragging one row carries: the selection whenever it is not empty
  // (even without the row), else the row alone.
  std::vector<std::string> dragged(const std::string& rowPath) const;

 private:
  std::vector<std::string> order_;
  std::unordered_set<std::string> members_;
};

}  // namespace prellix
