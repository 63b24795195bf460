#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation.h"

namespace prellix {

// The folder listings the explorer is waiting for, each with the server it
// reads and the tab it was asked for, so that a listing nobody will look at
// any more is cancelled: the tab navigated elsewhere or closed, the server
// disconnected. UI thread only.
class ListingCancels {
 public:
  struct Ticket {
    std::uint64_t id = 0;
    CancellationToken token;
  };

  Ticket begin(std::string serverId, std::optional<std::string> tabId);
  // The listing ended, however it ended.
  void end(std::uint64_t id);
  void cancelTab(const std::string& tabId);
  bool tabWaits(const std::string& tabId) const;
  void cancelServer(const std::string& serverId);

 private:
  struct Listing {
    std::uint64_t id;
    std::string serverId;
    std::optional<std::string> tabId;
    CancellationSource source;
  };
  std::vector<Listing> listings_;
  std::uint64_t nextId_ = 1;
};

}  // namespace prellix
