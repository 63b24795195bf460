#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

namespace prellix {

// A dimmed layer over the whole window while a long operation runs. It takes
// every pointer event, so nothing under it can be clicked, and shows a
// spinner with the operation's message in a rounded box in its centre.
class ProcessingOverlay : public Gtk::EventBox {
 public:
  ProcessingOverlay();

  void render(bool processing, const std::optional<std::string>& message);
  std::string messageText() const { return message_.get_visible() ? std::string(message_.get_text()) : ""; }

 private:
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Spinner spinner_;
  Gtk::Label message_;
};

}  // namespace prellix
