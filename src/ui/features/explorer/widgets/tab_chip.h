#pragma once

#include <gtkmm.h>

#include <string>

#include "features/common/widgets/hover_tracker.h"
#include "features/explorer/widgets/tab_title.h"
#include "models/tab_model.h"

namespace prellix {

// One tab in the tab bar: a lock while the tab is locked, its label (the
// whole text also as the chip's tooltip), and a close button unless it is the
// local tab or locked. A click selects it, a
// middle click closes it when it may be closed. The active chip has the card
// background and the accent bar along its top.
//
// Spring-loaded: entries dragged from one of our lists that rest on the chip
// for kSpringDelayMs select its tab as a click does, so that the drag can go
// on to that tab's panel. Nothing is dropped on the chip itself, and drags of
// any other kind pass over it.
class TabChip : public Gtk::EventBox {
 public:
  static constexpr int kMaxWidth = 210;
  static constexpr int kSpringDelayMs = 600;

  explicit TabChip(const TabModel& tab);
  ~TabChip() override;

  // Redraws from the tab; nothing is touched when nothing changed.
  void update(const TabModel& tab, bool active);
  // The narrowest the chip gets: 100 in a window of at least 500, else 60.
  void setMinWidth(int width);

  const std::string& tabId() const { return tabId_; }
  bool closable() const { return closable_; }
  bool active() const { return active_; }
  bool hovered() const { return hover_.hovered(); }
  Gtk::Button& selectButton() { return select_; }
  Gtk::Button& closeButton() { return close_; }
  TabTitle& title() { return title_; }
  // The label's whole text, however much of it the chip shows.
  const std::string& text() const { return text_; }
  Gtk::Image& lockIcon() { return lock_; }

  sigc::signal<void()>& signalSelect() { return selected_; }
  sigc::signal<void()>& signalClose() { return closed_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  void setClass(const char* name, bool on);
  void acceptEntryDrags();

  std::string tabId_;
  std::string text_;
  std::string accent_;
  bool closable_ = false;
  bool locked_ = false;
  bool active_ = false;
  HoverTracker hover_{*this};
  bool first_ = true;
  int minWidth_ = 100;

  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Button select_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Image lock_;
  TabTitle title_;
  Gtk::Stack end_;
  Gtk::Button close_;
  Gtk::Box closeSpace_;
  sigc::signal<void()> selected_;
  sigc::signal<void()> closed_;
  sigc::connection spring_;
};

}  // namespace prellix
