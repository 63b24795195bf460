#pragma once

#include <cstdint>
#include <vector>

namespace prellix {

// A block of file content as it moves between the SFTP layer and its callers.
using Bytes = std::vector<std::uint8_t>;

}  // namespace prellix
