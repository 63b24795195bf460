#pragma once

#include <string>

namespace prellix {

// Path rules of the transfer executors. Remote paths are POSIX paths; local
// paths are this machine's. Names from a server pass PathRules before they
// are joined here.
class TransferPaths {
 public:
  // folder + "/" + name, with a single "/" between them.
  static std::string joinRemote(const std::string& folder, const std::string& name);
  // A path below a local folder.
  static std::string joinLocal(const std::string& folder, const std::string& relative);
  // The folder a local path lies in: empty for a bare name, "/" at the root.
  static std::string parentOf(const std::string& path);

  // The path with repeated slashes collapsed, "." components dropped and no
  // trailing slash ("/" stays "/"). ".." is kept: it cannot be resolved
  // without asking the server about links.
  static std::string normalizeRemote(const std::string& path);
  // Whether inner is folder itself or lies below it, compared after normalizeRemote.
  static bool isSameOrInside(const std::string& inner, const std::string& folder);
};

}  // namespace prellix
