/*
 * Shows queued notices one after another in a sliding revealer. show() queues a text, showNext()
 * puts the front one on screen and starts its timer, and dismiss() begins the slide-out; when that
 * ends, the child-revealed handler hides the widget and calls showNext() again. showing_ covers
 * the time from display to dismissal, while child-revealed stays true through the slide-out, so
 * both must be false before the next notice starts.
 */
#include "features/common/widgets/snack_bar_host.h"

#include "models/display_text.h"

namespace prellix {

namespace {
constexpr int kSlideMs = 150;

const char* toneClass(NoticeTone tone) {
  switch (tone) {
    case NoticeTone::standard:
      return "notice-standard";
    case NoticeTone::list:
      return "notice-list";
    case NoticeTone::error:
      return "notice-error";
    case NoticeTone::danger:
      return "notice-danger";
    case NoticeTone::warning:
      return "notice-warning";
    case NoticeTone::success:
      return "notice-success";
  }
  return "notice-standard";
}
}  // namespace

SnackBarHost::SnackBarHost() {
  set_name("snack-bar");
  set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  set_transition_duration(kSlideMs);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_END);
  set_margin_bottom(16);
  set_margin_start(16);
  set_margin_end(16);

  frame_.get_style_context()->add_class("notice");
  label_.set_line_wrap(true);
  label_.set_max_width_chars(70);
  label_.set_xalign(0);
  label_.set_name("snack-bar-text");
  frame_.pack_start(label_, true, true);
  add(frame_);
  frame_.show_all();
  set_reveal_child(false);
  // Hidden while empty, so that assistive technology does not read a stale text.
  set_no_show_all(true);
  hide();
  // Also fires when the slide-in completes; showing_ is then true and nothing happens.
  property_child_revealed().signal_changed().connect([this] {
    if (!get_child_revealed() && !showing_) {
      hide();
      showNext();
    }
  });
}

SnackBarHost::~SnackBarHost() {
  // The timeout captures this and would otherwise fire on a destroyed host.
  timer_.disconnect();
}

void SnackBarHost::addTo(Gtk::Overlay& overlay) {
  overlay.add_overlay(*this);
  overlay.set_overlay_pass_through(*this, true);
}

void SnackBarHost::show(const std::string& text, NoticeTone tone, int durationMs) {
  queue_.push_back({text, tone, durationMs});
  history_.push_back(text);
  if (!showing_ && !get_child_revealed()) showNext();
}

void SnackBarHost::showNext() {
  if (showing_ || queue_.empty()) return;
  Pending next = std::move(queue_.front());
  queue_.pop_front();
  auto style = frame_.get_style_context();
  // currentTone_ still holds the previous notice's tone here, so its class is removed before the
  // new one is added.
  style->remove_class(toneClass(currentTone_));
  currentTone_ = next.tone;
  style->add_class(toneClass(currentTone_));
  label_.set_text(displayText(next.text));
  showing_ = true;
  // Qualified because show(text, ...) hides the base class's show().
  Gtk::Revealer::show();
  set_reveal_child(true);
  timer_ = Glib::signal_timeout().connect(
      [this] {
        dismiss();
        // Ends this timer only; dismiss() may already have started the one for the next notice.
        return false;
      },
      next.durationMs);
}

void SnackBarHost::dismiss() {
  showing_ = false;
  set_reveal_child(false);
  // Already fully hidden (dismissed before the first frame of its slide-in):
  // no change will be signalled, so move on here.
  if (!get_child_revealed()) {
    hide();
    showNext();
  }
}

}  // namespace prellix
