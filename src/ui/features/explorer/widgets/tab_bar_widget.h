#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "features/explorer/bloc/explorer_state.h"
#include "features/explorer/widgets/tab_chip.h"

namespace prellix {

class ExplorerBloc;

// The strip of tabs above the file area, 40 pixels high: one chip per open
// tab in order (the local tab first), scrolling sideways when they do not
// fit, and, while a server is connected, the "New SFTP tab" button, which
// opens the first connected server at the active tab's folder.
//
// Keys, as in every tabbed program: Ctrl+T adds a tab as the button does,
// Ctrl+W closes the active tab when it may be closed, Ctrl+Tab and
// Ctrl+Shift+Tab select the next and the previous tab.
class ExplorerTabBar : public Gtk::Box {
 public:
  static constexpr int kHeight = 40;
  // Chips are at least this wide from a window of kWideWindow on, else kNarrowMin.
  static constexpr int kWideWindow = 500;
  static constexpr int kWideMin = 100;
  static constexpr int kNarrowMin = 60;

  explicit ExplorerTabBar(ExplorerBloc& bloc);
  ~ExplorerTabBar() override;

  void render(const ExplorerState& state);
  // The width of the whole window, which decides how narrow a chip may get.
  void setWindowWidth(int width);

  std::vector<TabChip*> chips() const;
  Gtk::Button& addButton() { return add_; }
  Gtk::ScrolledWindow& scroller() { return scroller_; }

  // The actions of the add button and the keys.
  void addTab();
  void closeActiveTab();
  void selectNeighbour(int step);
  // Handles a tab key of the window; false for any other key.
  bool handleKey(const GdkEventKey& event);

 private:
  void onFirstMap();
  void revealActive();

  ExplorerBloc& bloc_;
  int minChipWidth_ = kWideMin;
  std::vector<std::string> chipIds_;
  std::vector<std::unique_ptr<TabChip>> chips_;
  std::string revealedTabId_;

  Gtk::ScrolledWindow scroller_;
  Gtk::Box strip_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Button add_;

  sigc::connection subscription_;
  sigc::connection keys_;
  sigc::connection reveal_;
  sigc::connection resize_;
};

}  // namespace prellix
