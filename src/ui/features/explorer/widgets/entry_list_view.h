#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/explorer/widgets/row_fades.h"
#include "features/explorer/widgets/row_index_model.h"
#include "theme/color.h"

namespace prellix {

// The virtualised list both file panels draw their rows in: a tree view in
// fixed-height mode over a RowIndexModel, so only visible rows are ever
// measured or drawn, each by the panel's cell functions reading its own
// shared listing. The view decides nothing: it reports clicks, menu requests
// (secondary button, long press), drags and activations by row index, and
// shows the selection the panel tells it.
//
// Row backgrounds (hover and selection) are painted by the view itself, so
// that each change fades over 80 ms: a tree view draws all its rows with one
// style, which cannot animate one row. Only the rows that change are redrawn,
// and only while they change; an idle list has no frame callback.
class EntryListView : public Gtk::TreeView {
 public:
  static constexpr int kRowHeight = 30;
  // Rows shown at once, then added per step within a slice of main-loop time.
  static constexpr int kFirstRows = 2000;
  static constexpr int kRowsPerStep = 250;
  static constexpr gint64 kSliceUs = 12000;
  // How long the rest waits for the frame that shows the first rows.
  static constexpr unsigned kFirstFrameWaitMs = 100;

  // Fills one cell of row `index` by setting the renderer's properties.
  using CellFunction = std::function<void(GtkCellRenderer* renderer, int index)>;
  // The backgrounds of a hovered and of a selected row, read at each frame so
  // that they follow the theme.
  struct RowColours {
    Color hover;
    Color selected;
  };

  EntryListView();
  ~EntryListView() override;

  // A column of fixed width (or taking the free width when width < 0).
  Gtk::TreeViewColumn& addColumn(const std::string& name, GtkCellRenderer* renderer, int width,
                                 CellFunction fill);

  // Shows `rows` rows; a new listing always needs this call, even when the
  // count is unchanged. A view builds its own record of every row, which
  // for 100,000 rows would hold the main loop for a long moment: the first
  // rows come at once and, once a frame has shown them, the rest join in
  // slices between frames.
  // `anotherFolder` is false when the rows list the same folder again.
  void setRows(int rows, bool anotherFolder = true);
  // The rows in the list now, and the rows it is growing to.
  int rows() const { return model_ ? model_->rows() : 0; }
  int targetRows() const { return targetRows_; }

  // Marks exactly these rows as selected; the rows that change are redrawn.
  void showSelected(const std::vector<int>& indices);
  void setRowColours(std::function<RowColours()> colours);
  // What the row's background shows now, on its way to the colour of its
  // state; the row under the pointer; whether any row is still fading.
  Color rowBackground(int index) const;
  int hoveredRow() const { return hoveredRow_; }
  bool fading() const { return fadeTick_ != 0; }
  // The row under a point of the view's window, or -1.
  int rowAt(int x, int y) const;
  // The area of row `index` in the view's window (scrolled into view first).
  Gdk::Rectangle rowArea(int index);
  void scrollToRow(int index);
  // Puts the keyboard cursor on the row (the panel's selection stays as it is).
  void focusRow(int index);
  // Opens row `index`'s menu at a point of the view's window; the row is
  // marked while the menu is open.
  void popUp(Gtk::Menu& menu, int index, int x, int y);
  // The row whose menu is open, or -1.
  int menuRow() const { return menuRow_; }
  // The row holding the keyboard cursor, or -1.
  int cursorRow() const;
  // Clicks not passed on: the second click of a double-click that landed on
  // the listing the first one opened.
  int droppedClicks() const { return droppedClicks_; }

  // Type-ahead: the name a typed prefix is matched against.
  void setSearchName(std::function<std::string(int index)> nameOf);

  // A drag source of the application's private target: `label` names the
  // chip under the pointer, `payload` gives the bytes dropped.
  void enableDrag(std::function<std::string(int index)> label, std::function<std::string(int index)> payload);

  // A drag from this list is under way (its payload is still to be asked for).
  bool dragging() const { return draggedRow_ >= 0; }
  sigc::signal<void()>& signalDragFinished() { return dragFinished_; }

  sigc::signal<void(int)>& signalRowClicked() { return rowClicked_; }
  // The row and where the menu goes (in the view's window).
  sigc::signal<void(int, int, int)>& signalRowMenu() { return rowMenu_; }
  sigc::signal<void(int)>& signalRowActivated() { return rowActivated_; }
  // The keyboard moved the cursor (arrows, Home, End, Page keys, type-ahead) to this row.
  sigc::signal<void(int)>& signalCursorMovedByKeys() { return cursorMovedByKeys_; }

 private:
  void keepOpenOnLettingGo(Gtk::Menu& menu);
  void followKeyboardCursor();
  bool onPress(GdkEventButton* event);
  bool onRelease(GdkEventButton* event);
  bool onMotion(GdkEventMotion* event);
  bool secondClickOnNewRows(guint32 time) const;
  bool onLeave(GdkEventCrossing* event);
  bool paintBackgrounds(const Cairo::RefPtr<Cairo::Context>& cr);
  void onDragBegin(const Glib::RefPtr<Gdk::DragContext>& context);
  void onDragDataGet(const Glib::RefPtr<Gdk::DragContext>& context, Gtk::SelectionData& data, guint info,
                     guint time);

  void growAfterFirstFrame();
  bool growSlice();
  void markSelected(int from);
  std::int64_t now() const;
  Color backgroundAt(int index, std::int64_t now) const;
  Color stateColour(int index) const;
  void setHovered(int index);
  void setMenuRow(int index);
  // Moves a row mark (hover, menu) and fades the rows it leaves and reaches.
  void moveMark(int& mark, int index);
  // Fades the row from what it showed (`shown`) to the colour of its state now.
  void fadeRow(int index, Color shown, std::int64_t now);
  void redrawRow(int index);
  bool onFadeTick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  std::unique_ptr<RowIndexModel> model_;
  int targetRows_ = 0;
  std::vector<int> selected_;
  std::vector<int> selectedSorted_;
  std::function<RowColours()> rowColours_;
  RowFades fades_;
  guint fadeTick_ = 0;
  int hoveredRow_ = -1;
  int menuRow_ = -1;
  sigc::connection growing_;
  sigc::connection firstFrame_;
  sigc::connection firstFrameLate_;
  std::vector<std::unique_ptr<CellFunction>> cellFunctions_;
  std::function<std::string(int)> searchName_;
  std::function<std::string(int)> dragLabel_;
  std::function<std::string(int)> dragPayload_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;
  bool selecting_ = false;
  int pressedRow_ = -1;
  int pressX_ = 0;
  int pressY_ = 0;
  int draggedRow_ = -1;
  // The last click passed on (X server time), and whether new rows came since.
  std::optional<guint32> clickedAt_;
  bool rowsSinceClick_ = false;
  int droppedClicks_ = 0;
  bool menuShownByLongPress_ = false;
  // The press that started a long press, and when it came (monotonic clock).
  GdkEvent* press_ = nullptr;
  std::int64_t pressedAtUs_ = 0;
  // The event a menu opened by a long press counts as its trigger.
  GdkEvent* menuTrigger_ = nullptr;

  sigc::signal<void(int)> rowClicked_;
  sigc::signal<void(int, int, int)> rowMenu_;
  sigc::signal<void(int)> rowActivated_;
  sigc::signal<void(int)> cursorMovedByKeys_;
  sigc::signal<void()> dragFinished_;
};

}  // namespace prellix
