#pragma once

#include <gtkmm.h>

#include <deque>
#include <string>
#include <vector>

namespace prellix {

// The colour a notice is shown on. Each maps to one palette colour.
enum class NoticeTone {
  standard,  // the theme's snack bar colours
  list,      // AppColors.snackbarBackground, for the file lists
  error,     // the dark red of explorer errors
  danger,    // error red
  warning,   // warning orange
  success,   // success green
  accent,    // the accent colour
};

// Short floating messages at the bottom of a window, one at a time. Later
// notices wait until the one on screen has gone, so none is lost. Put it in a
// Gtk::Overlay with addTo() so that it floats above the content without
// taking pointer input away from it.
class SnackBarHost : public Gtk::Revealer {
 public:
  static constexpr int kDefaultDurationMs = 4000;

  SnackBarHost();
  ~SnackBarHost() override;
  SnackBarHost(const SnackBarHost&) = delete;
  SnackBarHost& operator=(const SnackBarHost&) = delete;

  void addTo(Gtk::Overlay& overlay);
  void show(const std::string& text, NoticeTone tone = NoticeTone::standard,
            int durationMs = kDefaultDurationMs);

  // What is on screen now ("" when nothing), and every notice asked for so
  // far, in order (those still waiting included).
  std::string currentText() const { return showing_ ? std::string(label_.get_text()) : std::string(); }
  NoticeTone currentTone() const { return currentTone_; }
  const std::vector<std::string>& history() const { return history_; }

 private:
  struct Pending {
    std::string text;
    NoticeTone tone;
    int durationMs;
  };
  void showNext();
  void dismiss();

  Gtk::Box frame_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label label_;
  std::deque<Pending> queue_;
  std::vector<std::string> history_;
  NoticeTone currentTone_ = NoticeTone::standard;
  bool showing_ = false;
  sigc::connection timer_;
};

}  // namespace prellix
