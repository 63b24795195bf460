#pragma once

#include <string>
#include <string_view>

namespace prellix {

// The one rule for names that come from elsewhere (a server's listing, a
// name the user typed) before they become part of a path, here or on another
// server. A server may list any name at all; one that is not a plain
// component would lead the joined path out of the folder the user chose.
class PathRules {
 public:
  // One plain path component: not empty, not "." or "..", and without "/",
  // "\" (a separator to Windows servers, and to the names shown here) or NUL
  // (which would cut the path short where C calls read it).
  static bool isPlainName(std::string_view name);

  // The name for a message: control characters shown as \xNN, so that a
  // hostile name cannot forge lines or terminal sequences.
  static std::string displayName(std::string_view name);

  // A path made of a folder the user chose and a name from elsewhere, when it
  // stays inside that folder: its last component is a plain name and none of
  // its components is "..". Otherwise fails with "Refused the <what> <path>:
  // it leads outside its folder".
  static const std::string& insideItsFolder(const std::string& path, std::string_view what);
};

}  // namespace prellix
