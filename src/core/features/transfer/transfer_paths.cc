#include "features/transfer/transfer_paths.h"

#include <filesystem>
#include <vector>

#include "async/errors.h"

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

bool TransferPaths::isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

std::string TransferPaths::displayName(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string TransferPaths::resolveSafeLocalPath(const std::string& localPath) {
  const auto parts = components(localPath, "/");
  const std::string& last = parts.back();
  bool safe = !last.empty() && last != "." && last.find('\\') == std::string::npos;
  for (const auto& part : parts) safe = safe && part != "..";
  if (!safe)
    throw GeneralError("Refused the local target path " + localPath + ": it leads outside its folder");
  return localPath;
}

std::string TransferPaths::normalizeRemote(const std::string& path) {
  std::string normal = path.empty() || path.front() != '/' ? "" : "/";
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
  const std::string prefix = b == "/" ? b : b + "/";
  return a.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace prellix
