/*
 * Keeps one entry with its own cancellation source per awaited listing; begin adds it, end removes
 * it, and the cancel calls signal matching sources without removing their entries.
 */
#include "features/explorer/bloc/listing_cancels.h"

#include <algorithm>

namespace prellix {

ListingCancels::Ticket ListingCancels::begin(std::string serverId, std::optional<std::string> tabId) {
  Listing listing{nextId_++, std::move(serverId), std::move(tabId), {}};
  // The id and token are taken before listing is moved away below.
  Ticket ticket{listing.id, listing.source.token()};
  listings_.push_back(std::move(listing));
  return ticket;
}

void ListingCancels::end(std::uint64_t id) {
  std::erase_if(listings_, [id](const Listing& listing) { return listing.id == id; });
}

void ListingCancels::cancelTab(const std::string& tabId) {
  for (auto& listing : listings_) {
    if (listing.tabId == tabId) listing.source.cancel();
  }
}

// Stays true for a cancelled listing until end is called; a listing without a tab matches no id.
bool ListingCancels::tabWaits(const std::string& tabId) const {
  return std::any_of(listings_.begin(), listings_.end(),
                     [&](const Listing& listing) { return listing.tabId == tabId; });
}

void ListingCancels::cancelServer(const std::string& serverId) {
  for (auto& listing : listings_) {
    if (listing.serverId == serverId) listing.source.cancel();
  }
}

}  // namespace prellix
