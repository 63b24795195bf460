#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

namespace prellix {

// The captions over a file list: a leading gap, "Name" taking the free width,
// then fixed-width captions that only show while the window is wide enough.
// Not clickable: the lists are never re-sorted by the panels.
class ColumnHeader : public Gtk::Box {
 public:
  struct Caption {
    std::string text;
    int width;
    bool alignRight = false;
  };
  // Where the cells' text starts (left-aligned) or ends (right-aligned)
  // inside their columns.
  static constexpr int kCellInset = 5;
  static constexpr int kNameInset = 4;

  ColumnHeader(int leadingGap, std::vector<Caption> wideCaptions);

  // Shows or hides the captions after "Name".
  void setWide(bool wide);
  bool wide() const { return wide_; }
  std::vector<std::string> shownCaptions() const;

 private:
  Gtk::Box gap_;
  Gtk::Label name_{"Name"};
  std::vector<std::unique_ptr<Gtk::Label>> captions_;
  bool wide_ = true;
};

}  // namespace prellix
