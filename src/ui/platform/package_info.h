#pragma once

#include <functional>
#include <string>

#include "async/task.h"

namespace prellix {

// The application's name, identifier, version and build number. The version
// is the CMake project version and the build number the cache variable
// PRELLIX_BUILD_NUMBER, both fixed when the library is built.
struct PackageInfo {
  std::string appName;
  std::string packageName;
  std::string version;
  std::string buildNumber;

  static PackageInfo current();
};

// How a screen asks for the package information. The answer comes on a later
// turn of the main loop, like any platform call, so screens show a
// placeholder until it is there.
using PackageInfoReader = std::function<Task<PackageInfo>()>;

// From the package-information plug-in, or from the build itself when the
// plug-in failed to register.
Task<PackageInfo> readPackageInfo();

}  // namespace prellix
