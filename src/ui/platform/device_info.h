#pragma once

#include <string>

namespace prellix {

// What the program knows about the machine it runs on.
struct DeviceInfo {
  std::string osName;   // e.g. "Debian GNU/Linux 12 (bookworm)"
  std::string machine;  // e.g. "x86_64"
  std::string hostName;

  static DeviceInfo read();
};

}  // namespace prellix
