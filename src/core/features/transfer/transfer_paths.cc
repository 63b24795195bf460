/*
 * Joins, splits and compares transfer paths as plain text, without asking the disk or a server.
 * Comparison goes through normalizeRemote, which takes a path apart with components and rebuilds
 * it, so that different spellings of a path meet in one form before isSameOrInside looks at them.
 */
#include "features/transfer/transfer_paths.h"

#include <filesystem>
#include <vector>

namespace prellix {

namespace {

std::vector<std::string> components(const std::string& path, const std::string& separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (separators.find(c) != std::string::npos) {
      parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(std::move(part));
  return parts;
}

}  // namespace

std::string TransferPaths::joinRemote(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string TransferPaths::joinLocal(const std::string& folder, const std::string& relative) {
  return (std::filesystem::path(folder) / relative).string();
}

std::string TransferPaths::parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TransferPaths::normalizeRemote(const std::string& path) {
  std::string normal = path.empty() || path.front() != '/' ? "" : "/";
  // Leading, doubled and trailing slashes come out of components as empty parts: "/a//./b/" splits
  // into "", "a", "", ".", "b" and "", and is rebuilt as "/a/b".
  for (const auto& part : components(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (!normal.empty() && normal.back() != '/') normal += '/';
    normal += part;
  }
  return normal.empty() ? "." : normal;
}

bool TransferPaths::isSameOrInside(const std::string& inner, const std::string& folder) {
  const std::string a = normalizeRemote(inner);
  const std::string b = normalizeRemote(folder);
  if (a == b) return true;
  // The added slash keeps "/srv/database" from counting as inside "/srv/data".
  const std::string prefix = b == "/" ? b : b + "/";
  return a.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace prellix
