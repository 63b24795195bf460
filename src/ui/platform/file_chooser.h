#pragma once

#include <gtkmm.h>

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace prellix {

// The desktop's own file chooser (a portal where there is one). Never waits:
// done is called from the main loop with the chosen path, or with nothing
// when the user cancels.
class FileChooser {
 public:
  using Done = std::function<void(std::optional<std::string> path)>;

  // An existing file; patterns such as "*.json" narrow the choice when given.
  void pickFile(Gtk::Window* parent, const Glib::ustring& title, const std::vector<std::string>& patterns,
                Done done);
  // A path to write to, starting from suggestedName; the chooser asks before
  // replacing an existing file.
  void saveFile(Gtk::Window* parent, const Glib::ustring& title, const std::string& suggestedName, Done done);

 private:
  void run(Glib::RefPtr<Gtk::FileChooserNative> dialog, Done done);

  // Choosers on screen; each is dropped once it has answered.
  std::list<Glib::RefPtr<Gtk::FileChooserNative>> open_;
};

}  // namespace prellix
