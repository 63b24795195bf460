#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

namespace prellix {

// The local panel's bar: parent, refresh and new-folder buttons, the current
// folder beside a computer icon, "Copy (n)" while entries are selected,
// "Download (n) ↓" while the clipboard holds remote entries, and the
// bookmark button.
class LocalPanelBar : public Gtk::Box {
 public:
  LocalPanelBar();

  struct View {
    std::string path;
    std::size_t selected = 0;
    std::optional<std::string> downloadLabel;
  };
  void render(const View& view);

  Gtk::Button& parent() { return parent_; }
  Gtk::Button& refresh() { return refresh_; }
  Gtk::Button& newFolder() { return newFolder_; }
  Gtk::Button& copy() { return copy_; }
  Gtk::Button& download() { return download_; }
  Gtk::Button& bookmark() { return bookmark_; }
  std::string shownPath() const { return path_.get_text(); }
  std::string copyLabel() const { return copyText_.get_text(); }
  std::string downloadLabel() const { return downloadText_.get_text(); }

 private:
  Gtk::Button parent_, refresh_, newFolder_, copy_, download_, bookmark_;
  Gtk::Box location_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image computer_;
  Gtk::Label path_;
  Gtk::Label copyText_, downloadText_;
};

}  // namespace prellix
