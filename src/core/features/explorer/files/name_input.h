#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the new-folder and rename dialogs make of the typed text.
namespace prellix::name_input {

// The text without surrounding blanks (spaces, tabs, line breaks).
std::string trimmed(std::string_view text);
// The new name to rename to: the trimmed text when it is not empty and
// neither the current name nor its shown form (displayText); otherwise
// nothing (nothing is sent).
std::optional<std::string> renameTo(std::string_view typed, std::string_view currentName);

}  // namespace prellix::name_input
