#pragma once

#include <gtkmm.h>

#include <string>

namespace prellix {

// A tab's label on one line, in two parts: the place and the folder. When the
// chip is too narrow for both, the place is cut with an ellipsis first, so
// that the folder's name, which tells two tabs of one server apart, stays
// whole as long as it fits; only a folder name wider than the chip is cut
// itself (in the middle, keeping its start and its end).
class TabTitle : public Gtk::Box {
 public:
  TabTitle();

  void setText(const std::string& place, const std::string& folder);
  // The whole text, place and folder.
  std::string text() const;
  Gtk::Label& place() { return place_; }
  Gtk::Label& folder() { return folder_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  Gtk::Label place_;
  Gtk::Label folder_;
};

}  // namespace prellix
