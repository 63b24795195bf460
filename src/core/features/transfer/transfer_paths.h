#pragma once

#include <string>

namespace prellix {

// Path rules of the transfer executors. Remote paths are POSIX paths; local
// paths are this machine's.
class TransferPaths {
 public:
  // folder + "/" + name, with a single "/" between them.
  static std::string joinRemote(const std::string& folder, const std::string& name);
  // A path below a local folder.
  static std::string joinLocal(const std::string& folder, const std::string& relative);
  // The folder a local path lies in: empty for a bare name, "/" at the root.
  static std::string parentOf(const std::string& path);

  // Whether a name taken from a listing is one plain path component: not
  // empty, not "." or "..", without "/" or "\".
  static bool isPlainName(const std::string& name);
  // The name for a message: control characters shown as \xNN, so that a
  // hostile name cannot forge lines or terminal sequences.
  static std::string displayName(const std::string& name);

  // The local path a download may write to. Refuses a path whose last
  // component is empty, "." or "..", or holds a backslash, and a path with a
  // ".." component anywhere: the explorer joins the chosen folder with the
  // remote entry's name, and a name such as "../x" would otherwise lead out
  // of that folder.
  static std::string resolveSafeLocalPath(const std::string& localPath);

  // The path with repeated slashes collapsed, "." components dropped and no
  // trailing slash ("/" stays "/"). ".." is kept: it cannot be resolved
  // without asking the server about links.
  static std::string normalizeRemote(const std::string& path);
  // Whether inner is folder itself or lies below it, compared after normalizeRemote.
  static bool isSameOrInside(const std::string& inner, const std::string& folder);
};

}  // namespace prellix
