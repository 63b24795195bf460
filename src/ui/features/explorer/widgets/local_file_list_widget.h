#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "async/task_scope.h"
#include "features/explorer/bloc/explorer_state.h"
#include "features/explorer/files/local_listing.h"
#include "features/explorer/files/local_selection.h"
#include "features/explorer/widgets/column_header.h"
#include "features/explorer/widgets/entry_drop_area.h"
#include "features/explorer/widgets/entry_list_view.h"
#include "features/explorer/widgets/local_panel_bar.h"

namespace prellix {

struct AppServices;
class SnackBarHost;
struct EntryMenuItem;

// The panel of the local tab: it lists one local folder at a time (off the
// UI thread, one job per folder), keeps a multiple selection in the order it
// was made, and sends every change as an explorer event. It follows the
// local tab's path and refreshTrigger in the explorer state, and moves the
// tab's path along with its own navigation.
class LocalFileListWidget : public Gtk::Box {
 public:
  // Size and date show only from this window width on.
  static constexpr int kWideWindow = 500;
  // A change on disk is listed this long after it, with the changes that follow meanwhile.
  static constexpr unsigned kRelistDelayMs = 150;

  LocalFileListWidget(AppServices& services, SnackBarHost& notices);
  ~LocalFileListWidget() override;
  LocalFileListWidget(const LocalFileListWidget&) = delete;
  LocalFileListWidget& operator=(const LocalFileListWidget&) = delete;

  void setWindowWidth(int width);
  bool wideColumns() const { return wide_; }

  // Lists path; only the latest navigation's listing is shown. An earlier
  // one that ends later is dropped, so a slow folder never takes the panel
  // (and the local tab) back from where the user went since.
  void navigate(std::string path);

  const std::string& currentPath() const { return currentPath_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<local_listing::LocalEntry>& entries() const { return *entries_; }
  const LocalSelection& selection() const { return selection_; }
  // How many listings have ended (successful or not, shown or dropped).
  int listingsEnded() const { return listingsEnded_; }
  std::string shownView() const { return listStack_.get_visible_child_name(); }

  LocalPanelBar& bar() { return bar_; }
  ColumnHeader& header() { return header_; }
  EntryListView& list() { return list_; }
  EntryDropArea& dropArea() { return dropArea_; }
  Gtk::Button& retryButton() { return retry_; }
  Gtk::Label& errorText() { return errorText_; }
  std::vector<std::string> rowTexts(int index) const;
  int indexOf(const std::string& name) const;

  // A click on the row (or its check box).
  void tap(int index);
  void openMenu(int index, int x, int y);
  Gtk::Menu* menu() { return menu_.get(); }
  std::vector<std::string> menuLabels(int index) const;
  // The label of the chip that dragging row `index` shows, and the paths it carries.
  std::string dragLabel(int index) const;
  std::vector<std::string> draggedPaths(int index) const;

 private:
  void render();
  void renderBar();
  void showEntries(bool anotherFolder);
  void focusRenamed();
  // Watches the listed folder; a change lists it again (relist), keeping
  // the ticks of the entries still there.
  void watch(const std::string& path);
  void relist();
  void showRelisted(std::shared_ptr<const std::vector<local_listing::LocalEntry>> listed);
  void onState(const ExplorerState& state);
  void restoreOrInit();
  bool onKey(GdkEventKey* event);
  void copySelected();
  void pasteHere();
  void dropPayload(DragPayload payload);
  const local_listing::LocalEntry* entryAt(int index) const;
  std::vector<EntryMenuItem> menuItems(const local_listing::LocalEntry& entry);
  void fillColumns();
  void refreshSelectionMarks();
  Gtk::Window* window();
  std::string localTabPath() const;

  void showListing(std::string path, std::shared_ptr<const std::vector<local_listing::LocalEntry>> listed,
                   std::optional<std::string> failure);
  void promptRename(local_listing::LocalEntry entry);
  void confirmDelete(local_listing::LocalEntry entry);
  void promptMove(std::string path);
  void promptNewFolder();

  AppServices& services_;
  SnackBarHost& notices_;
  // Declared early, so that it goes after the widgets whose signals spawn into it.
  TaskScope tasks_{"the local file panel"};

  std::string currentPath_ = "/";
  std::shared_ptr<const std::vector<local_listing::LocalEntry>> entries_ =
      std::make_shared<const std::vector<local_listing::LocalEntry>>();
  std::unordered_map<std::string, int> rowOfPath_;
  bool loading_ = false;
  std::optional<std::string> error_;
  LocalSelection selection_;
  // A rename sent from this panel: the folder it was in and the new name.
  struct Renamed {
    std::string folder;
    std::string name;
  };
  std::optional<Renamed> renamed_;
  bool wide_ = true;
  int listingsEnded_ = 0;
  std::uint64_t latestNavigation_ = 0;
  bool restored_ = false;
  std::string lastTabPath_;
  int lastRefreshTrigger_ = 0;

  LocalPanelBar bar_;
  ColumnHeader header_;
  EntryDropArea dropArea_{false};
  Gtk::Stack listStack_;
  Gtk::Spinner spinner_;
  Gtk::Box errorView_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Image lock_;
  Gtk::Label errorText_;
  Gtk::Button retry_;
  Gtk::Box emptyView_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label emptyText_{"Empty folder"};
  Gtk::ScrolledWindow scroller_;
  EntryListView list_;
  Gtk::TreeViewColumn* sizeColumn_ = nullptr;
  Gtk::TreeViewColumn* dateColumn_ = nullptr;
  std::unique_ptr<Gtk::Menu> menu_;
  Glib::RefPtr<Gio::FileMonitor> monitor_;
  sigc::connection monitorChanged_;
  std::string watchedPath_;
  bool relistPending_ = false;
  sigc::connection subscription_;
};

}  // namespace prellix
