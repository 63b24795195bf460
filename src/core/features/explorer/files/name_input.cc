#include "features/explorer/files/name_input.h"

#include <glib.h>

#include <array>

#include "models/display_text.h"

namespace prellix::name_input {

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> renameTo(std::string_view typed, std::string_view currentName) {
  std::string name = trimmed(typed);
  // The dialog starts from the shown form of the name; sent back unchanged it
  // would rename a name that is not UTF-8 to its U+FFFD stand-in.
  if (name.empty() || name == currentName || name == displayText(currentName)) return std::nullopt;
  return name;
}

long stemLength(std::string_view shownName, bool isFolder) {
  const auto characters = [](std::string_view text) {
    return g_utf8_strlen(text.data(), gssize(text.size()));
  };
  if (isFolder) return characters(shownName);
  // A compressed tar's extension is both parts: renaming keeps it an archive.
  constexpr std::array kDoubleExtensions{".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"};
  for (std::string_view extension : kDoubleExtensions) {
    if (shownName.size() > extension.size() && shownName.ends_with(extension))
      return characters(shownName.substr(0, shownName.size() - extension.size()));
  }
  const auto dot = shownName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return characters(shownName);
  return characters(shownName.substr(0, dot));
}

}  // namespace prellix::name_input
