#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace prellix::archive {

// A file-system error as the user sees it: the path and the system's reason.
inline std::runtime_error fileError(const std::string& path, int error) {
  return std::runtime_error(path + ": " + std::strerror(error));
}

}  // namespace prellix::archive
