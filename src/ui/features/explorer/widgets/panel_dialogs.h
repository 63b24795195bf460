#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "async/task.h"

// The small modal dialogs of the file panels: a yes/no confirmation and a
// one-field text prompt. Both close with no result on Cancel, on Escape and
// on a click outside them, and never run a nested main loop: the caller
// co_awaits the answer and acts only if it is still on screen.
namespace prellix::panel_dialogs {

struct Confirm {
  std::string title;
  std::string text;
  std::string confirmLabel;  // e.g. "Delete"
  std::string confirmClass;  // the style of the confirm button, e.g. "danger-action"
};
Task<bool> confirm(Gtk::Window& parent, Confirm what);

struct Prompt {
  std::string title;
  std::string initialText;
  std::string hint;
  std::string confirmLabel;
  std::string confirmClass;
  // How many characters of the initial text start selected; all when unset.
  std::optional<long> selected{};
};
// The field's text when confirmed (untrimmed), nothing otherwise.
Task<std::optional<std::string>> askText(Gtk::Window& parent, Prompt what);

// The new-folder dialog: the trimmed name when one was given and confirmed.
Task<std::optional<std::string>> askFolderName(Gtk::Window& parent, std::string confirmClass);
// The rename dialog, with the name's stem selected: the new name when it is
// one (trimmed, not blank, not the current name), else nothing.
Task<std::optional<std::string>> askNewName(Gtk::Window& parent, std::string currentName, bool isFolder,
                                            std::string confirmClass);

}  // namespace prellix::panel_dialogs
