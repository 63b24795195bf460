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

// How many characters (not bytes) at the start of a shown name the rename
// dialog selects: a file's name without its extension ("report" of
// "report.pdf", "backup" of "backup.tar.gz"); a folder's name, or a name
// whose only dot leads it (".bashrc"), whole.
long stemLength(std::string_view shownName, bool isFolder);

}  // namespace prellix::name_input
