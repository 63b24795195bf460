#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task_scope.h"
#include "features/explorer/bloc/explorer_state.h"
#include "features/explorer/widgets/column_header.h"
#include "features/explorer/widgets/entry_drop_area.h"
#include "features/explorer/widgets/entry_list_view.h"
#include "features/explorer/widgets/remote_path_bar.h"

namespace prellix {

struct AppServices;
class SnackBarHost;

// The panel of a remote tab: path bar, column header and the virtualised
// list of the active tab's cached folder. It holds no file data of its own:
// rows are drawn straight from the state's shared listing, and every action
// is an explorer event. One entry at most is selected, by path; the
// selection survives redraws and navigation and marks a row only while an
// entry with that path is shown.
class FileListWidget : public Gtk::Box {
 public:
  // Size, time and permissions show only from this window width on.
  static constexpr int kWideWindow = 550;

  FileListWidget(AppServices& services, SnackBarHost& notices);
  ~FileListWidget() override;
  FileListWidget(const FileListWidget&) = delete;
  FileListWidget& operator=(const FileListWidget&) = delete;

  // The responsive rule reads the whole window's width.
  void setWindowWidth(int width);
  bool wideColumns() const { return wide_; }

  RemotePathBar& pathBar() { return pathBar_; }
  ColumnHeader& header() { return header_; }
  EntryListView& list() { return list_; }
  EntryDropArea& dropArea() { return dropArea_; }
  const std::optional<std::string>& selectedPath() const { return selectedPath_; }
  bool showingSpinner() const { return stack_.get_visible_child_name() == "loading"; }
  bool showingEmpty() const { return listStack_.get_visible_child_name() == "empty"; }
  // How many listings the list was given (a redraw that keeps the listing gives none).
  int listingsShown() const { return listingsShown_; }
  // The tooltip text of a shown row ("" for none), as the pointer would show it.
  std::string rowTooltip(int index) const;
  // The cell texts of a shown row, left to right (for tests and AT-SPI checks).
  std::vector<std::string> rowTexts(int index) const;

  // Opens the row's context menu at a point of the list's window.
  void openMenu(int index, int x, int y);
  Gtk::Menu* menu() { return menu_.get(); }
  // The labels of the row's context menu, in order ("" for a divider).
  std::vector<std::string> menuLabels(int index) const;

 private:
  struct Tab {
    std::string tabId;
    std::string serverId;
    std::string path;
  };

  void render(const ExplorerState& state);
  void showListing(const Shared<ExplorerState::FileList>& files);
  void selectRow(int index);
  void focusRenamed(const std::string& folder);
  void onRowClicked(int index);
  void onRowActivated(int index);
  bool onKey(GdkEventKey* event);
  bool onTooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
  void copyEntry(const SftpFileModel& entry);
  void paste();
  void bookmark(const std::string& path, bool announce);
  void dropPayload(DragPayload payload);
  void dropUris(const std::vector<std::string>& uris);
  const SftpFileModel* entryAt(int index) const;
  std::vector<struct EntryMenuItem> menuItems(const SftpFileModel& entry);
  void fillColumns();
  Gtk::Window* window();

  void promptRename(Tab tab, SftpFileModel entry);
  void confirmDelete(Tab tab, SftpFileModel entry);
  void promptMove(Tab tab, SftpFileModel entry);
  void promptNewFolder(Tab tab);

  AppServices& services_;
  SnackBarHost& notices_;
  // Declared early, so that it goes after the widgets whose signals spawn into it.
  TaskScope tasks_{"the remote file panel"};
  Tab tab_;
  std::optional<Shared<ExplorerState::FileList>> shown_;
  // The cache key of the folder whose listing is shown.
  std::string shownFolder_;
  std::optional<std::string> selectedPath_;
  // A rename sent from this panel: the folder's cache key and the new name.
  struct Renamed {
    std::string folder;
    std::string name;
  };
  std::optional<Renamed> renamed_;
  // Where the shown listing's links lead, as the server resolved them (nothing while asked).
  std::map<std::string, std::optional<std::string>> linkTargets_;
  int selectedIndex_ = -1;
  bool wide_ = true;
  int listingsShown_ = 0;

  Gtk::Stack stack_;
  Gtk::Spinner spinner_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  RemotePathBar pathBar_;
  ColumnHeader header_;
  EntryDropArea dropArea_{true};
  Gtk::Stack listStack_;
  Gtk::ScrolledWindow scroller_;
  EntryListView list_;
  Gtk::Box emptyPanel_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label emptyText_{"Empty directory"};
  Gtk::TreeViewColumn* sizeColumn_ = nullptr;
  Gtk::TreeViewColumn* timeColumn_ = nullptr;
  Gtk::TreeViewColumn* permsColumn_ = nullptr;
  std::unique_ptr<Gtk::Menu> menu_;
  sigc::connection subscription_;
};

}  // namespace prellix
