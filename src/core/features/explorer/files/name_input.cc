#include "features/explorer/files/name_input.h"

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
  if (name.empty() || name == currentName) return std::nullopt;
  return name;
}

}  // namespace prellix::name_input
