/*
 * Decodes one image file in the background and shows it in a stack of three pages: a spinner, an
 * error text and a canvas inside a scroller. The decoding ends in show() or, through the task
 * scope's handler, in showError(). From then on, keys, wheel and pinch only change fit_ and zoom_,
 * and draw() asks scale() and currentFrame() what to paint. For an animation, a chain of timeouts
 * steps the iterator and queues each redraw.
 */
#include "features/explorer/widgets/zoomable_image_view.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <stdexcept>

#include "async/errors.h"
#include "async/executor.h"

namespace prellix {

namespace {

// Zooming out divides by the same step, so one step in and one out cancel unless a bound cuts in.
// The bounds apply to chosen zooms, not to the fitted scale, which may be smaller.
constexpr double kZoomStep = 1.25;
constexpr double kMinScale = 0.02;
constexpr double kMaxScale = 32.0;

// The path is taken by value and copied into the job, so neither the coroutine nor the background
// work depends on the caller's string.
Task<GObjectPtr<GdkPixbufAnimation>> decodeImage(std::string path) {
  auto job = [path] {
    GErrorPtr error;
    GObjectPtr<GdkPixbufAnimation> animation(gdk_pixbuf_animation_new_from_file(path.c_str(), error.out()));
    if (!animation) throw std::runtime_error(error.get() ? error.text() : "Cannot decode this image");
    return animation;
  };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

}  // namespace

ZoomableImageView::ZoomableImageView(std::string path) {
  set_name("preview-image");
  get_style_context()->add_class("bg-background");
  spinner_.set_name("preview-image-loading");
  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.start();
  error_.set_name("preview-image-error");
  error_.set_line_wrap(true);
  error_.set_justify(Gtk::JUSTIFY_CENTER);
  error_.get_style_context()->add_class("fg-error");
  canvas_.set_name("preview-image-canvas");
  canvas_.set_can_focus(true);
  canvas_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK |
                     Gdk::KEY_PRESS_MASK);
  canvas_.signal_draw().connect(sigc::mem_fun(*this, &ZoomableImageView::draw));
  canvas_.signal_key_press_event().connect(sigc::mem_fun(*this, &ZoomableImageView::onKey), false);
  canvas_.signal_scroll_event().connect(sigc::mem_fun(*this, &ZoomableImageView::onScroll), false);
  scroller_.add(canvas_);
  // The fitted scale comes from the scroller's size, so a resize changes the picture; a chosen
  // zoom does not depend on it.
  scroller_.signal_size_allocate().connect([this](Gtk::Allocation&) {
    if (fit_) canvas_.queue_draw();
  });

  pinch_ = Gtk::GestureZoom::create(canvas_);
  pinch_->signal_begin().connect([this](GdkEventSequence*) { pinchStart_ = scale(); });
  // The delta counts from the start of the pinch, so it multiplies the scale saved there: from
  // 0.5, a delta of 2 gives 1.0. Multiplying the current zoom would compound every update.
  pinch_->signal_scale_changed().connect([this](double delta) {
    fit_ = false;
    zoom_ = std::clamp(pinchStart_ * delta, kMinScale, kMaxScale);
    resizeCanvas();
  });
  pan_ = Gtk::GestureDrag::create(canvas_);
  pan_->signal_drag_begin().connect([this](double, double) {
    canvas_.grab_focus();
    dragStartX_ = scroller_.get_hadjustment()->get_value();
    dragStartY_ = scroller_.get_vadjustment()->get_value();
  });
  pan_->signal_drag_update().connect([this](double dx, double dy) {
    scroller_.get_hadjustment()->set_value(dragStartX_ - dx);
    scroller_.get_vadjustment()->set_value(dragStartY_ - dy);
  });

  add(spinner_, "loading");
  add(error_, "error");
  add(scroller_, "image");
  // A stack switches only to a child that is itself visible, so the pages are shown before one is
  // picked.
  show_all_children();
  set_visible_child("loading");
  auto decoding = decodeImage(std::move(path));
  tasks_.spawn(std::move(decoding),
               [this](GObjectPtr<GdkPixbufAnimation> animation) { show(animation.release()); });
}

// The frame timeout holds a bare pointer to this widget, so it must not outlive it.
ZoomableImageView::~ZoomableImageView() {
  frameTimer_.disconnect();
}

// Takes over the caller's reference to the animation. A static image gets no iterator, and the
// null iter_ is what makes currentFrame() use the static picture.
void ZoomableImageView::show(GdkPixbufAnimation* animation) {
  animation_.reset(animation);
  if (!gdk_pixbuf_animation_is_static_image(animation)) {
    iterHolder_.reset(gdk_pixbuf_animation_get_iter(animation, nullptr));
    iter_ = iterHolder_.get();
    scheduleFrame();
  }
  spinner_.stop();
  set_visible_child("image");
  canvas_.grab_focus();
  resizeCanvas();
}

void ZoomableImageView::showError(const std::string& message) {
  spinner_.stop();
  error_.set_text(message);
  set_visible_child("error");
}

// Each frame has its own delay, so every timeout fires once and sets up the next. Returning false
// ends only the one that fired; frameTimer_ already holds its successor. Delays under 20 ms are
// raised to 20, so a delay of 0 cannot flood the main loop.
void ZoomableImageView::scheduleFrame() {
  const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter_);
  if (delay < 0) return;  // the last frame stays
  frameTimer_ = Glib::signal_timeout().connect(
      [this] {
        gdk_pixbuf_animation_iter_advance(iter_, nullptr);
        canvas_.queue_draw();
        scheduleFrame();
        return false;
      },
      std::max(delay, 20));
}

GdkPixbuf* ZoomableImageView::currentFrame() const {
  if (iter_) return gdk_pixbuf_animation_iter_get_pixbuf(iter_);
  return animation_ ? gdk_pixbuf_animation_get_static_image(animation_.get()) : nullptr;
}

double ZoomableImageView::scale() const {
  if (!animation_) return 1.0;
  if (!fit_) return zoom_;
  const int width = gdk_pixbuf_animation_get_width(animation_.get());
  const int height = gdk_pixbuf_animation_get_height(animation_.get());
  // The view counts as at least one pixel, so the scale stays above zero before the first layout.
  // A 2000 x 1000 image in an 800 x 600 view gives min(1, 0.4, 0.6) = 0.4.
  const int viewWidth = std::max(1, scroller_.get_allocated_width());
  const int viewHeight = std::max(1, scroller_.get_allocated_height());
  if (width <= 0 || height <= 0) return 1.0;
  // Only a larger image is made smaller; a small one blown up to the view
  // shows little but its pixels.
  return std::min({1.0, double(viewWidth) / width, double(viewHeight) / height});
}

void ZoomableImageView::zoomBy(double factor) {
  // The scale is read before fit_ is cleared, so zooming goes on from the fitted size: 0.4 becomes
  // 0.5. Afterwards scale() would return an old zoom_.
  zoom_ = std::clamp(scale() * factor, kMinScale, kMaxScale);
  fit_ = false;
  resizeCanvas();
}

void ZoomableImageView::fitToView() {
  fit_ = true;
  resizeCanvas();
}

void ZoomableImageView::resizeCanvas() {
  // Without a size request the canvas just fills the view; a request larger than the view is what
  // makes the scroller scroll.
  if (!animation_ || fit_) {
    canvas_.set_size_request(-1, -1);
  } else {
    canvas_.set_size_request(int(gdk_pixbuf_animation_get_width(animation_.get()) * zoom_),
                             int(gdk_pixbuf_animation_get_height(animation_.get()) * zoom_));
  }
  canvas_.queue_draw();
}

bool ZoomableImageView::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  GdkPixbuf* frame = currentFrame();
  if (!frame) return false;
  const double s = scale();
  const double width = gdk_pixbuf_get_width(frame) * s;
  const double height = gdk_pixbuf_get_height(frame) * s;
  // Centres a picture smaller than the canvas. The move comes before the scaling, so x and y stay
  // in canvas pixels.
  const double x = std::max(0.0, (canvas_.get_allocated_width() - width) / 2);
  const double y = std::max(0.0, (canvas_.get_allocated_height() - height) / 2);
  cr->translate(x, y);
  cr->scale(s, s);
  gdk_cairo_set_source_pixbuf(cr->cobj(), frame, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr->cobj()), s < 1.0 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cr->paint();
  return true;
}

bool ZoomableImageView::onKey(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoomBy(kZoomStep);
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      zoomBy(1 / kZoomStep);
      return true;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      fitToView();
      return true;
    default:
      return false;
  }
}

bool ZoomableImageView::onScroll(GdkEventScroll* event) {
  if (!(event->state & GDK_CONTROL_MASK) || !animation_) return false;
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP) dy = -1;
  if (event->direction == GDK_SCROLL_DOWN) dy = 1;
  if (event->direction == GDK_SCROLL_SMOOTH)
    gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), nullptr, &dy);
  // Only the sign counts: a smooth delta of 0.1 zooms a whole step. With Ctrl held even a zero
  // delta is consumed, so the view does not scroll.
  if (dy != 0) zoomBy(dy < 0 ? kZoomStep : 1 / kZoomStep);
  return true;
}

}  // namespace prellix
