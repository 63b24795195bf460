#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "features/explorer/bloc/explorer_state.h"

namespace prellix {

struct AppServices;
class BookmarksDialog;
class DirectoryTreeWidget;
class SavedConnectionItem;

// The left sidebar, top to bottom: the bookmark header, the "SAVED" servers
// (only when there are any), the "SERVERS" caption and, filling the rest, the
// place of the directory tree.
class ExplorerSidebar : public Gtk::Box {
 public:
  explicit ExplorerSidebar(AppServices& services);
  ~ExplorerSidebar() override;

  void render(const ExplorerState& state);
  // The sidebar is exactly this wide, whatever its texts would like.
  void setWidth(int width);
  // Opens the bookmarks dialog over the window.
  void openBookmarks();

  BookmarksDialog* bookmarksDialog() { return bookmarks_.get(); }
  std::vector<SavedConnectionItem*> savedRows() const;
  bool showsSavedCaption() const { return savedCaption_.get_visible(); }
  // Where the directory tree goes.
  Gtk::Box& treeSlot() { return treeSlot_; }
  DirectoryTreeWidget& tree() { return *tree_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  Gtk::Label& caption(Gtk::Label& label, const char* name);

  AppServices& services_;
  int width_ = 220;
  std::vector<std::pair<std::string, std::string>> savedKeys_;
  Gtk::Button bookmarkHeader_;
  Gtk::Label bookmarkCaption_{"BOOKMARKS"};
  Gtk::Label savedCaption_{"SAVED"};
  Gtk::ScrolledWindow savedScroller_;
  Gtk::Box savedList_{Gtk::ORIENTATION_VERTICAL, 1};
  std::vector<std::unique_ptr<SavedConnectionItem>> savedRows_;
  Gtk::Label serversCaption_{"SERVERS"};
  Gtk::Box treeSlot_{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<BookmarksDialog> bookmarks_;
  std::unique_ptr<DirectoryTreeWidget> tree_;
  sigc::connection bookmarksCleanup_;
};

}  // namespace prellix
