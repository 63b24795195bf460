#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/explorer/bloc/explorer_event.h"

// The drag payload as the bytes that travel between the two lists under the
// application's private drag target, and the file URIs a desktop file
// manager drops.
namespace prellix::drag_payload_codec {

std::string encode(const DragPayload& payload);
// Nothing for bytes that are not a payload of ours.
std::optional<DragPayload> decode(std::string_view bytes);

struct UriDrop {
  std::vector<std::string> paths;    // local paths of the file:// URIs, in order
  std::vector<std::string> refused;  // every other URI
};
UriDrop fromUris(const std::vector<std::string>& uris);

}  // namespace prellix::drag_payload_codec
