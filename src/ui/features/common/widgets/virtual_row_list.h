#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace prellix {

// A scrolling list of rows of one fixed height that makes widgets only for
// the rows on screen (plus one) and binds them to whatever index they show
// as the list scrolls. Spacers above and below stand in for the rows off
// screen, so the scroll bar reflects the whole list.
class VirtualRowList : public Gtk::ScrolledWindow {
 public:
  using Factory = std::function<std::unique_ptr<Gtk::Widget>()>;
  using Bind = std::function<void(Gtk::Widget& row, std::size_t index)>;

  VirtualRowList(int rowHeight, Factory factory, Bind bind);
  ~VirtualRowList() override;

  std::size_t count() const { return count_; }
  // A new number of rows: every row on screen is bound again.
  void setCount(std::size_t count);
  // More rows after the last, the others as they were: only rows that come
  // into view are bound.
  void grow(std::size_t count);
  // Binds again the row showing index, if one does.
  void refresh(std::size_t index);
  void refreshAll();
  // The row widget showing index, or null when it is off screen.
  Gtk::Widget* rowFor(std::size_t index) const;
  // The first index shown and one past the last.
  std::pair<std::size_t, std::size_t> shownRange() const { return {first_, first_ + shown_}; }
  // How many times a row was bound since the start.
  std::uint64_t binds() const { return binds_; }
  void scrollToIndex(std::size_t index);

 private:
  void layoutRows(bool rebindAll);
  void scheduleLayout();
  void bindSlot(std::size_t slot);

  int rowHeight_;
  Factory factory_;
  Bind bind_;
  std::size_t count_ = 0;
  std::size_t first_ = 0;
  std::size_t shown_ = 0;
  std::uint64_t binds_ = 0;
  std::vector<std::unique_ptr<Gtk::Widget>> pool_;
  std::vector<std::optional<std::size_t>> bound_;

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box top_;
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box bottom_;
  sigc::connection pending_;
};

}  // namespace prellix
