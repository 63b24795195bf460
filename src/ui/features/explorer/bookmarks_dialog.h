#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "features/explorer/bloc/explorer_state.h"
#include "models/bookmark.h"

namespace prellix {

class ExplorerBloc;

// A bookmark row's tooltip: the account ("user@host:port" of the saved or
// connected server the bookmark belongs to; "Local" for the local disk; the
// bookmark's own host when its server is neither) over the whole path. Two
// bookmarks of one folder on two accounts look alike in their rows; the
// tooltip tells them apart.
std::string bookmarkTooltip(const Bookmark& bookmark, const ExplorerState& state);

// The modal list of folder bookmarks, 300 pixels wide. It follows the
// explorer state while open, so a removal shows at once. A row's delete
// button removes the bookmark and keeps the dialog open; a click elsewhere on
// the row closes the dialog and opens the bookmark. Each row's tooltip says
// which account and which whole path it opens.
class BookmarksDialog : public Gtk::Dialog {
 public:
  static constexpr int kWidth = 300;

  BookmarksDialog(Gtk::Window& parent, ExplorerBloc& bloc);
  ~BookmarksDialog() override;

  void render(const ExplorerState& state);
  // Closes the dialog and sends the events that open the bookmark, decided
  // from the state the dialog last drew.
  void openBookmark(const Bookmark& bookmark);

  // The rows on screen (none while "No bookmarks yet" shows).
  std::vector<Gtk::ListBoxRow*> rows();
  bool showsEmptyHint() const { return emptyHint_.get_visible(); }

 private:
  ExplorerBloc& bloc_;
  ExplorerState drawn_;
  bool drawnOnce_ = false;
  sigc::connection subscription_;
  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  Gtk::Label emptyHint_{"No bookmarks yet"};
  Gtk::Button close_{"Close"};
};

}  // namespace prellix
