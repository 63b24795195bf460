/*
 * Implements an explorer tab as a value whose navigation returns new tabs. navigateTo, goBack and
 * goForward work out the path and index, and copyWith applies them to a copy. The current path and
 * the index into the history move together. Stepping back or forward shares the existing list;
 * only navigateTo builds a new one.
 */
#include "models/tab_model.h"

#include <algorithm>
#include <utility>

namespace prellix {

TabModel::TabModel(std::string tabId, std::string serverId, std::string title, std::string currentPath,
                   bool isLocked, std::vector<std::string> history, int historyIndex, TabType type)
    : tabId_(std::move(tabId)),
      serverId_(std::move(serverId)),
      title_(std::move(title)),
      currentPath_(std::move(currentPath)),
      isLocked_(isLocked),
      history_(std::make_shared<const std::vector<std::string>>(std::move(history))),
      historyIndex_(historyIndex),
      type_(type) {}

const TabModel& TabModel::local() {
  // Built on the first call and shared by all callers through the returned reference.
  static const TabModel tab(kLocalId, kLocalId, "Local", "/", false, {"/"}, 0, TabType::local);
  return tab;
}

TabModel TabModel::sftp(std::string tabId, std::string serverId, std::string title, std::string path) {
  // Copies path into the history before path is moved from in the next statement.
  std::vector<std::string> history{path};
  return TabModel(std::move(tabId), std::move(serverId), std::move(title), std::move(path), false,
                  std::move(history), 0, TabType::sftp);
}

TabModel TabModel::navigateTo(const std::string& path) const {
  if (path == currentPath_) return *this;
  // With {"/", "/a", "/b"} at index 1, going to "/c" keeps two entries and yields {"/", "/a",
  // "/c"} at index 2. The min keeps the range inside the list if the index lies beyond it.
  std::vector<std::string> history(
      history_->begin(), history_->begin() + std::min<std::size_t>(historyIndex_ + 1, history_->size()));
  history.push_back(path);
  return copyWith({.currentPath = path, .history = std::move(history), .historyIndex = historyIndex_ + 1});
}

TabModel TabModel::goBack() const {
  if (historyIndex_ < 1) return *this;
  // The lookup has no bounds check, and neither the constructor nor copyWith checks the index, so
  // whoever sets it must keep it within the history.
  return copyWith({.currentPath = (*history_)[historyIndex_ - 1], .historyIndex = historyIndex_ - 1});
}

TabModel TabModel::goForward() const {
  if (!canGoForward()) return *this;
  return copyWith({.currentPath = (*history_)[historyIndex_ + 1], .historyIndex = historyIndex_ + 1});
}

// Unset fields keep their values. Nothing here ties path, history and index together, so a caller
// changing one must pass the others that have to match.
TabModel TabModel::copyWith(Changes changes) const {
  TabModel next = *this;
  if (changes.currentPath) next.currentPath_ = std::move(*changes.currentPath);
  if (changes.history)
    next.history_ = std::make_shared<const std::vector<std::string>>(std::move(*changes.history));
  if (changes.historyIndex) next.historyIndex_ = *changes.historyIndex;
  if (changes.isLocked) next.isLocked_ = *changes.isLocked;
  return next;
}

bool TabModel::operator==(const TabModel& other) const {
  return tabId_ == other.tabId_ && serverId_ == other.serverId_ && currentPath_ == other.currentPath_ &&
         isLocked_ == other.isLocked_ && historyIndex_ == other.historyIndex_ && type_ == other.type_;
}

}  // namespace prellix
