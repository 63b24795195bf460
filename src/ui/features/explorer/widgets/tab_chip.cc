/*
 * Draws one tab as a button with a lock, a two-part title and a close button, and reports what the
 * user wants through two signals without acting on the tab itself. The constructor builds the
 * widgets once, and update() then copies the tab's state into them, touching them only if
 * something differs. Dragged entries resting on the chip start a timer that emits the same select
 * signal as a click. The flags set by update() also steer the input handlers: closable_ gates the
 * middle click and active_ the timer.
 */
#include "features/explorer/widgets/tab_chip.h"

#include <algorithm>

#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/widgets/entry_drag.h"
#include "features/explorer/widgets/tab_label.h"
#include "models/display_text.h"
#include "theme/app_colors.h"

namespace prellix {

namespace {

const char* accentClass(const TabModel& tab) {
  // A lock outranks the kind of tab, in the same order as tabAccent().
  if (tab.isLocked()) return "accent-locked";
  return tab.isLocal() ? "accent-local" : "accent-sftp";
}

}  // namespace

TabChip::TabChip(const TabModel& tab) : tabId_(tab.tabId()) {
  set_name("tab-chip");
  get_style_context()->add_class("tab-chip");
  set_visible_window(true);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK |
             Gdk::BUTTON_RELEASE_MASK);

  lock_.set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_MENU);
  lock_.set_pixel_size(12);
  lock_.set_name("tab-lock");
  lock_.get_style_context()->add_class("tab-lock");
  // Keeps the show_all() below from revealing the lock; update() shows it when the tab is locked.
  lock_.set_no_show_all(true);
  content_.pack_start(lock_, false, false);
  content_.pack_start(title_, true, true);
  select_.set_name("tab-select");
  select_.set_relief(Gtk::RELIEF_NONE);
  select_.set_focus_on_click(false);
  select_.get_style_context()->add_class("tab-select");
  select_.add(content_);
  select_.signal_clicked().connect([this] { selected_.emit(); });

  auto* closeIcon = Gtk::make_managed<Gtk::Image>();
  closeIcon->set_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
  closeIcon->set_pixel_size(12);
  close_.add(*closeIcon);
  close_.set_name("tab-close");
  close_.set_relief(Gtk::RELIEF_NONE);
  close_.set_focus_on_click(false);
  close_.get_style_context()->add_class("tab-close");
  close_.set_valign(Gtk::ALIGN_CENTER);
  close_.signal_clicked().connect([this] { closed_.emit(); });
  closeSpace_.set_size_request(8, -1);
  end_.add(close_, "close");
  end_.add(closeSpace_, "space");
  // Otherwise the stack would keep the close button's width even while it shows the 8 pixel space.
  end_.set_hhomogeneous(false);

  row_.pack_start(select_, true, true);
  row_.pack_start(end_, false, false);
  add(row_);
  show_all();

  // The middle button closes, as in every tabbed program; the chip's buttons
  // pass it on.
  signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button != GDK_BUTTON_MIDDLE) return false;
    if (closable_) closed_.emit();
    // The release is used up even when the tab may not be closed; other buttons go on to the usual
    // handling.
    return true;
  });
  acceptEntryDrags();
  update(tab, false);
}

TabChip::~TabChip() {
  // The timer belongs to the main loop and its callback holds this, so it must not outlive the
  // chip.
  spring_.disconnect();
}

void TabChip::acceptEntryDrags() {
  // No default handling: the chip never highlights as a drop place and
  // refuses a drop, it only listens to the pointer resting on it.
  drag_dest_set({Gtk::TargetEntry(kEntryDragTarget, Gtk::TARGET_SAME_APP)}, Gtk::DestDefaults(0),
                Gdk::ACTION_COPY);
  signal_drag_motion().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
    if (drag_dest_find_target(context) != kEntryDragTarget) return false;
    // No action tells the source that a drop is refused here. Returning true below still claims
    // the pointer, so that a leave signal follows and can stop the timer.
    context->drag_status(Gdk::DragAction(0), time);
    // Motion within the chip does not restart a running timer, so the delay counts from the first
    // motion and not from the last.
    if (!active_ && !spring_.connected()) {
      spring_ = Glib::signal_timeout().connect(
          [this] {
            // Asked again because the tab may have become active by other means during the delay.
            if (!active_) selected_.emit();
            return false;
          },
          kSpringDelayMs);
    }
    return true;
  });
  signal_drag_leave().connect([this](const Glib::RefPtr<Gdk::DragContext>&, guint) { spring_.disconnect(); });
  signal_drag_drop().connect([this](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
    spring_.disconnect();
    // Ends the drag as failed, and without asking the source to delete anything.
    context->drag_finish(false, false, time);
    return true;
  });
}

void TabChip::setClass(const char* name, bool on) {
  if (on) {
    get_style_context()->add_class(name);
  } else {
    get_style_context()->remove_class(name);
  }
}

void TabChip::update(const TabModel& tab, bool active) {
  const TabLabelParts parts = tabLabelParts(tab);
  const std::string text = displayText(parts.place + parts.folder);
  const bool closable = !tab.isLocal() && !tab.isLocked();
  const std::string accent = accentClass(tab);
  // The tab bar calls this for each chip on each new state, so an unchanged chip returns before
  // any widget or style work.
  if (!first_ && text == text_ && closable == closable_ && tab.isLocked() == locked_ && active == active_ &&
      accent == accent_)
    return;
  first_ = false;
  if (text != text_) {
    text_ = text;
    // The parts go in separately so that the title can cut them by different rules; the tooltip
    // and the accessible names carry the whole text.
    title_.setText(displayText(parts.place), displayText(parts.folder));
    set_tooltip_text(text);
    setAccessibleName(select_, text);
    setAccessibleName(close_, "Close " + text);
    close_.set_tooltip_text("Close tab");
  }
  closable_ = closable;
  end_.set_visible_child(closable ? "close" : "space");
  locked_ = tab.isLocked();
  lock_.set_visible(locked_);
  if (accent != accent_) {
    // Only one accent class may be set at a time. Before the first update accent_ is empty and
    // there is none to remove.
    if (!accent_.empty()) get_style_context()->remove_class(accent_);
    accent_ = accent;
    get_style_context()->add_class(accent_);
  }
  active_ = active;
  setClass("active", active);
  // Gives screen readers in words what the styling shows only by sight.
  if (auto accessible = select_.get_accessible()) accessible->set_description(active ? "Active tab" : "");
}

void TabChip::setMinWidth(int width) {
  if (width == minWidth_) return;
  minWidth_ = width;
  // GTK caches the size request, so the new minimum counts only after a resize is queued.
  queue_resize();
}

void TabChip::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::EventBox::get_preferred_width_vfunc(minimum, natural);
  // The content's own minimum is replaced, which lets the title be cut. With minWidth_ at 100, a
  // natural width of 40 becomes 100 and 300 becomes 210. std::clamp needs its bounds in order, so
  // minWidth_ must not exceed kMaxWidth.
  minimum = minWidth_;
  natural = std::clamp(natural, minWidth_, kMaxWidth);
}

}  // namespace prellix
