/*
 * Recycles a pool of row widgets over a long list. Count changes, scrolling and size changes lead
 * to layoutRows(), which works out the visible range from the scroll offset, makes missing
 * widgets, sizes the two spacers and binds the slots whose index changed. Slot n shows index
 * first_ + n; pool_ and bound_ grow together and do not shrink, and surplus widgets are hidden.
 */
#include "features/common/widgets/virtual_row_list.h"

#include <algorithm>
#include <cmath>

namespace prellix {

VirtualRowList::VirtualRowList(int rowHeight, Factory factory, Bind bind)
    : rowHeight_(rowHeight), factory_(std::move(factory)), bind_(std::move(bind)) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_shadow_type(Gtk::SHADOW_NONE);
  top_.set_size_request(-1, 0);
  bottom_.set_size_request(-1, 0);
  column_.pack_start(top_, false, false);
  column_.pack_start(rows_, false, false);
  column_.pack_start(bottom_, false, false);
  add(column_);
  show_all();
  get_vadjustment()->signal_value_changed().connect([this] { layoutRows(false); });
  // The page size changes while the list is being sized: rows follow after.
  get_vadjustment()->signal_changed().connect([this] { scheduleLayout(); });
}

VirtualRowList::~VirtualRowList() {
  pending_.disconnect();
}

void VirtualRowList::scheduleLayout() {
  // Several size changes before the idle call runs share one layout.
  if (pending_.connected()) return;
  pending_ = Glib::signal_idle().connect(
      [this] {
        layoutRows(false);
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void VirtualRowList::setCount(std::size_t count) {
  count_ = count;
  layoutRows(true);
}

void VirtualRowList::grow(std::size_t count) {
  // A smaller count is ignored here; shrinking takes setCount().
  count_ = std::max(count, count_);
  layoutRows(false);
}

void VirtualRowList::refresh(std::size_t index) {
  if (index < first_ || index >= first_ + shown_) return;
  bindSlot(index - first_);
}

void VirtualRowList::refreshAll() {
  for (std::size_t slot = 0; slot < shown_; ++slot) bindSlot(slot);
}

Gtk::Widget* VirtualRowList::rowFor(std::size_t index) const {
  if (index < first_ || index >= first_ + shown_) return nullptr;
  return pool_[index - first_].get();
}

void VirtualRowList::scrollToIndex(std::size_t index) {
  get_vadjustment()->set_value(double(index) * rowHeight_);
}

void VirtualRowList::bindSlot(std::size_t slot) {
  bind_(*pool_[slot], first_ + slot);
  bound_[slot] = first_ + slot;
  ++binds_;
}

void VirtualRowList::layoutRows(bool rebindAll) {
  const double offset = get_vadjustment()->get_value();
  const int viewport = std::max(get_allocated_height(), rowHeight_);
  // Two extra rows cover the partly visible ones at both ends: a 400 px viewport with 30 px rows
  // gives 13 + 2 = 15, and at offset 29 rows 0 to 14 are in view.
  const std::size_t wanted = std::size_t(viewport / rowHeight_) + 2;
  // Clamped to the last row, as the offset may still belong to a longer list; an empty list gives
  // first 0 and shown 0.
  const std::size_t first =
      std::min(std::size_t(std::max(0.0, offset) / rowHeight_), count_ > 0 ? count_ - 1 : std::size_t(0));
  const std::size_t shown = std::min(wanted, count_ - std::min(first, count_));

  while (pool_.size() < shown) {
    pool_.push_back(factory_());
    pool_.back()->set_size_request(-1, rowHeight_);
    rows_.pack_start(*pool_.back(), false, false);
    bound_.emplace_back();
  }
  for (std::size_t slot = 0; slot < pool_.size(); ++slot) pool_[slot]->set_visible(slot < shown);

  const bool moved = first != first_;
  first_ = first;
  shown_ = shown;
  // The spacers keep the rows where the full list would have them.
  top_.set_size_request(-1, int(first * rowHeight_));
  // For 100 rows of 30 px with first 10 and shown 15, the spacers take 300 and 2250 px, which
  // makes 3000 with the rows.
  bottom_.set_size_request(-1, int((count_ - first - shown) * rowHeight_));
  for (std::size_t slot = 0; slot < shown; ++slot) {
    if (rebindAll || moved || bound_[slot] != first + slot) bindSlot(slot);
  }
}

}  // namespace prellix
