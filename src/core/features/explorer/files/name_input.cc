#include "features/explorer/files/name_input.h"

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

}  // namespace prellix::name_input
