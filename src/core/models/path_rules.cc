/*
 * Checks names and joined paths from elsewhere and makes names printable. insideItsFolder holds
 * the last component to isPlainName and uses displayName for its error text.
 */
#include "models/path_rules.h"

#include "async/errors.h"

namespace prellix {

bool PathRules::isPlainName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string PathRules::displayName(std::string_view name) {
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

const std::string& PathRules::insideItsFolder(const std::string& path, std::string_view what) {
  const std::string_view whole(path);
  bool safe = true;
  std::string_view::size_type start = 0;
  while (safe) {
    const auto slash = whole.find('/', start);
    const std::string_view part =
        whole.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (slash == std::string_view::npos) {
      safe = isPlainName(part);
      break;
    }
    // Earlier components may be empty or ".": "/srv//a" passes, "/srv/../a" fails here, and
    // "/srv/" fails above because its last component is empty.
    safe = part != "..";
    start = slash + 1;
  }
  if (!safe) {
    throw GeneralError("Refused the " + std::string(what) + " " + displayName(path) +
                       ": it leads outside its folder");
  }
  // This is the caller's own string, so the reference lasts only as long as the argument.
  return path;
}

}  // namespace prellix
