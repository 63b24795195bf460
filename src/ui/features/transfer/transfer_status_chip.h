#pragma once

#include <gtkmm.h>

#include <string>

namespace prellix {

// A small rounded label in one of the transfer colours: the text in the
// colour on a faint fill of it with a thin border of it. tone is the name of
// the colour's style class ("waiting", "running", "paused", "success",
// "failed", "waiting-count").
class TransferStatusChip : public Gtk::Label {
 public:
  TransferStatusChip();
  void setLook(const std::string& text, const std::string& tone);

 private:
  std::string tone_;
};

}  // namespace prellix
