#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

namespace prellix {

// The remote list's bar, 36 px high: Back, Forward, Refresh, Home, New Folder and
// Bookmark icon buttons (named by their tooltips), the current path as plain
// monospace text in a rounded field, and, while the clipboard holds
// something, "Paste (n) ↑" for local paths or "Paste (n) →" for remote
// entries.
class RemotePathBar : public Gtk::Box {
 public:
  RemotePathBar();

  struct View {
    std::string path;
    bool canGoBack = false;
    bool canGoForward = false;
    // The paste button's label, or nothing to hide it.
    std::optional<std::string> pasteLabel;
  };
  void render(const View& view);

  Gtk::Button& back() { return back_; }
  Gtk::Button& forward() { return forward_; }
  Gtk::Button& refresh() { return refresh_; }
  Gtk::Button& home() { return home_; }
  Gtk::Button& newFolder() { return newFolder_; }
  Gtk::Button& bookmark() { return bookmark_; }
  Gtk::Button& paste() { return paste_; }
  std::string shownPath() const { return path_.get_text(); }

 private:
  Gtk::Button back_, forward_, refresh_, home_, newFolder_, bookmark_, paste_;
  Gtk::Box field_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label path_;
  Gtk::Label pasteText_;
};

}  // namespace prellix
