/*
 * Shows the server and folder tree as a flat list whose indentation is only painted. A new
 * explorer state reaches render, which does nothing, edits the rows whose expansion changed, or
 * compares a whole new row list with the old one. rows_ and keys_ run in parallel and are what
 * drawing and clicks read; the store gives the view its row count and may lag behind during a long
 * fill. Input only sends events to the explorer bloc, and the rows change when a new state
 * arrives. Hover and arrow animations are held by row key, so they survive rows shifting.
 */
#include "features/explorer/widgets/tree_widget.h"

#include <algorithm>
#include <iterator>

#include "app/sftp_prellix_app.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"
#include "models/display_text.h"

namespace prellix {

namespace {

// Slow at both ends: 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875. The two halves mirror
// each other, which lets a collapse use one minus the same curve.
double easeInOut(double t) {
  return t < 0.5 ? 2 * t * t : 1 - (-2 * t + 2) * (-2 * t + 2) / 2;
}

Gtk::Box& menuEntry(const char* iconName, const char* text) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName, Gtk::ICON_SIZE_MENU);
  image->set_pixel_size(16);
  box->pack_start(*image, false, false);
  box->pack_start(*Gtk::make_managed<Gtk::Label>(text), false, false);
  return *box;
}

}  // namespace

DirectoryTreeWidget::DirectoryTreeWidget(AppServices& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services) {
  set_name("directory-tree");
  get_style_context()->add_class("directory-tree");

  emptyIcon_.set_from_icon_name("network-server-symbolic", Gtk::ICON_SIZE_DIALOG);
  emptyIcon_.set_pixel_size(32);
  emptyLabel_.set_name("tree-empty-text");
  empty_.set_name("tree-empty");
  empty_.get_style_context()->add_class("tree-empty");
  empty_.set_valign(Gtk::ALIGN_CENTER);
  empty_.set_halign(Gtk::ALIGN_CENTER);
  empty_.pack_start(emptyIcon_, false, false);
  empty_.pack_start(emptyLabel_, false, false);

  store_ = Gtk::ListStore::create(columns_);
  column_.pack_start(renderer_, true);
  // The one renderer serves all rows, so its look and text are set here before it handles a row.
  column_.set_cell_data_func(
      renderer_,
      [this](Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& iter) { drawRow(cell, iter); });
  // Fixed height mode below works only with fixed-size columns, so the sizing is set before the
  // column joins the view.
  column_.set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  column_.set_expand(true);
  column_.set_fixed_width(40);
  view_.set_name("tree-view");
  view_.get_style_context()->add_class("directory-tree-view");
  view_.append_column(column_);
  view_.set_headers_visible(false);
  view_.set_fixed_height_mode(true);
  view_.set_enable_search(false);
  view_.set_show_expanders(false);
  view_.set_level_indentation(0);
  view_.get_selection()->set_mode(Gtk::SELECTION_NONE);
  view_.set_model(store_);
  setAccessibleName(view_, "Servers");
  view_.add_events(Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK |
                   Gdk::BUTTON_RELEASE_MASK);
  // Connected with false to run ahead of the view's own handlers, which a true result then keeps
  // from running.
  view_.signal_button_press_event().connect([this](GdkEventButton* event) { return onPress(event); }, false);
  view_.signal_button_release_event().connect([this](GdkEventButton* event) { return onRelease(event); },
                                              false);
  view_.signal_key_press_event().connect([this](GdkEventKey* event) { return onKey(event); }, false);
  view_.signal_motion_notify_event().connect([this](GdkEventMotion* event) {
    if (auto index = rowAt(event->x, event->y)) {
      setHovered(keys_[*index]);
    } else {
      setHovered(std::nullopt);
    }
    return false;
  });
  view_.signal_leave_notify_event().connect([this](GdkEventCrossing*) {
    setHovered(std::nullopt);
    return false;
  });
  // Enter on the focused row, or the row's activate action of assistive technology.
  view_.signal_row_activated().connect(
      [this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) { tapRow(std::size_t(path[0])); });
  longPress_ = Gtk::GestureLongPress::create(view_);
  longPress_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  longPress_->signal_pressed().connect([this](double x, double y) {
    int binX = 0, binY = 0;
    view_.convert_widget_to_bin_window_coords(int(x), int(y), binX, binY);
    const auto index = rowAt(binX, binY);
    // On a folder row longPressed_ stays false, so letting go after a long press still opens the
    // folder.
    if (!index || !rows_[*index].isServer) return;
    // The release that ends a long press is not a click.
    longPressed_ = true;
    longPress_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    popupMenu(*index, lastPress_.get(), false);
  });

  scroller_.set_name("tree-scroller");
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_shadow_type(Gtk::SHADOW_NONE);
  scroller_.add(view_);
  stack_.add(empty_, "empty");
  stack_.add(scroller_, "tree");
  stack_.set_vexpand(true);
  pack_start(stack_, true, true);

  reconnectItem_.add(menuEntry("view-refresh-symbolic", "Reconnect"));
  reconnectItem_.set_name("tree-reconnect");
  reconnectItem_.get_style_context()->add_class("tree-reconnect");
  setAccessibleName(reconnectItem_, "Reconnect");
  reconnectItem_.signal_activate().connect(
      [this] { services_.explorerBloc.add(ReconnectServerEvent{menuServerId_}); });
  disconnectItem_.add(menuEntry("network-offline-symbolic", "Disconnect"));
  disconnectItem_.set_name("tree-disconnect");
  disconnectItem_.get_style_context()->add_class("tree-disconnect");
  setAccessibleName(disconnectItem_, "Disconnect");
  disconnectItem_.signal_activate().connect(
      [this] { services_.explorerBloc.add(DisconnectServerEvent{menuServerId_}); });
  menu_.append(reconnectItem_);
  menu_.append(disconnectItem_);
  menu_.get_style_context()->add_class("prellix-menu");
  menu_.show_all();
  menu_.attach_to_widget(view_);

  // A stack switches only to a visible child, so everything is shown before the first render picks
  // one.
  show_all();
  render(services_.explorerBloc.state());
  explorerSubscription_ =
      services_.explorerBloc.listen([this](const ExplorerState& state) { render(state); });
  // A transfer that starts or ends while the menu is open changes what it offers.
  transferSubscription_ = services_.transferBloc.listen([this](const TransferState&) {
    if (menu_.get_visible()) updateMenu();
  });
}

DirectoryTreeWidget::~DirectoryTreeWidget() {
  // The listeners, the idle fill and the tick callback capture this and have to end before the
  // members go away.
  explorerSubscription_.disconnect();
  fillSlice_.disconnect();
  transferSubscription_.disconnect();
  if (tickId_) view_.remove_tick_callback(tickId_);
  menu_.detach();
}

bool DirectoryTreeWidget::showsEmpty() const {
  return stack_.get_visible_child_name() == "empty";
}

// drawnConnections_ is set together with drawnCache_ and drawnExpanded_, so testing it alone
// guards all three; the first call fails that test and draws in full.
void DirectoryTreeWidget::render(const ExplorerState& state) {
  // Rows come from the connections, the expansion marks and the listings
  // of the expanded folders only: a state that shares them with the last one
  // drawn changes no row, whatever else of the cache it changed.
  if (drawnConnections_ && drawnConnections_->sameAs(state.sharedConnections()) &&
      drawnExpanded_->sameAs(state.sharedExpandedNodes()) &&
      (drawnCache_->sameAs(state.sharedDirectoryCache()) || sameListings(state, usedListings_))) {
    // The newer cache is kept so that the next comparison can succeed on identity alone, without
    // going through the listings.
    drawnCache_ = state.sharedDirectoryCache();
    return;
  }
  const bool onlyExpansion =
      drawnConnections_ && drawnConnections_->sameAs(state.sharedConnections()) &&
      (drawnCache_->sameAs(state.sharedDirectoryCache()) || sameListings(state, usedListings_));
  // A false result can leave some changes already made, but rows_, keys_ and the store still
  // agree, so the full comparison below carries on from there. drawnExpanded_ is replaced only
  // afterwards because applyExpansion compares against it.
  if (onlyExpansion && applyExpansion(state)) {
    drawnCache_ = state.sharedDirectoryCache();
    drawnExpanded_ = state.sharedExpandedNodes();
    return;
  }
  drawnConnections_ = state.sharedConnections();
  drawnCache_ = state.sharedDirectoryCache();
  drawnExpanded_ = state.sharedExpandedNodes();
  usedListings_.clear();
  applyRows(treeRows(state, &usedListings_));
  stack_.set_visible_child(rows_.empty() ? "empty" : "tree");
}

void DirectoryTreeWidget::applyRows(std::vector<TreeRow> next) {
  // Only the stretch between the rows that stayed at the start and at the
  // end is rewritten: an expansion inserts its children, a collapse removes
  // them, and the row that turned is written in place.
  const std::size_t shorter = std::min(rows_.size(), next.size());
  std::size_t prefix = 0;
  while (prefix < shorter && rows_[prefix] == next[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && rows_[rows_.size() - 1 - suffix] == next[next.size() - 1 - suffix])
    ++suffix;
  // With [A, B] becoming [A expanded, x, y, B], the prefix is 0 and the suffix 1; the middle grows
  // from 1 row to 3, so A is rewritten and x and y are inserted.
  const std::size_t oldMiddle = rows_.size() - prefix - suffix;
  const std::size_t newMiddle = next.size() - prefix - suffix;
  const std::size_t common = std::min(oldMiddle, newMiddle);
  const std::int64_t now = g_get_monotonic_time();

  std::vector<std::string> nextKeys;
  nextKeys.reserve(next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    const bool kept = i < prefix || i >= next.size() - suffix;
    if (kept) {
      // For the tail the index shifts by the difference in length: with 2 old and 4 new rows,
      // index 3 takes old key 1. The unsigned arithmetic wraps on the way and comes out right. The
      // kept keys are moved out, so keys_ is not to be relied on until it is replaced.
      nextKeys.push_back(std::move(keys_[i < prefix ? i : i - next.size() + rows_.size()]));
    } else {
      // The suffix keeps a server row apart from a folder whose path is also "/".
      nextKeys.push_back(cacheKey(next[i].serverId, next[i].path) + (next[i].isServer ? "#server" : ""));
    }
  }

  // Same position, same folder, other expansion: its arrow turns. This reads rows_ and so comes
  // before the replacement.
  for (std::size_t i = 0; i < common; ++i) {
    const TreeRow& before = rows_[prefix + i];
    const TreeRow& after = next[prefix + i];
    if (before.serverId == after.serverId && before.path == after.path && before.expanded != after.expanded)
      startTurn(before, nextKeys[prefix + i], after.expanded, now);
  }
  if (newMiddle > common + kRefillAbove) {
    // Thousands of new rows go into a list the view does not watch yet,
    // which is much faster than the view following each insertion. Filling
    // it takes longer than a frame, so it is done a slice per turn of the
    // main loop and the view takes the list once it is full. Drawing and
    // clicks read rows_, which is whole at once, so the rows the view shows
    // meanwhile are right, only fewer.
    fillSlice_.disconnect();
    rows_ = std::move(next);
    keys_ = std::move(nextKeys);
    filling_ = Gtk::ListStore::create(columns_);
    filled_ = 0;
    fillSlice_ = Glib::signal_idle().connect([this] { return fillSome(); }, Glib::PRIORITY_DEFAULT_IDLE);
    if (!turns_.empty()) animate();
    return;
  }
  // The positions below are counted in the old rows_, so a fill still under way is completed with
  // them first.
  finishFill();
  auto iter = store_->children().begin();
  std::advance(iter, prefix);
  for (std::size_t i = 0; i < common; ++i, ++iter) {
    writeRow(iter, next[prefix + i]);
  }
  if (oldMiddle > newMiddle) {
    for (std::size_t i = newMiddle; i < oldMiddle; ++i) iter = store_->erase(iter);
  } else {
    for (std::size_t i = oldMiddle; i < newMiddle; ++i) {
      iter = store_->insert(iter);
      writeRow(iter, next[prefix + i]);
      ++iter;
    }
  }
  rows_ = std::move(next);
  keys_ = std::move(nextKeys);
  if (!turns_.empty()) animate();
}

// An expansion mark has no "#server" ending: "a:/" is looked up as "a:/#server", "a:/var" as it
// stands. Null means the row is not shown, as under a collapsed parent.
std::optional<std::size_t> DirectoryTreeWidget::rowOfKey(const std::string& key) const {
  // The key of a server's root names its server row.
  const bool root = key.size() >= 2 && key.compare(key.size() - 2, 2, ":/") == 0;
  const std::string rowKey = root ? key + "#server" : key;
  const auto found = std::find(keys_.begin(), keys_.end(), rowKey);
  if (found == keys_.end()) return std::nullopt;
  return std::size_t(found - keys_.begin());
}

// The start is set back by the part already done. A collapse beginning at 0.5 starts half a turn
// time ago, one from a fully open arrow starts now.
void DirectoryTreeWidget::startTurn(const TreeRow& row, const std::string& key, bool toExpanded,
                                    std::int64_t now) {
  // row still has to carry its old expansion state, because arrowTurn falls back on it when no
  // turn is running.
  const double from = arrowTurn(row, key, now);
  // A turn that is undone half way goes back from where it is.
  turns_[key] = {now - std::int64_t((toExpanded ? from : 1 - from) * kArrowTurnMs * 1000), toExpanded};
}

// True keeps the idle callback going. filled_ counts the rows already copied, so each call resumes
// where the last one stopped. The clock is read only after each 256th row, so a slice can run a
// little past its time.
bool DirectoryTreeWidget::fillSome() {
  if (!filling_) return false;
  if (filled_ < rows_.size()) {
    // About a third of a frame's time, then the frame's turn.
    const std::int64_t until = g_get_monotonic_time() + kFillSliceUs;
    while (filled_ < rows_.size()) {
      writeRow(filling_->append(), rows_[filled_++]);
      if (filled_ % 256 == 0 && g_get_monotonic_time() >= until) return true;
    }
    // Taking the list is a slice of its own.
    return true;
  }
  attachFilled();
  return false;
}

// Does the rest of a fill at once, for callers that need the store to match rows_ row by row; does
// nothing when none is running.
void DirectoryTreeWidget::finishFill() {
  if (!filling_) return;
  fillSlice_.disconnect();
  while (filled_ < rows_.size()) writeRow(filling_->append(), rows_[filled_++]);
  attachFilled();
}

void DirectoryTreeWidget::attachFilled() {
  // Read before the swap and put back after it, so that the new model keeps the place scrolled to.
  const double scrolled = scroller_.get_vadjustment()->get_value();
  store_ = std::move(filling_);
  filling_.reset();
  view_.set_model(store_);
  scroller_.get_vadjustment()->set_value(scrolled);
}

// Needs drawnExpanded_ and unchanged connections and listings. Returns false when too much changed
// for single edits, which leaves the job to applyRows.
bool DirectoryTreeWidget::applyExpansion(const ExplorerState& state) {
  finishFill();
  constexpr std::size_t kMaxChanges = 16;
  const auto& before = drawnExpanded_->get();
  const auto& after = state.expandedNodes();
  std::vector<std::string> closed, opened;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(closed));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(opened));
  if (closed.size() + opened.size() > kMaxChanges) return false;

  for (const auto& key : closed) {
    const auto index = rowOfKey(key);
    // Closing an outer folder already removed the rows inside it, so the marks of inner folders
    // find no row here.
    if (!index || !rows_[*index].expanded) continue;
    const int depth = rows_[*index].depth;
    // The rows inside follow directly and are deeper: with depths 1, 2, 3, 1 closing the first
    // removes the next two.
    std::size_t end = *index + 1;
    while (end < rows_.size() && rows_[end].depth > depth) ++end;
    startTurn(rows_[*index], keys_[*index], false, g_get_monotonic_time());
    rows_[*index].expanded = false;
    Gtk::TreeModel::iterator iter = store_->children()[*index];
    writeRow(iter, rows_[*index]);
    ++iter;
    for (std::size_t i = *index + 1; i < end; ++i) iter = store_->erase(iter);
    rows_.erase(rows_.begin() + std::ptrdiff_t(*index + 1), rows_.begin() + std::ptrdiff_t(end));
    keys_.erase(keys_.begin() + std::ptrdiff_t(*index + 1), keys_.begin() + std::ptrdiff_t(end));
  }
  for (const auto& key : opened) {
    const auto index = rowOfKey(key);
    // treeRowsBelow reads the new state, so an inner folder opened along with its parent is
    // already inserted and expanded.
    if (!index || rows_[*index].expanded) continue;
    // Refers into rows_, so it is not valid after the insertion below.
    const TreeRow& row = rows_[*index];
    // Adds the listings the new rows rest on. Those of closed folders stay noted until the next
    // full draw; a change to one merely brings that draw about.
    auto below = treeRowsBelow(state, row.serverId, row.path, row.depth + 1, &usedListings_);
    if (below.size() > kRefillAbove) return false;
    startTurn(rows_[*index], keys_[*index], true, g_get_monotonic_time());
    rows_[*index].expanded = true;
    Gtk::TreeModel::iterator iter = store_->children()[*index];
    writeRow(iter, rows_[*index]);
    ++iter;
    std::vector<std::string> belowKeys;
    belowKeys.reserve(below.size());
    for (const auto& child : below) {
      belowKeys.push_back(cacheKey(child.serverId, child.path));
      iter = store_->insert(iter);
      writeRow(iter, child);
      ++iter;
    }
    rows_.insert(rows_.begin() + std::ptrdiff_t(*index + 1), std::make_move_iterator(below.begin()),
                 std::make_move_iterator(below.end()));
    keys_.insert(keys_.begin() + std::ptrdiff_t(*index + 1), std::make_move_iterator(belowKeys.begin()),
                 std::make_move_iterator(belowKeys.end()));
  }
  if (!turns_.empty()) animate();
  return true;
}

// The store holds just the label; depth, expansion and kind are read from rows_ when drawing.
void DirectoryTreeWidget::writeRow(const Gtk::TreeModel::iterator& iter, const TreeRow& row) {
  (*iter)[columns_.label] = row.label;
  ++rowWrites_;
}

double DirectoryTreeWidget::arrowTurn(const TreeRow& row, const std::string& key, std::int64_t now) const {
  const auto turn = turns_.find(key);
  if (turn == turns_.end()) return row.expanded ? 1 : 0;
  // A quarter into a collapse t is 0.25, eased 0.125, and the arrow still stands at 0.875.
  const double t = std::clamp(double(now - turn->second.startUs) / (kArrowTurnMs * 1000.0), 0.0, 1.0);
  const double eased = easeInOut(t);
  return turn->second.toExpanded ? eased : 1 - eased;
}

void DirectoryTreeWidget::drawRow(Gtk::CellRenderer*, const Gtk::TreeModel::iterator& iter) {
  const std::size_t index = std::size_t(store_->get_path(iter)[0]);
  // During a long fill the view still shows the old store, which can have more rows than rows_.
  if (index >= rows_.size()) return;
  const TreeRow& row = rows_[index];
  const std::string& key = keys_[index];
  TreeRowRenderer::Look look;
  look.depth = row.depth;
  look.isServer = row.isServer;
  look.expanded = row.expanded;
  look.arrowTurn = arrowTurn(row, key, g_get_monotonic_time());
  if (auto level = hover_.find(key); level != hover_.end()) look.hover = level->second;
  renderer_.setLook(look);
  renderer_.property_text() = displayText(row.label);
}

std::optional<std::size_t> DirectoryTreeWidget::rowAt(double binX, double binY, int* cellX) const {
  Gtk::TreeModel::Path path;
  Gtk::TreeViewColumn* column = nullptr;
  int x = 0, y = 0;
  if (!view_.get_path_at_pos(int(binX), int(binY), path, column, x, y) || path.empty()) return std::nullopt;
  const auto index = std::size_t(path[0]);
  if (index >= rows_.size()) return std::nullopt;
  if (cellX) *cellX = x;
  return index;
}

// Returning true keeps the view's own press handling out, so focus and cursor are set here by
// hand.
bool DirectoryTreeWidget::onPress(GdkEventButton* event) {
  // Double clicks come as a second press too; the tree has no double-click action.
  if (event->type != GDK_BUTTON_PRESS) return true;
  // The event is valid only during this call, so a copy is kept for the long press menu, whose
  // signal brings coordinates alone.
  if (event->button == GDK_BUTTON_PRIMARY)
    lastPress_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  const auto index = rowAt(event->x, event->y);
  pressedRow_.reset();
  longPressed_ = false;
  if (!index) return true;
  view_.grab_focus();
  view_.set_cursor(Gtk::TreeModel::Path(std::to_string(*index)));
  if (event->button == GDK_BUTTON_PRIMARY) {
    Gdk::Rectangle cell;
    view_.get_cell_area(Gtk::TreeModel::Path(std::to_string(*index)), column_, cell);
    const int arrowX = cell.get_x() + TreeRowRenderer::arrowStart(rows_[*index].depth);
    // For a server row in a cell at 0 the arrow starts at 8, and x from 4 up to but not including
    // 26, where the icon begins, toggles. A press elsewhere on the row waits for the release.
    if (event->x >= arrowX - 4 && event->x < arrowX + TreeRowRenderer::kArrowSize + 2) {
      toggleRow(*index);
    } else {
      pressedRow_ = index;
    }
  } else if (event->button == GDK_BUTTON_SECONDARY && rows_[*index].isServer) {
    popupMenu(*index, reinterpret_cast<GdkEvent*>(event), true);
  }
  return true;
}

bool DirectoryTreeWidget::onRelease(GdkEventButton* event) {
  if (event->button != GDK_BUTTON_PRIMARY || !pressedRow_) return false;
  const auto pressed = *pressedRow_;
  pressedRow_.reset();
  if (!longPressed_ && rowAt(event->x, event->y) == pressed) tapRow(pressed);
  return true;
}

// False hands the key on to the view, so moving the cursor and activating a row stay its business.
bool DirectoryTreeWidget::onKey(GdkEventKey* event) {
  Gtk::TreeModel::Path path;
  Gtk::TreeViewColumn* column = nullptr;
  view_.get_cursor(path, column);
  if (path.empty() || std::size_t(path[0]) >= rows_.size()) return false;
  const auto index = std::size_t(path[0]);
  const bool shift = event->state & GDK_SHIFT_MASK;
  switch (event->keyval) {
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      if (!rows_[index].expanded) toggleRow(index);
      return true;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      if (rows_[index].expanded) toggleRow(index);
      return true;
    case GDK_KEY_Menu:
      if (rows_[index].isServer) openMenuAtRow(index);
      return true;
    case GDK_KEY_F10:
      if (!shift) return false;
      if (rows_[index].isServer) openMenuAtRow(index);
      return true;
    default:
      return false;
  }
}

void DirectoryTreeWidget::toggleRow(std::size_t index) {
  if (index >= rows_.size()) return;
  const TreeRow& row = rows_[index];
  if (row.expanded) {
    services_.explorerBloc.add(CollapseTreeNodeEvent{row.serverId, row.path});
  } else {
    services_.explorerBloc.add(ExpandTreeNodeEvent{row.serverId, row.path});
  }
}

void DirectoryTreeWidget::tapRow(std::size_t index) {
  if (index >= rows_.size()) return;
  // The events are all built before the first is sent, so rows_ changing in between cannot affect
  // them.
  for (auto& event :
       openInTabEvents(services_.explorerBloc.state(), rows_[index].serverId, rows_[index].path))
    services_.explorerBloc.add(std::move(event));
}

void DirectoryTreeWidget::openMenuAtRow(std::size_t index) {
  popupMenu(index, nullptr, false);
}

void DirectoryTreeWidget::popupMenu(std::size_t index, const GdkEvent* trigger, bool atPointer) {
  if (index >= rows_.size() || !rows_[index].isServer) return;
  menuServerId_ = rows_[index].serverId;
  updateMenu();
  if (atPointer) {
    menu_.popup_at_pointer(trigger);
    return;
  }
  Gdk::Rectangle cell;
  view_.get_background_area(Gtk::TreeModel::Path(std::to_string(index)), column_, cell);
  // There is no bin window until the view is realized, and so nothing to place the menu against.
  if (!view_.get_bin_window()) return;
  menu_.popup_at_rect(view_.get_bin_window(), cell, Gdk::GRAVITY_CENTER, Gdk::GRAVITY_NORTH_WEST, trigger);
}

void DirectoryTreeWidget::updateMenu() {
  // Reconnecting drops the session under running transfers; disconnecting is
  // always offered and refused with a message by the explorer.
  reconnectItem_.set_sensitive(!services_.transferBloc.state().hasUnfinishedTaskFor(menuServerId_));
}

void DirectoryTreeWidget::setHovered(std::optional<std::string> key) {
  if (key == hovered_) return;
  hovered_ = std::move(key);
  // emplace leaves an existing level alone, so a row entered again while fading out brightens from
  // where it is.
  if (hovered_) hover_.emplace(*hovered_, 0.0);
  animate();
}

void DirectoryTreeWidget::animate() {
  if (tickId_) return;
  lastTickUs_ = g_get_monotonic_time();
  tickId_ =
      view_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) { return onTick(clock); });
}

bool DirectoryTreeWidget::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const std::int64_t now = clock->get_frame_time();
  const double step = double(now - lastTickUs_) / (kHoverFadeMs * 1000.0);
  lastTickUs_ = now;
  for (auto level = hover_.begin(); level != hover_.end();) {
    const bool target = hovered_ && level->first == *hovered_;
    level->second = std::clamp(level->second + (target ? step : -step), 0.0, 1.0);
    if (!target && level->second <= 0) {
      level = hover_.erase(level);
    } else {
      ++level;
    }
  }
  for (auto turn = turns_.begin(); turn != turns_.end();) {
    // Once its time is over the entry can go: arrowTurn then gives the end position from the row's
    // expanded flag.
    if (now - turn->second.startUs >= kArrowTurnMs * 1000) {
      turn = turns_.erase(turn);
    } else {
      ++turn;
    }
  }
  view_.queue_draw();
  // The only level at rest is the hovered row's at 1; others are still on their way to 0 and
  // removal.
  const bool fading = std::any_of(hover_.begin(), hover_.end(), [this](const auto& level) {
    return level.second < 1 || !hovered_ || level.first != *hovered_;
  });
  if (fading || !turns_.empty()) return true;
  // Returning false removes the callback, so the id is cleared for animate to register a new one.
  tickId_ = 0;
  return false;
}

}  // namespace prellix
