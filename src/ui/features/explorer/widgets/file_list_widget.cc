/*
 * Shows the active remote tab's folder and turns clicks, keys, menu choices and drops into events
 * for the explorer bloc. A new state enters through render, which copies the tab's ids and path
 * into tab_, finds the listing in the directory cache and passes it to showListing. That replaces
 * shown_, which the cell functions, tooltips and handlers read by row index through entryAt.
 * Handlers add events and leave the listing alone; the result comes back as another state. The
 * rename, move, delete and new-folder dialogs carry a copy of the tab they were opened for, since
 * tab_ may change before they are answered.
 */
#include "features/explorer/widgets/file_list_widget.h"

#include "app/sftp_prellix_app.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/common/widgets/snack_bar_host.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/files/clipboard_labels.h"
#include "features/explorer/files/drag_payload_codec.h"
#include "features/explorer/files/entry_dates.h"
#include "features/explorer/files/file_name_tests.h"
#include "features/explorer/widgets/cell_renderers.h"
#include "features/explorer/widgets/directory_picker_dialog.h"
#include "features/explorer/widgets/entry_icons.h"
#include "features/explorer/widgets/entry_menu.h"
#include "features/explorer/widgets/file_panel_style.h"
#include "features/explorer/widgets/panel_dialogs.h"
#include "features/explorer/widgets/remote_preview.h"
#include "models/display_text.h"
#include "ssh/sftp_service.h"

namespace prellix {

namespace {

constexpr int kSnackMs = 2000;
constexpr int kBookmarkSnackMs = 1000;
constexpr const char* kRefusedDrop = "Only files and folders from this computer can be dropped here";

// An entry without a modification time shows two dashes.
std::string timeText(const SftpFileModel& entry) {
  return entry.modified ? entry_dates::longText(*entry.modified) : "--";
}

}  // namespace

// Builds the widgets, then connects the signals, and renders and subscribes last, so that the
// first state finds the columns and handlers in place.
FileListWidget::FileListWidget(AppServices& services, SnackBarHost& notices)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      notices_(notices),
      header_(32, {{"Size", 90}, {"Modified", 150}, {"Perms", 80}}) {
  FilePanelStyle::install();
  set_name("file-list");
  get_style_context()->add_class("file-panel");

  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(spinner_, "Loading");
  stack_.add(spinner_, "loading");
  stack_.add(content_, "content");
  pack_start(stack_, true, true);

  content_.pack_start(pathBar_, false, false);
  content_.pack_start(header_, false, false);
  content_.pack_start(dropArea_, true, true);
  dropArea_.set_name("remote-drop-area");
  dropArea_.get_style_context()->add_class("list-area");
  dropArea_.set_can_focus(true);
  // A Tab stop of its own (the keys of an empty folder land here): it needs a name to be announced.
  setAccessibleName(dropArea_, "Remote folder");
  dropArea_.add(listStack_);

  // There is no sideways scrolling: the name column takes whatever width the fixed columns leave.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);
  list_.set_name("remote-entries");
  setAccessibleName(list_, "Remote files");
  list_.setRowColours([] {
    return EntryListView::RowColours{FilePanelStyle::colors().hover(), AppColors::accent.withAlpha(77)};
  });
  emptyText_.set_halign(Gtk::ALIGN_CENTER);
  emptyText_.set_valign(Gtk::ALIGN_CENTER);
  emptyPanel_.get_style_context()->add_class("empty-panel");
  emptyPanel_.pack_start(emptyText_, true, true);
  listStack_.add(scroller_, "list");
  listStack_.add(emptyPanel_, "empty");
  fillColumns();

  // The button handlers read tab_ when they run, not when they are connected, so one set of
  // buttons serves whichever remote tab is active.
  pathBar_.back().signal_clicked().connect(
      [this] { services_.explorerBloc.add(NavigateBackEvent{tab_.tabId}); });
  pathBar_.forward().signal_clicked().connect(
      [this] { services_.explorerBloc.add(NavigateForwardEvent{tab_.tabId}); });
  pathBar_.refresh().signal_clicked().connect(
      [this] { services_.explorerBloc.add(RefreshDirectoryEvent{tab_.tabId}); });
  pathBar_.home().signal_clicked().connect([this] { services_.explorerBloc.add(GoHomeEvent{tab_.tabId}); });
  pathBar_.newFolder().signal_clicked().connect([this] { promptNewFolder(tab_); });
  pathBar_.bookmark().signal_clicked().connect([this] { bookmark(tab_.path, true); });
  pathBar_.paste().signal_clicked().connect([this] { paste(); });

  list_.signalRowClicked().connect([this](int index) { onRowClicked(index); });
  list_.signalRowActivated().connect([this](int index) { onRowActivated(index); });
  // The selection goes where the keyboard takes the focus, so that the keys
  // below act on the row the user is looking at.
  list_.signalCursorMovedByKeys().connect([this](int index) { selectRow(index); });
  list_.signalRowMenu().connect([this](int index, int x, int y) { openMenu(index, x, y); });
  list_.setSearchName([this](int index) { return entryAt(index) ? entryAt(index)->name : std::string(); });
  list_.enableDrag(
      [this](int index) { return entryAt(index) ? entryAt(index)->name : std::string(); },
      [this](int index) {
        const SftpFileModel* entry = entryAt(index);
        if (!entry) return std::string();
        return drag_payload_codec::encode(DragPayload::remote(tab_.tabId, tab_.serverId, *entry));
      });
  // The false connects onKey ahead of the tree view's own key handling. Without it the view's
  // bindings would take keys such as Return first, and a key that onKey consumes could act twice.
  list_.signal_key_press_event().connect(sigc::mem_fun(*this, &FileListWidget::onKey), false);
  list_.set_has_tooltip(true);
  list_.signal_query_tooltip().connect(sigc::mem_fun(*this, &FileListWidget::onTooltip));
  dropArea_.signal_key_press_event().connect(sigc::mem_fun(*this, &FileListWidget::onKey), false);
  dropArea_.signalPayloadDropped().connect([this](DragPayload payload) { dropPayload(std::move(payload)); });
  dropArea_.signalUrisDropped().connect([this](std::vector<std::string> uris) { dropUris(uris); });

  // The wide or narrow layout depends on the whole window's width, not this panel's. Until the
  // panel sits in a window, get_toplevel returns a widget that is not a toplevel, and the layout
  // stays as it is.
  signal_size_allocate().connect([this](Gtk::Allocation&) {
    if (auto* top = get_toplevel(); top && top->get_is_toplevel()) setWindowWidth(top->get_allocated_width());
  });

  // A Gtk::Stack does not switch to a hidden child, so the widgets are shown before the first
  // render chooses a page.
  show_all();
  render(services_.explorerBloc.state());
  subscription_ = services_.explorerBloc.listen([this](const ExplorerState& state) { render(state); });
}

// The listener captures this, so it has to be cut off before the members it uses are destroyed.
FileListWidget::~FileListWidget() {
  subscription_.disconnect();
}

// The header is a separate widget, so the widths here repeat the ones the constructor gives
// header_ (32, 90, 150 and 80); change both together or the titles no longer stand over their
// columns. The functions look the entry up at each call, so a new listing needs no new columns.
void FileListWidget::fillColumns() {
  auto row = [this](int index) { return entryAt(index); };
  list_.addColumn("icon", cells::icon(8), 32, [row](GtkCellRenderer* cell, int index) {
    const SftpFileModel* entry = row(index);
    if (!entry) return;
    const Color color = entry->isDirectory ? AppColors::folderAmber : FilePanelStyle::colors().textMuted();
    const auto kind = file_names::remoteIcon(*entry);
    cells::setIcon(cell, (entry->isLink ? linkedEntryIcon(kind, color) : entryIcon(kind, color))->gobj());
  });
  list_.addColumn("Name", cells::text(13, false, 0, 4), -1, [this, row](GtkCellRenderer* cell, int index) {
    const SftpFileModel* entry = row(index);
    if (!entry) return;
    const AppColors colors = FilePanelStyle::colors();
    // The selected name is brighter by comparing with selectedIndex_, not by asking the tree view,
    // so selectedIndex_ has to be up to date before rows are redrawn.
    cells::setText(cell, entry->name, index == selectedIndex_ ? colors.textMain() : colors.textDim());
  });
  sizeColumn_ =
      &list_.addColumn("Size", cells::text(12, false, 0, 5), 90, [row](GtkCellRenderer* cell, int index) {
        if (const SftpFileModel* entry = row(index))
          cells::setText(cell, entry->formattedSize(), FilePanelStyle::colors().textMuted());
      });
  timeColumn_ = &list_.addColumn(
      "Modified", cells::text(12, false, 0, 5), 150, [row](GtkCellRenderer* cell, int index) {
        if (const SftpFileModel* entry = row(index))
          cells::setText(cell, timeText(*entry), FilePanelStyle::colors().textMuted());
      });
  permsColumn_ =
      &list_.addColumn("Perms", cells::text(11, true, 0, 5), 80, [row](GtkCellRenderer* cell, int index) {
        if (const SftpFileModel* entry = row(index))
          cells::setText(cell, entry->permissions, FilePanelStyle::colors().textMuted());
      });
}

// Null while the panel is not inside a window; the prompts below then ask nothing.
Gtk::Window* FileListWidget::window() {
  return dynamic_cast<Gtk::Window*>(get_toplevel());
}

// Runs at each size allocation, so an unchanged answer returns early: changing column visibility
// asks for another layout, which would lead back here.
void FileListWidget::setWindowWidth(int width) {
  const bool wide = width >= kWideWindow;
  if (wide == wide_) return;
  wide_ = wide;
  header_.setWide(wide);
  for (auto* column : {sizeColumn_, timeColumn_, permsColumn_}) column->set_visible(wide);
}

// Gives null before the first listing and for an index outside it, including the -1 that means no
// row, so callers can pass an index unchecked. The pointer leads into the listing held by shown_;
// do not keep it past a call that may replace that listing.
const SftpFileModel* FileListWidget::entryAt(int index) const {
  if (!shown_ || index < 0 || index >= int((*shown_)->size())) return nullptr;
  return &(**shown_)[std::size_t(index)];
}

void FileListWidget::render(const ExplorerState& state) {
  // tab_ and the listing keep what the last remote tab gave them.
  if (state.activeTabId() == std::string(kLocalId)) return;  // the local panel is shown instead
  const TabModel& tab = state.activeTab();
  tab_ = {tab.tabId(), tab.serverId(), tab.currentPath()};

  const bool loading = state.status() == ExplorerStatus::loading;
  if (loading) {
    spinner_.start();
  } else {
    spinner_.stop();
  }
  stack_.set_visible_child(loading ? "loading" : "content");

  pathBar_.render({tab.currentPath(), tab.historyIndex() >= 1, tab.canGoForward(),
                   clipboard_labels::remotePaste(state.clipboard().get())});

  const auto& cache = state.directoryCache();
  // A folder that is not in the cache is shown as an empty listing. kNone is static so that
  // repeated misses pass the same object to showListing, which can then recognise it as unchanged.
  const auto found = cache.find(cacheKey(tab.serverId(), tab.currentPath()));
  static const Shared<ExplorerState::FileList> kNone;
  showListing(found != cache.end() ? found->second : kNone);
}

// Replaces the listing and all that depended on its row numbers. The order matters: shown_ and
// selectedIndex_ are set before setRows, because the list's cell functions read them, and
// focusRenamed comes after it, because it moves the cursor to a row that must exist.
void FileListWidget::showListing(const Shared<ExplorerState::FileList>& files) {
  if (shown_ && shown_->sameAs(files)) return;  // an unrelated change touches no row
  const std::string folder = cacheKey(tab_.serverId, tab_.path);
  // The key covers the server as well as the path, so going from /srv on one server to /srv on
  // another counts as another folder, while a refresh does not.
  const bool anotherFolder = folder != shownFolder_;
  shown_ = files;
  shownFolder_ = folder;
  // Link targets are remembered for one listing, so a refresh makes the tooltips ask the server
  // again.
  linkTargets_.clear();
  ++listingsShown_;
  selectedIndex_ = -1;
  // The folder just opened is never one of its own entries: only a listing
  // of the folder the selection was made in is searched for it.
  if (selectedPath_ && *selectedPath_ != tab_.path) {
    // selectedPath_ outlives the listing, while the index is worked out anew. After a click on
    // /srv/www in /srv, the listing of /srv/www is not searched; on going back, /srv/www is found
    // again and selected at whatever row it now has. With no match the index stays -1.
    for (std::size_t i = 0; i < files->size(); ++i) {
      if ((*files)[i].path == *selectedPath_) {
        selectedIndex_ = int(i);
        break;
      }
    }
  }
  list_.setRows(int(files->size()), anotherFolder);
  list_.showSelected({selectedIndex_});
  focusRenamed(folder);
  listStack_.set_visible_child(files->empty() ? "empty" : "list");
  // The area is a Tab stop only while it shows no list: a focusable box around the list would keep
  // Tab from ever reaching the rows.
  dropArea_.set_can_focus(files->empty());
  // This comes after set_can_focus, since an empty area could not take the focus before it. A
  // panel that is not on screen leaves the focus where it is.
  if (get_mapped()) (files->empty() ? static_cast<Gtk::Widget&>(dropArea_) : list_).grab_focus();
}

void FileListWidget::focusRenamed(const std::string& folder) {
  if (!renamed_) return;
  if (renamed_->folder != folder) {
    renamed_.reset();  // the user went elsewhere meanwhile
    return;
  }
  for (std::size_t i = 0; i < (*shown_)->size(); ++i) {
    if ((**shown_)[i].name != renamed_->name) continue;
    renamed_.reset();
    selectRow(int(i));
    // selectRow marks the row but leaves the keyboard cursor alone, and focusRow does the reverse,
    // so both are needed for the arrow keys to go on from the renamed entry.
    list_.focusRow(int(i));
    return;
  }
  // Not listed yet: the listing before the rename's refresh.
}

// Records the selection twice: the index for drawing and for the keys, the path to find the entry
// again in a later listing. An index without an entry leaves the old selection standing.
void FileListWidget::selectRow(int index) {
  const SftpFileModel* entry = entryAt(index);
  if (!entry) return;
  selectedPath_ = entry->path;
  selectedIndex_ = index;
  list_.showSelected({index});
}

void FileListWidget::onRowClicked(int index) {
  const SftpFileModel* entry = entryAt(index);
  if (!entry) return;
  // Copied because an event added below may bring a new listing, and selecting or navigating must
  // not depend on a pointer into the old one. A plain file is just selected.
  const SftpFileModel clicked = *entry;
  selectRow(index);
  if (clicked.isDirectory) services_.explorerBloc.add(NavigateToEvent{tab_.tabId, clicked.path});
  // Only the server knows where a link leads; one to a folder opens that folder.
  if (clicked.isLink) services_.explorerBloc.add(OpenLinkEvent{tab_.tabId, clicked.path});
}

void FileListWidget::onRowActivated(int index) {
  onRowClicked(index);
}

// Returning true ends the key's handling; false passes it on to the tree view, which is how arrows
// and type-ahead letters still work.
bool FileListWidget::onKey(GdkEventKey* event) {
  if (event->type != GDK_KEY_PRESS) return false;
  // The mask drops Caps Lock and Num Lock, which would otherwise make the comparisons with zero
  // and with Alt alone fail. Lowering the key lets Ctrl+C match with Caps Lock on.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  const SftpFileModel* selected = entryAt(selectedIndex_);
  // This tests the Ctrl bit alone, so Ctrl+Shift+C copies too, and Ctrl+Alt+Left ends here without
  // going back. The Alt shortcuts below compare the whole set and accept no second modifier.
  if (modifiers & GDK_CONTROL_MASK) {
    if (key == GDK_KEY_c) {
      // The key is consumed even when nothing is selected.
      if (selected) copyEntry(*selected);
      return true;
    }
    if (key == GDK_KEY_v) {
      paste();
      return true;
    }
    return false;
  }
  if (modifiers == GDK_MOD1_MASK && key == GDK_KEY_Left) {
    services_.explorerBloc.add(NavigateBackEvent{tab_.tabId});
    return true;
  }
  if (modifiers == GDK_MOD1_MASK && (key == GDK_KEY_Home || key == GDK_KEY_KP_Home)) {
    services_.explorerBloc.add(GoHomeEvent{tab_.tabId});
    return true;
  }
  if (modifiers == GDK_MOD1_MASK && key == GDK_KEY_Right) {
    services_.explorerBloc.add(NavigateForwardEvent{tab_.tabId});
    return true;
  }
  if (modifiers != 0) return false;
  switch (key) {
    case GDK_KEY_F5:
      services_.explorerBloc.add(RefreshDirectoryEvent{tab_.tabId});
      return true;
    case GDK_KEY_F2:
      if (selected) promptRename(tab_, *selected);
      return true;
    case GDK_KEY_Delete:
      if (selected) confirmDelete(tab_, *selected);
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      // Return opens the selected row by the same path as a click, so folders and links behave
      // alike for mouse and keyboard.
      if (selected) onRowClicked(selectedIndex_);
      return true;
    default:
      return false;
  }
}

// Shows where a link leads. The first query for a link starts the lookup and shows nothing; a
// query before the answer shows "logs → …", and one after it shows, for example, "logs →
// /var/log". Other entries have no tooltip.
bool FileListWidget::onTooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
  int bx = x, by = y;
  // The pointer position comes in widget coordinates, while rowAt expects those of the window the
  // rows are drawn in. A keyboard query has no useful position and takes the cursor's row.
  if (!keyboard) list_.convert_widget_to_bin_window_coords(x, y, bx, by);
  const int index = keyboard ? list_.cursorRow() : list_.rowAt(bx, by);
  const SftpFileModel* entry = entryAt(index);
  if (!entry || !entry->isLink) return false;
  const auto known = linkTargets_.find(entry->path);
  if (known == linkTargets_.end()) {
    // Asked once per link and listing; the tooltip is asked for again when the answer comes.
    linkTargets_.emplace(entry->path, std::nullopt);
    auto resolving = services_.sftp.realPath(tab_.serverId, entry->path);
    tasks_.spawn(std::move(resolving), [this, path = entry->path](std::string target) {
      // A new listing may have cleared the map while the server was answering; an answer for a
      // link no longer waiting there is dropped.
      if (linkTargets_.contains(path)) linkTargets_[path] = std::move(target);
      list_.trigger_tooltip_query();
    });
    return false;
  }
  tooltip->set_text(rowTooltip(index));
  Gtk::TreeModel::Path row;
  row.push_back(index);
  // Ties the tooltip to the row's area, so that GTK asks again once the pointer leaves it.
  list_.set_tooltip_row(tooltip, row);
  return true;
}

std::string FileListWidget::rowTooltip(int index) const {
  const SftpFileModel* entry = entryAt(index);
  if (!entry || !entry->isLink) return {};
  const auto known = linkTargets_.find(entry->path);
  // A link has three states in the map: absent when not yet asked about, present without a value
  // while waiting, and present with its target.
  const bool resolved = known != linkTargets_.end() && known->second;
  return displayText(entry->name) + " → " + (resolved ? displayText(*known->second) : std::string("…"));
}

// The event names the source server and tab, because the paste may happen in another one.
void FileListWidget::copyEntry(const SftpFileModel& entry) {
  services_.explorerBloc.add(CopyFilesEvent{{entry}, tab_.serverId, tab_.tabId});
  notices_.show("Copied: " + displayText(entry.name), NoticeTone::list, kSnackMs);
}

// Pastes into the folder the panel shows when this runs. The row menu's "Paste here" calls it too,
// so on a folder's row it pastes beside that folder, not into it.
void FileListWidget::paste() {
  const auto& clipboard = services_.explorerBloc.state().clipboard();
  if (!clipboard || !clipboard->hasContent()) return;
  services_.explorerBloc.add(PasteFilesEvent{tab_.tabId, tab_.serverId, tab_.path});
}

// Looks for the tab's server among the open connections to get its host. The path bar announces
// the bookmark; the row menu passes false and stays silent.
void FileListWidget::bookmark(const std::string& path, bool announce) {
  for (const auto& connection : services_.explorerBloc.state().connections()) {
    if (connection.id != tab_.serverId) continue;
    services_.explorerBloc.add(AddBookmarkEvent{tab_.serverId, path, connection.host});
    if (announce) notices_.show("Folder bookmarked", NoticeTone::list, kBookmarkSnackMs);
    return;
  }
  // A server no longer connected has no host to name the bookmark by.
}

// The target is the open folder, whichever row the pointer was over. Drops from inside the
// application and from outside both end here.
void FileListWidget::dropPayload(DragPayload payload) {
  services_.explorerBloc.add(DropFilesEvent{std::move(payload), tab_.tabId, tab_.serverId, tab_.path});
}

// A mixed drop is split: of three URIs with one refused, the other two are still dropped and a
// single warning is shown.
void FileListWidget::dropUris(const std::vector<std::string>& uris) {
  auto drop = drag_payload_codec::fromUris(uris);
  if (!drop.paths.empty()) dropPayload(DragPayload::local(std::move(drop.paths)));
  if (!drop.refused.empty()) notices_.show(kRefusedDrop, NoticeTone::warning);
}

// Builds the entries that suit this row. The actions run from idle after the menu has closed, when
// the listing may have been replaced, so they capture the entry by value, and those that need the
// original tab capture that as well.
std::vector<EntryMenuItem> FileListWidget::menuItems(const SftpFileModel& entry) {
  const Tab tab = tab_;
  auto act = [this](std::function<void()> action) { return tasks_.whileOpen(std::move(action)); };
  std::vector<EntryMenuItem> items;
  items.push_back({"Copy", "edit-copy-symbolic", "tone-dim", act([this, entry] { copyEntry(entry); })});
  items.push_back({"Paste here", "edit-paste-symbolic", "", act([this] { paste(); })});
  if (entry.isDirectory)
    items.push_back({"Add to bookmark", "bookmark-new-symbolic", "tone-pink",
                     act([this, entry] { bookmark(entry.path, false); })});
  // Both preview entries share this action, so a name that passes both tests gets two labels
  // leading to the same preview.
  auto preview =
      act([this, tab, entry] { tasks_.spawn(previewRemoteEntry(*this, services_, tab.serverId, entry)); });
  if (file_names::isPreviewable(entry.name))
    items.push_back({"Preview", "view-reveal-symbolic", "", preview});
  if (file_names::isTextFile(entry.name))
    items.push_back({"Open as text", "format-justify-left-symbolic", "", preview});
  items.push_back(EntryMenuItem::separator());
  items.push_back({"Rename", "document-edit-symbolic", "tone-blue",
                   act([this, tab, entry] { promptRename(tab, entry); })});
  items.push_back(
      {"Move", "go-jump-symbolic", "tone-amber", act([this, tab, entry] { promptMove(tab, entry); })});
  items.push_back(
      {"Delete", "edit-delete-symbolic", "tone-red", act([this, tab, entry] { confirmDelete(tab, entry); })});
  items.push_back(EntryMenuItem::separator());
  items.push_back(
      {"Compress to Zip", "package-x-generic-symbolic", "tone-cyan", act([this, tab, entry] {
         services_.explorerBloc.add(CompressToZipEvent{tab.tabId, tab.serverId, {entry.path}, false});
       })});
  // The archive is unpacked into the folder that was open when the menu was built, even if the tab
  // has moved on since.
  if (file_names::isArchive(entry.name)) {
    items.push_back({"Extract Archive", "document-open-symbolic", "tone-deep-orange", act([this, tab, entry] {
                       services_.explorerBloc.add(
                           ExtractArchiveEvent{tab.tabId, tab.serverId, entry.path, tab.path, false});
                     })});
  }
  return items;
}

std::vector<std::string> FileListWidget::menuLabels(int index) const {
  std::vector<std::string> labels;
  const SftpFileModel* entry = entryAt(index);
  if (!entry) return labels;
  // The items are built just to read their labels, and no action runs. The cast is needed because
  // menuItems stores a non-const this in its actions.
  for (const auto& item : const_cast<FileListWidget*>(this)->menuItems(*entry)) labels.push_back(item.label);
  return labels;
}

void FileListWidget::openMenu(int index, int x, int y) {
  const SftpFileModel* entry = entryAt(index);
  if (!entry) return;
  // menu_ keeps the menu alive after this method returns; the previous menu is released when the
  // next one is opened.
  menu_ = buildEntryMenu(menuItems(*entry));
  list_.popUp(*menu_, index, x, y);
}

// Gives the texts the row shows at the current width: four when the window is wide, the name alone
// when the other columns are hidden.
std::vector<std::string> FileListWidget::rowTexts(int index) const {
  const SftpFileModel* entry = entryAt(index);
  if (!entry) return {};
  if (!wide_) return {displayText(entry->name)};
  return {displayText(entry->name), entry->formattedSize(), timeText(*entry), entry->permissions};
}

// Takes the tab and entry by value, because the dialog may stay open while the panel moves to
// another folder or listing. The rename still goes to the original path.
void FileListWidget::promptRename(Tab tab, SftpFileModel entry) {
  Gtk::Window* parent = window();
  if (!parent) return;
  auto asking = panel_dialogs::askNewName(*parent, entry.name, entry.isDirectory, "confirm-action");
  tasks_.spawn(std::move(asking), [this, tab, path = entry.path](std::optional<std::string> newName) {
    if (!newName) return;
    // The renamed entry takes the focus and the selection once the folder is listed again.
    renamed_ = Renamed{cacheKey(tab.serverId, tab.path), *newName};
    services_.explorerBloc.add(RenameFileEvent{tab.tabId, tab.serverId, path, *newName, false});
  });
}

void FileListWidget::confirmDelete(Tab tab, SftpFileModel entry) {
  Gtk::Window* parent = window();
  if (!parent) return;
  auto asking = panel_dialogs::confirm(
      *parent, {"Confirm Delete", "Are you sure you want to delete \"" + displayText(entry.name) + "\"?",
                "Delete", "danger-action"});
  tasks_.spawn(std::move(asking), [this, tab, entry](bool yes) {
    // The question names the entry the dialog was opened for, and that copy is what gets deleted,
    // whatever is selected by then.
    if (yes) services_.explorerBloc.add(DeleteFilesEvent{tab.tabId, tab.serverId, {entry}, std::nullopt});
  });
}

void FileListWidget::promptMove(Tab tab, SftpFileModel entry) {
  Gtk::Window* parent = window();
  if (!parent) return;
  // The picker starts in the entry's own folder. It browses the same server, which is why the
  // event below gives the same tab and server as both source and target.
  auto picking = DirectoryPickerDialog::pick(*parent, services_.sftp, tab.serverId, tab.path, false);
  tasks_.spawn(std::move(picking), [this, tab, path = entry.path](std::optional<std::string> folder) {
    if (folder)
      services_.explorerBloc.add(
          MoveFilesEvent{tab.tabId, tab.tabId, tab.serverId, tab.serverId, {path}, *folder});
  });
}

void FileListWidget::promptNewFolder(Tab tab) {
  Gtk::Window* parent = window();
  if (!parent) return;
  auto asking = panel_dialogs::askFolderName(*parent, "confirm-action");
  tasks_.spawn(std::move(asking), [this, tab](std::optional<std::string> name) {
    // The folder is created where the dialog was opened, not where the panel may be by the time a
    // name is given; a cancelled dialog gives no name and adds no event.
    if (name) services_.explorerBloc.add(CreateDirectoryEvent{tab.tabId, tab.serverId, tab.path, *name});
  });
}

}  // namespace prellix
