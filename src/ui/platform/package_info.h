#pragma once

#include <string>

namespace prellix {

// The application's name, identifier, version and build number.
struct PackageInfo {
  std::string appName;
  std::string packageName;
  std::string version;
  std::string buildNumber;

  static PackageInfo current();
};

}  // namespace prellix
