#pragma once

#include <string>

namespace prellix {

// Where the application keeps its files: $XDG_DATA_HOME (an absolute one; else
// ~/.local/share) + the application id, or a folder named after the executable
// when only that one exists. Blocking; call off the UI thread where it matters.

// The data home the folder lives in, read from the environment now.
std::string dataHomeFromEnvironment();

// The application's folder below dataHome, created (0700, with parents) when missing.
std::string ensureDataFolder(const std::string& dataHome);

// ensureDataFolder(dataHomeFromEnvironment()).
std::string resolveDataFolder();

}  // namespace prellix
