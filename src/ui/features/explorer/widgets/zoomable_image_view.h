#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "async/errors.h"
#include "async/glib_handles.h"
#include "async/task_scope.h"

namespace prellix {

// A local image file, decoded off the UI thread (a spinner meanwhile), fitted to the view at start when
// it is larger than the view, else shown at 100 %. Zoom with Ctrl+wheel, a pinch, or the +, - and 0 keys
// (0 fits again); drag to pan. Animated images play.
// A file that cannot be decoded shows the decoder's message.
class ZoomableImageView : public Gtk::Stack {
 public:
  explicit ZoomableImageView(std::string path);
  ~ZoomableImageView() override;
  ZoomableImageView(const ZoomableImageView&) = delete;
  ZoomableImageView& operator=(const ZoomableImageView&) = delete;

  bool loaded() const { return static_cast<bool>(animation_); }
  std::string decodeError() const { return error_.get_text(); }
  bool animated() const { return iter_ != nullptr; }
  // Drawn size against the image's own: 1.0 is one image pixel per logical pixel. Fitted, at most 1.0.
  double scale() const;
  bool fitted() const { return fit_; }
  void zoomBy(double factor);
  void fitToView();

 private:
  void show(GdkPixbufAnimation* animation);
  void showError(const std::string& message);
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
  bool onKey(GdkEventKey* event);
  bool onScroll(GdkEventScroll* event);
  void scheduleFrame();
  GdkPixbuf* currentFrame() const;
  void resizeCanvas();

  // The decoding; a file that cannot be decoded shows why.
  TaskScope tasks_{"the image view", [this](std::exception_ptr error) { showError(errorText(error)); }};
  Gtk::Spinner spinner_;
  Gtk::Label error_;
  Gtk::ScrolledWindow scroller_;
  Gtk::DrawingArea canvas_;
  GObjectPtr<GdkPixbufAnimation> animation_;
  GObjectPtr<GdkPixbufAnimationIter> iterHolder_;
  GdkPixbufAnimationIter* iter_ = nullptr;
  bool fit_ = true;
  double zoom_ = 1.0;
  double pinchStart_ = 1.0;
  double dragStartX_ = 0, dragStartY_ = 0;
  Glib::RefPtr<Gtk::GestureZoom> pinch_;
  Glib::RefPtr<Gtk::GestureDrag> pan_;
  sigc::connection frameTimer_;
};

}  // namespace prellix
