#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace prellix {

// Stands for the local file system wherever a server id or a tab id is expected.
inline constexpr const char* kLocalId = "__local__";

enum class TabType { local, sftp };

// One explorer tab with its back/forward history. Immutable: every operation
// returns a tab. The history is shared between copies, so copying a tab costs
// the same however long its history has grown.
class TabModel {
 public:
  TabModel(std::string tabId, std::string serverId, std::string title, std::string currentPath, bool isLocked,
           std::vector<std::string> history, int historyIndex, TabType type);

  // The tab of the local disk: always first, never closed.
  static const TabModel& local();

  // A fresh tab whose only history entry is path.
  static TabModel sftp(std::string tabId, std::string serverId, std::string title, std::string path);

  const std::string& tabId() const { return tabId_; }
  const std::string& serverId() const { return serverId_; }
  const std::string& title() const { return title_; }
  const std::string& currentPath() const { return currentPath_; }
  bool isLocked() const { return isLocked_; }
  const std::vector<std::string>& history() const { return *history_; }
  int historyIndex() const { return historyIndex_; }
  TabType type() const { return type_; }
  bool isLocal() const { return type_ == TabType::local; }

  bool canGoBack() const { return historyIndex_ > 0; }
  bool canGoForward() const { return historyIndex_ < static_cast<int>(history_->size()) - 1; }

  // Drops the forward entries and appends path; the same tab when path is
  // already the current folder.
  TabModel navigateTo(const std::string& path) const;
  TabModel goBack() const;
  TabModel goForward() const;

  struct Changes {
    std::optional<std::string> currentPath{};
    std::optional<std::vector<std::string>> history{};
    std::optional<int> historyIndex{};
    std::optional<bool> isLocked{};
  };
  // tabId, serverId, title and type are always carried over.
  TabModel copyWith(Changes changes) const;

  // Title and the history entries take no part: two tabs that differ only in
  // the paths stored in their history are equal.
  bool operator==(const TabModel& other) const;

 private:
  std::string tabId_;
  std::string serverId_;
  std::string title_;
  std::string currentPath_;
  bool isLocked_ = false;
  std::shared_ptr<const std::vector<std::string>> history_;
  int historyIndex_ = 0;
  TabType type_ = TabType::sftp;
};

}  // namespace prellix
