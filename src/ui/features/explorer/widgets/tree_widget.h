#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/explorer/bloc/explorer_state.h"
#include "features/explorer/widgets/tree_row_renderer.h"
#include "features/explorer/widgets/tree_rows.h"

namespace prellix {

struct AppServices;

// The "SERVERS" part of the sidebar: every connected server and, under each
// expanded server or folder, its folders from the cache. A click on the arrow
// expands or collapses, a click on the row opens the folder in a tab, and a
// server's context menu (secondary click, long press, menu key) reconnects
// or disconnects it. With nothing connected it says "No connections".
//
// It holds no data of its own and redraws from every published state. Rows
// sit in a tree view over a flat list: only the rows a state changes are
// touched, so the scroll position stays and a long tree costs nothing when
// something else changes.
class DirectoryTreeWidget : public Gtk::Box {
 public:
  static constexpr int kArrowTurnMs = 150;
  static constexpr int kHoverFadeMs = 120;
  // More new rows than this at once fill a fresh list instead.
  static constexpr std::size_t kRefillAbove = 2000;
  // Time spent filling such a list in one turn of the main loop.
  static constexpr std::int64_t kFillSliceUs = 5000;

  explicit DirectoryTreeWidget(AppServices& services);
  ~DirectoryTreeWidget() override;

  void render(const ExplorerState& state);

  const std::vector<TreeRow>& rows() const { return rows_; }
  bool showsEmpty() const;
  Gtk::TreeView& view() { return view_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }
  // Rows written into the list since the start: a state that leaves a row
  // as it was does not count it again.
  std::uint64_t rowWrites() const { return rowWrites_; }
  // Whether a fresh list is still being filled between frames; the view
  // shows all of rows() once it is not.
  bool filling() const { return bool(filling_); }

  // What the pointer would do on row index: the arrow, a click on the row,
  // and the server menu at the row's middle (as a long press opens it).
  void toggleRow(std::size_t index);
  void tapRow(std::size_t index);
  void openMenuAtRow(std::size_t index);
  Gtk::Menu& serverMenu() { return menu_; }
  Gtk::MenuItem& reconnectItem() { return reconnectItem_; }
  Gtk::MenuItem& disconnectItem() { return disconnectItem_; }
  // The server the menu was last opened for.
  const std::string& menuServerId() const { return menuServerId_; }

 private:
  struct Columns : Gtk::TreeModelColumnRecord {
    Columns() { add(label); }
    Gtk::TreeModelColumn<Glib::ustring> label;
  };
  struct Turn {
    std::int64_t startUs = 0;
    bool toExpanded = false;
  };

  void applyRows(std::vector<TreeRow> next);
  // One slice of the fresh list's filling, or taking it into the view once
  // full; false when there is nothing left to do.
  bool fillSome();
  // Fills the rest at once: for changes that edit the list in place.
  void finishFill();
  void attachFilled();
  // Folds a change of the expansion marks alone into the rows in place: the
  // rows below a folder that opened are inserted, those below one that
  // closed are removed, and nothing else is looked at. False when the change
  // is too large for that to pay.
  bool applyExpansion(const ExplorerState& state);
  std::optional<std::size_t> rowOfKey(const std::string& key) const;
  void startTurn(const TreeRow& row, const std::string& key, bool toExpanded, std::int64_t now);
  void writeRow(const Gtk::TreeModel::iterator& iter, const TreeRow& row);
  void drawRow(Gtk::CellRenderer* cell, const Gtk::TreeModel::iterator& iter);
  std::optional<std::size_t> rowAt(double binX, double binY, int* cellX = nullptr) const;
  bool onPress(GdkEventButton* event);
  bool onRelease(GdkEventButton* event);
  bool onKey(GdkEventKey* event);
  void setHovered(std::optional<std::string> key);
  void updateMenu();
  void popupMenu(std::size_t index, const GdkEvent* trigger, bool atPointer);
  void animate();
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  double arrowTurn(const TreeRow& row, const std::string& key, std::int64_t now) const;

  AppServices& services_;
  std::vector<TreeRow> rows_;
  std::vector<std::string> keys_;
  std::optional<Shared<ExplorerState::ConnectionList>> drawnConnections_;
  std::optional<Shared<ExplorerState::DirectoryCache>> drawnCache_;
  std::vector<UsedListing> usedListings_;
  std::optional<Shared<ExplorerState::NodeSet>> drawnExpanded_;
  std::uint64_t rowWrites_ = 0;

  std::map<std::string, Turn> turns_;
  std::map<std::string, double> hover_;
  std::optional<std::string> hovered_;
  std::int64_t lastTickUs_ = 0;
  guint tickId_ = 0;

  std::optional<std::size_t> pressedRow_;
  bool longPressed_ = false;
  std::unique_ptr<GdkEvent, void (*)(GdkEvent*)> lastPress_{nullptr, gdk_event_free};

  Columns columns_;
  Glib::RefPtr<Gtk::ListStore> store_;
  Glib::RefPtr<Gtk::ListStore> filling_;
  std::size_t filled_ = 0;
  sigc::connection fillSlice_;
  Gtk::Stack stack_;
  Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Image emptyIcon_;
  Gtk::Label emptyLabel_{"No connections"};
  Gtk::ScrolledWindow scroller_;
  Gtk::TreeView view_;
  Gtk::TreeViewColumn column_;
  TreeRowRenderer renderer_;
  Glib::RefPtr<Gtk::GestureLongPress> longPress_;

  Gtk::Menu menu_;
  Gtk::MenuItem reconnectItem_;
  Gtk::MenuItem disconnectItem_;
  std::string menuServerId_;

  sigc::connection explorerSubscription_;
  sigc::connection transferSubscription_;
};

}  // namespace prellix
