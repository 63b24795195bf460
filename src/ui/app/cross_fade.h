#pragma once

#include <gtkmm.h>

namespace prellix {

// A still picture of a widget laid over it that fades out, so that a change
// underneath (the theme) blends in instead of jumping. Input passes through.
class CrossFade : public Gtk::DrawingArea {
 public:
  static constexpr int kDurationMs = 200;

  // Pictures `from` as it is drawn now, adds the picture to overlay (whose
  // main child contains from) and fades it out over durationMs; the picture
  // removes itself at the end. Answers null when from is not on screen.
  static CrossFade* start(Gtk::Overlay& overlay, Gtk::Widget& from, int durationMs = kDurationMs);

  // Between 1 (just started) and 0 (done).
  double opacityNow() const;
  // Ends the fade at once.
  void finish();

  struct Passkey {};
  CrossFade(Passkey, Gtk::Overlay& overlay, Cairo::RefPtr<Cairo::ImageSurface> picture, int durationMs);
  ~CrossFade() override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  Gtk::Overlay& overlay_;
  Cairo::RefPtr<Cairo::ImageSurface> picture_;
  gint64 startUs_;
  int durationMs_;
  bool done_ = false;
  sigc::connection removal_;
};

}  // namespace prellix
