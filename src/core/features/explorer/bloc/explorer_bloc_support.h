#pragma once

#include <string>
#include <string_view>

// Small pieces shared by the explorer handlers' source files.
namespace prellix::explorer_support {

// The last piece of a path split at "/"; a trailing "/" is dropped first, so
// "/srv/site/" names "site".
inline std::string entryName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Destination folder + "/" + name, always adding the slash: "/" gives "//name",
// which servers and the local disk read as "/name".
inline std::string joinedPath(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}

// The path with "//" runs collapsed and trailing slashes dropped, for
// comparing folders given in different spellings ("/srv//a/" and "/srv/a").
inline std::string comparablePath(std::string_view path) {
  std::string result;
  for (char c : path) {
    if (c == '/' && !result.empty() && result.back() == '/') continue;
    result += c;
  }
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

// Whether inner is folder itself or lies below it (both compared as above).
inline bool isSameOrBelow(std::string_view inner, std::string_view folder) {
  std::string a = comparablePath(inner);
  std::string b = comparablePath(folder);
  if (a == b) return true;
  if (b != "/") b += '/';
  return a.starts_with(b);
}

}  // namespace prellix::explorer_support
