#pragma once

#include <gtkmm.h>

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "async/task.h"

namespace prellix {

// The desktop's own file chooser (a portal where there is one). Never waits:
// done is called from the main loop with the chosen path, or with nothing
// when the user cancels. The awaited forms complete the same way, so a
// screen can wait for the answer without a nested main loop.
class FileChooser {
 public:
  using Done = std::function<void(std::optional<std::string> path)>;

  // An existing file; patterns such as "*.json" narrow the choice when given.
  void pickFile(Gtk::Window* parent, const Glib::ustring& title, const std::vector<std::string>& patterns,
                Done done);
  // A path to write to, starting from suggestedName; the chooser asks before
  // replacing an existing file.
  void saveFile(Gtk::Window* parent, const Glib::ustring& title, const std::string& suggestedName,
                const std::vector<std::string>& patterns, Done done);

  Task<std::optional<std::string>> pickedFile(Gtk::Window* parent, Glib::ustring title,
                                              std::vector<std::string> patterns);
  Task<std::optional<std::string>> savePath(Gtk::Window* parent, Glib::ustring title,
                                            std::string suggestedName, std::vector<std::string> patterns);

 private:
  void run(Glib::RefPtr<Gtk::FileChooserNative> dialog, Done done);

  // Choosers on screen; each is dropped once it has answered.
  std::list<Glib::RefPtr<Gtk::FileChooserNative>> open_;
};

// The registered chooser plug-in, or, when its registration failed, one of
// our own that lives as long as the program.
FileChooser& desktopFileChooser();

}  // namespace prellix
