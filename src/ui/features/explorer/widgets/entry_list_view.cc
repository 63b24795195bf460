#include "features/explorer/widgets/entry_list_view.h"

#include <algorithm>

#include "features/explorer/widgets/entry_drag.h"
#include "models/display_text.h"

namespace prellix {

namespace {

Gtk::TreeModel::Path rowPath(int index) {
  Gtk::TreeModel::Path path;
  path.push_back(index);
  return path;
}

void fillCell(GtkTreeViewColumn*, GtkCellRenderer* renderer, GtkTreeModel*, GtkTreeIter* iter,
              gpointer data) {
  (*static_cast<EntryListView::CellFunction*>(data))(renderer, RowIndexModel::indexOf(iter));
}

gboolean searchMiss(GtkTreeModel*, gint, const gchar* key, GtkTreeIter* iter, gpointer data) {
  auto& nameOf = *static_cast<std::function<std::string(int)>*>(data);
  if (!nameOf) return TRUE;
  gchar* typed = g_utf8_casefold(key, -1);
  const std::string name = displayText(nameOf(RowIndexModel::indexOf(iter)));
  gchar* folded = g_utf8_casefold(name.c_str(), -1);
  const bool matches = g_str_has_prefix(folded, typed);
  g_free(typed);
  g_free(folded);
  return !matches;  // GTK asks whether the row does NOT match
}

}  // namespace

EntryListView::EntryListView() {
  get_style_context()->add_class("entry-list");
  set_headers_visible(false);
  set_enable_tree_lines(false);
  set_show_expanders(false);
  set_level_indentation(0);
  set_activate_on_single_click(false);
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
             Gdk::LEAVE_NOTIFY_MASK);

  // Only the panel changes what is selected; the view's own clicks and
  // keyboard moves never do.
  get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
  get_selection()->set_select_function(
      [this](const Glib::RefPtr<Gtk::TreeModel>&, const Gtk::TreeModel::Path&, bool) { return selecting_; });

  signal_button_press_event().connect(sigc::mem_fun(*this, &EntryListView::onPress), false);
  signal_button_release_event().connect(sigc::mem_fun(*this, &EntryListView::onRelease), false);
  signal_motion_notify_event().connect(sigc::mem_fun(*this, &EntryListView::onMotion), false);
  signal_leave_notify_event().connect(sigc::mem_fun(*this, &EntryListView::onLeave), false);
  // Before the view's own drawing: the rows' cells go on top.
  signal_draw().connect(sigc::mem_fun(*this, &EntryListView::paintBackgrounds), false);
  signal_row_activated().connect([this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) {
    if (path.size() == 1) rowActivated_.emit(path[0]);
  });

  followKeyboardCursor();

  longPress_ = Gtk::GestureLongPress::create(*this);
  longPress_->set_propagation_phase(Gtk::PHASE_TARGET);
  longPress_->signal_pressed().connect([this](double x, double y) {
    int bx = 0, by = 0;
    convert_widget_to_bin_window_coords(int(x), int(y), bx, by);
    const int row = rowAt(bx, by);
    if (row < 0) return;
    menuShownByLongPress_ = true;
    pressedRow_ = -1;
    const Gdk::Rectangle area = rowArea(row);
    // The menu counts the long press as its trigger, made at this moment,
    // so that letting go leaves it open while a release on an entry chooses
    // it. Without a trigger the release would close it at once.
    GdkEvent* trigger = press_ ? gdk_event_copy(press_) : nullptr;
    if (trigger) trigger->button.time += guint32((g_get_monotonic_time() - pressedAtUs_) / 1000);
    menuTrigger_ = trigger;
    rowMenu_.emit(row, area.get_x() + area.get_width() / 2, area.get_y() + area.get_height() / 2);
    menuTrigger_ = nullptr;
    if (trigger) gdk_event_free(trigger);
  });

  gtk_tree_view_set_search_equal_func(gobj(), searchMiss, &searchName_, nullptr);
  set_enable_search(true);
  setRows(0);
  set_fixed_height_mode(true);
}

EntryListView::~EntryListView() {
  growing_.disconnect();
  firstFrame_.disconnect();
  firstFrameLate_.disconnect();
  if (fadeTick_ != 0) remove_tick_callback(fadeTick_);
  if (press_) gdk_event_free(press_);
  gtk_tree_view_set_model(gobj(), nullptr);
}

Gtk::TreeViewColumn& EntryListView::addColumn(const std::string& name, GtkCellRenderer* renderer, int width,
                                              CellFunction fill) {
  auto* column = Gtk::make_managed<Gtk::TreeViewColumn>();
  column->set_title(name);
  column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  if (width < 0) {
    column->set_expand(true);
    column->set_fixed_width(60);
  } else {
    column->set_fixed_width(width);
  }
  gtk_cell_renderer_set_fixed_size(renderer, -1, kRowHeight);
  gtk_tree_view_column_pack_start(column->gobj(), renderer, TRUE);
  cellFunctions_.push_back(std::make_unique<CellFunction>(std::move(fill)));
  gtk_tree_view_column_set_cell_data_func(column->gobj(), renderer, fillCell, cellFunctions_.back().get(),
                                          nullptr);
  append_column(*column);
  return *column;
}

void EntryListView::setRows(int rows, bool anotherFolder) {
  growing_.disconnect();
  firstFrame_.disconnect();
  firstFrameLate_.disconnect();
  selected_.clear();
  selectedSorted_.clear();
  if (anotherFolder) rowsSinceClick_ = true;
  // An open menu's entry is not among the new rows, or not where it was.
  menuRow_ = -1;
  // Other entries: nothing fades from what the old rows showed.
  fades_.clear();
  targetRows_ = rows;
  auto next = std::make_unique<RowIndexModel>(std::min(rows, kFirstRows));
  gtk_tree_view_set_model(gobj(), next->model());
  model_ = std::move(next);
  if (rows > kFirstRows) growAfterFirstFrame();
}

void EntryListView::growAfterFirstFrame() {
  auto start = [this] {
    firstFrame_.disconnect();
    firstFrameLate_.disconnect();
    growing_ =
        Glib::signal_idle().connect(sigc::mem_fun(*this, &EntryListView::growSlice), G_PRIORITY_DEFAULT_IDLE);
  };
  if (!get_mapped()) {
    start();
    return;
  }
  // The first rows reach the screen before the rest join: a slice that ran
  // while the frame was not yet due would hold that frame back by its length.
  // A view whose window draws no frame grows all the same.
  firstFrame_ = signal_draw().connect(
      [start](const Cairo::RefPtr<Cairo::Context>&) {
        start();
        return false;
      },
      true);
  firstFrameLate_ = Glib::signal_timeout().connect(
      [start] {
        start();
        return false;
      },
      kFirstFrameWaitMs);
}

bool EntryListView::growSlice() {
  const gint64 until = g_get_monotonic_time() + kSliceUs;
  const int from = rows();
  while (rows() < targetRows_ && g_get_monotonic_time() < until)
    model_->growTo(std::min(targetRows_, rows() + kRowsPerStep));
  markSelected(from);
  return rows() < targetRows_;
}

void EntryListView::showSelected(const std::vector<int>& indices) {
  std::vector<int> sorted = indices;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> changed;
  std::set_symmetric_difference(selectedSorted_.begin(), selectedSorted_.end(), sorted.begin(), sorted.end(),
                                std::back_inserter(changed));
  const std::int64_t at = now();
  std::vector<Color> shown;
  for (int index : changed) shown.push_back(backgroundAt(index, at));
  selected_ = indices;
  selectedSorted_ = std::move(sorted);
  selecting_ = true;
  get_selection()->unselect_all();
  selecting_ = false;
  markSelected(0);
  for (std::size_t i = 0; i < changed.size(); ++i) fadeRow(changed[i], shown[i], at);
}

void EntryListView::setRowColours(std::function<RowColours()> colours) {
  rowColours_ = std::move(colours);
  queue_draw();
}

Color EntryListView::rowBackground(int index) const {
  return backgroundAt(index, now());
}

std::int64_t EntryListView::now() const {
  auto clock = const_cast<EntryListView*>(this)->get_frame_clock();
  return clock ? clock->get_frame_time() : g_get_monotonic_time();
}

Color EntryListView::backgroundAt(int index, std::int64_t at) const {
  return fades_.colourAt(index, at).value_or(stateColour(index));
}

Color EntryListView::stateColour(int index) const {
  if (!rowColours_ || index < 0) return Color{};
  // The row a menu is open for looks chosen, so that it is clear what the menu acts on.
  if (index == menuRow_ || std::binary_search(selectedSorted_.begin(), selectedSorted_.end(), index))
    return rowColours_().selected;
  if (index == hoveredRow_) return rowColours_().hover;
  return Color{};
}

void EntryListView::setHovered(int index) {
  moveMark(hoveredRow_, index);
}

void EntryListView::setMenuRow(int index) {
  moveMark(menuRow_, index);
}

void EntryListView::moveMark(int& mark, int index) {
  if (index == mark) return;
  const std::int64_t at = now();
  const int left = mark;
  const Color leftShown = backgroundAt(left, at);
  const Color enteredShown = backgroundAt(index, at);
  mark = index;
  if (left >= 0) fadeRow(left, leftShown, at);
  if (index >= 0) fadeRow(index, enteredShown, at);
}

void EntryListView::fadeRow(int index, Color shown, std::int64_t at) {
  if (index < 0 || index >= rows()) return;
  if (rowColours_) {
    fades_.start(index, shown, stateColour(index), at);
    if (!fades_.empty() && fadeTick_ == 0)
      fadeTick_ = add_tick_callback(sigc::mem_fun(*this, &EntryListView::onFadeTick));
  }
  // Also the cells: a panel may draw a selected row's cells differently.
  redrawRow(index);
}

void EntryListView::redrawRow(int index) {
  if (index < 0 || index >= rows() || !get_realized()) return;
  Gdk::Rectangle area;
  get_background_area(rowPath(index), *get_column(0), area);
  int x = 0, y = 0;
  convert_bin_window_to_widget_coords(0, area.get_y(), x, y);
  queue_draw_area(x, y, get_allocated_width(), area.get_height());
}

bool EntryListView::onFadeTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  // Rows whose fade ended are drawn once more, in their final colour.
  for (int index : fades_.advance(clock->get_frame_time())) redrawRow(index);
  if (!fades_.empty()) return true;
  fadeTick_ = 0;
  return false;
}

bool EntryListView::paintBackgrounds(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto bin = get_bin_window();
  if (!bin || !rowColours_ || !gtk_cairo_should_draw_window(cr->cobj(), bin->gobj())) return false;
  Gtk::TreeModel::Path first, last;
  if (!get_visible_range(first, last) || first.empty() || last.empty()) return false;
  const std::int64_t at = now();
  cr->save();
  gtk_cairo_transform_to_window(cr->cobj(), GTK_WIDGET(gobj()), bin->gobj());
  const int width = bin->get_width();
  for (int index = first[0]; index <= last[0]; ++index) {
    const Color colour = backgroundAt(index, at);
    if (colour.alpha() == 0) continue;
    Gdk::Rectangle area;
    get_background_area(rowPath(index), *get_column(0), area);
    cr->set_source_rgba(colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF());
    cr->rectangle(0, area.get_y(), width, area.get_height());
    cr->fill();
  }
  cr->restore();
  return false;
}

void EntryListView::markSelected(int from) {
  selecting_ = true;
  auto selection = get_selection();
  for (int index : selected_) {
    if (index >= from && index >= 0 && index < rows()) selection->select(rowPath(index));
  }
  selecting_ = false;
}

int EntryListView::rowAt(int x, int y) const {
  GtkTreePath* path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(const_cast<GtkTreeView*>(gobj()), x, y, &path, nullptr, nullptr,
                                     nullptr))
    return -1;
  const int index = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return index;
}

Gdk::Rectangle EntryListView::rowArea(int index) {
  Gdk::Rectangle area;
  if (index < 0 || index >= rows()) return area;
  get_background_area(rowPath(index), *get_column(0), area);
  int width = 0;
  for (auto* column : get_columns()) width += column->get_visible() ? column->get_width() : 0;
  area.set_x(0);
  area.set_width(width);
  return area;
}

void EntryListView::scrollToRow(int index) {
  if (index >= 0 && index < rows()) scroll_to_row(rowPath(index));
}

void EntryListView::focusRow(int index) {
  if (index < 0 || index >= rows()) return;
  set_cursor(rowPath(index));
  scroll_to_row(rowPath(index));
  if (get_mapped()) grab_focus();
}

void EntryListView::popUp(Gtk::Menu& menu, int index, int x, int y) {
  if (!menu.get_attach_widget()) menu.attach_to_widget(*this);
  setMenuRow(index);
  menu.signal_hide().connect([this] { setMenuRow(-1); });
  if (menuTrigger_) keepOpenOnLettingGo(menu);
  const Gdk::Rectangle at(x, y, 1, 1);
  menu.popup_at_rect(get_bin_window(), at, Gdk::GRAVITY_NORTH_WEST, Gdk::GRAVITY_NORTH_WEST, menuTrigger_);
}

void EntryListView::keepOpenOnLettingGo(Gtk::Menu& menu) {
  // A menu closes on a release that comes over half a second after it opened
  // away from its entries; the finger that held the long press lifts whenever
  // it likes. Only that first release is taken, and only when it would choose
  // nothing.
  auto connections = std::make_shared<std::vector<sigc::connection>>();
  auto done = [connections] {
    for (auto& connection : *connections) connection.disconnect();
  };
  connections->push_back(menu.signal_button_release_event().connect(
      [&menu, done](GdkEventButton*) {
        const bool onEntry = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu.gobj())) != nullptr;
        done();
        return !onEntry;
      },
      false));
  connections->push_back(menu.signal_hide().connect(done));
}

void EntryListView::followKeyboardCursor() {
  // The view's own key bindings (arrows, Home, End, Page keys) and its
  // type-ahead move the cursor while a key press is being handled; clicks,
  // new listings and focus changes move it too, and those are not passed on.
  signal_cursor_changed().connect([this] {
    GdkEvent* current = gtk_get_current_event();
    if (!current) return;
    const bool byKey = current->type == GDK_KEY_PRESS && current->key.keyval != GDK_KEY_Tab &&
                       current->key.keyval != GDK_KEY_ISO_Left_Tab && current->key.keyval != GDK_KEY_KP_Tab;
    gdk_event_free(current);
    if (byKey && cursorRow() >= 0) cursorMovedByKeys_.emit(cursorRow());
  });
}

int EntryListView::cursorRow() const {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(const_cast<GtkTreeView*>(gobj()), &path, nullptr);
  if (!path) return -1;
  const int index = gtk_tree_path_get_depth(path) == 1 ? gtk_tree_path_get_indices(path)[0] : -1;
  gtk_tree_path_free(path);
  return index;
}

void EntryListView::setSearchName(std::function<std::string(int)> nameOf) {
  searchName_ = std::move(nameOf);
}

void EntryListView::enableDrag(std::function<std::string(int)> label,
                               std::function<std::string(int)> payload) {
  dragLabel_ = std::move(label);
  dragPayload_ = std::move(payload);
  signal_drag_begin().connect(sigc::mem_fun(*this, &EntryListView::onDragBegin), false);
  signal_drag_data_get().connect(sigc::mem_fun(*this, &EntryListView::onDragDataGet), false);
  signal_drag_end().connect([this](const Glib::RefPtr<Gdk::DragContext>&) {
    draggedRow_ = -1;
    dragFinished_.emit();
  });
}

bool EntryListView::onPress(GdkEventButton* event) {
  if (event->window != get_bin_window()->gobj()) return false;  // the header, if ever shown
  if (event->type != GDK_BUTTON_PRESS) return true;             // no double-click action
  grab_focus();
  menuShownByLongPress_ = false;
  if (press_) gdk_event_free(press_);
  press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  pressedAtUs_ = g_get_monotonic_time();
  const int row = rowAt(int(event->x), int(event->y));
  if (row >= 0) {
    // The keyboard carries on from the clicked row; the selection stays the panel's.
    set_cursor(rowPath(row));
  }
  pressedRow_ = row;
  pressX_ = int(event->x);
  pressY_ = int(event->y);
  return true;
}

bool EntryListView::onRelease(GdkEventButton* event) {
  if (event->window != get_bin_window()->gobj()) return false;
  const int row = rowAt(int(event->x), int(event->y));
  const int pressed = std::exchange(pressedRow_, -1);
  if (menuShownByLongPress_ || row < 0 || row != pressed) return true;
  if (event->button == GDK_BUTTON_PRIMARY) {
    if (secondClickOnNewRows(event->time)) {
      ++droppedClicks_;
      return true;
    }
    clickedAt_ = event->time;
    rowsSinceClick_ = false;
    rowClicked_.emit(row);
  }
  if (event->button == GDK_BUTTON_SECONDARY) rowMenu_.emit(row, int(event->x), int(event->y));
  return true;
}

bool EntryListView::secondClickOnNewRows(guint32 time) const {
  // A double-click on a folder opens it with the first click; the second
  // lands on a row of the folder just opened, which the user never saw.
  if (!clickedAt_ || !rowsSinceClick_) return false;
  int doubleClickMs = 400;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(gobj())), "gtk-double-click-time", &doubleClickMs, nullptr);
  return guint32(time - *clickedAt_) <= guint32(doubleClickMs);
}

bool EntryListView::onMotion(GdkEventMotion* event) {
  if (event->window == get_bin_window()->gobj()) setHovered(rowAt(int(event->x), int(event->y)));
  if (pressedRow_ < 0 || !dragPayload_ || !(event->state & GDK_BUTTON1_MASK)) return false;
  if (!drag_check_threshold(pressX_, pressY_, int(event->x), int(event->y))) return false;
  draggedRow_ = pressedRow_;
  pressedRow_ = -1;
  auto targets = Gtk::TargetList::create({Gtk::TargetEntry(kEntryDragTarget, Gtk::TARGET_SAME_APP)});
  // Coordinates of the drag start are in the widget's own space.
  int wx = 0, wy = 0;
  convert_bin_window_to_widget_coords(pressX_, pressY_, wx, wy);
  drag_begin(targets, Gdk::ACTION_COPY, 1, reinterpret_cast<GdkEvent*>(event), wx, wy);
  return true;
}

bool EntryListView::onLeave(GdkEventCrossing* event) {
  if (event->window == get_bin_window()->gobj()) setHovered(-1);
  return false;
}

void EntryListView::onDragBegin(const Glib::RefPtr<Gdk::DragContext>& context) {
  if (draggedRow_ < 0) return;
  const Gdk::Rectangle area = rowArea(draggedRow_);
  setDragChip(context, *this, dragLabel_ ? dragLabel_(draggedRow_) : std::string(), pressX_ - area.get_x(),
              pressY_ - area.get_y());
  g_signal_stop_emission_by_name(gobj(), "drag-begin");  // the view's own icon would replace ours
}

void EntryListView::onDragDataGet(const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint,
                                  guint) {
  if (draggedRow_ < 0 || !dragPayload_) return;
  const std::string bytes = dragPayload_(draggedRow_);
  data.set(kEntryDragTarget, 8, reinterpret_cast<const guint8*>(bytes.data()), int(bytes.size()));
  g_signal_stop_emission_by_name(gobj(), "drag-data-get");
}

}  // namespace prellix
