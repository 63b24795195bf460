/*
 * Shows one local folder as a list with ticks and turns clicks, keys, menu choices and drops into
 * explorer events. Folders are read in the background under a number taken from latestNavigation_,
 * and a result whose number is no longer the latest is dropped. A good listing becomes entries_,
 * which the columns, the menu and the keys read by row index. The panel's folder and the local
 * tab's path follow each other: showListing() reports a move to the bloc, and onState() follows
 * moves made elsewhere.
 */
#include "features/explorer/widgets/local_file_list_widget.h"

#include <cstdlib>

#include "app/sftp_prellix_app.h"
#include "async/executor.h"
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
#include "features/explorer/widgets/file_preview_widget.h"
#include "features/explorer/widgets/panel_dialogs.h"
#include "models/display_text.h"

namespace prellix {

namespace {

using local_listing::LocalEntry;

// A folder's entries, or why it could not be listed.
struct FolderListing {
  // Null when failure holds a text. The vector is const and shared, so it passes from the
  // background job to the panel without a copy of the entries.
  std::shared_ptr<const std::vector<LocalEntry>> entries;
  std::optional<std::string> failure;
};

// Turns a std::exception into a text, so that the callers get a result to show. The path is taken
// by value because the coroutine goes on after the caller has returned.
Task<FolderListing> readFolder(std::string path) {
  FolderListing listed;
  try {
    auto job = [path] {
      return std::make_shared<const std::vector<LocalEntry>>(local_listing::listFolder(path));
    };
    auto work = runInBackground(std::move(job));
    listed.entries = co_await std::move(work);
  } catch (const std::exception& error) {
    listed.failure = error.what();
  }
  co_return listed;
}

constexpr int kSnackMs = 2000;
constexpr int kBookmarkSnackMs = 1000;

// A folder's cell stays empty.
std::string sizeText(const LocalEntry& entry) {
  return entry.isDirectory ? std::string() : formatByteSize(entry.size);
}

}  // namespace

// Builds the widgets, connects their signals and subscribes to the bloc last. No folder is read
// here: the first listing waits until the panel is mapped.
LocalFileListWidget::LocalFileListWidget(AppServices& services, SnackBarHost& notices)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      services_(services),
      notices_(notices),
      header_(58, {{"Size", 90, true}, {"Modified", 110, true}}) {
  FilePanelStyle::install();
  set_name("local-file-list");
  get_style_context()->add_class("local-panel");

  pack_start(bar_, false, false);
  pack_start(header_, false, false);
  pack_start(dropArea_, true, true);
  dropArea_.set_name("local-drop-area");
  dropArea_.get_style_context()->add_class("list-area");
  dropArea_.set_can_focus(true);
  // A Tab stop of its own (the keys of an empty folder land here): it needs a name to be announced.
  setAccessibleName(dropArea_, "Local folder");
  dropArea_.add(listStack_);

  spinner_.set_size_request(32, 32);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(spinner_, "Loading");

  errorView_.get_style_context()->add_class("error-view");
  errorView_.set_halign(Gtk::ALIGN_CENTER);
  errorView_.set_valign(Gtk::ALIGN_CENTER);
  lock_.set_from_icon_name("system-lock-screen-symbolic", Gtk::ICON_SIZE_DIALOG);
  lock_.set_pixel_size(40);
  lock_.get_style_context()->add_class("lock");
  errorText_.set_name("local-error");
  errorText_.set_justify(Gtk::JUSTIFY_CENTER);
  errorText_.set_line_wrap(true);
  errorText_.set_max_width_chars(60);
  auto* retryBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* retryIcon = Gtk::make_managed<Gtk::Image>();
  retryIcon->set_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
  retryBox->pack_start(*retryIcon, false, false);
  retryBox->pack_start(*Gtk::make_managed<Gtk::Label>("Retry"), false, false);
  retry_.add(*retryBox);
  retry_.set_name("local-retry");
  retry_.set_relief(Gtk::RELIEF_NONE);
  retry_.set_halign(Gtk::ALIGN_CENTER);
  retry_.get_style_context()->add_class("retry-button");
  setAccessibleName(retry_, "Retry");
  errorView_.pack_start(lock_, false, false);
  errorView_.pack_start(errorText_, false, false);
  errorView_.pack_start(retry_, false, false);

  emptyView_.get_style_context()->add_class("empty-folder");
  emptyView_.pack_start(emptyText_, true, true);

  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);
  list_.set_name("local-entries");
  setAccessibleName(list_, "Local files");
  // Given as a function, so the hover colour can be asked for again after a change of theme.
  list_.setRowColours([] {
    return EntryListView::RowColours{FilePanelStyle::colors().hover(), AppColors::accent.withAlpha(40)};
  });
  // render() picks the page by these four names, so both places must agree.
  listStack_.add(scroller_, "list");
  listStack_.add(spinner_, "loading");
  listStack_.add(errorView_, "error");
  listStack_.add(emptyView_, "empty");
  fillColumns();

  bar_.parent().signal_clicked().connect([this] { navigate(local_listing::parentPath(currentPath_)); });
  bar_.refresh().signal_clicked().connect([this] { navigate(currentPath_); });
  bar_.newFolder().signal_clicked().connect([this] { promptNewFolder(); });
  bar_.copy().signal_clicked().connect([this] { copySelected(); });
  bar_.download().signal_clicked().connect([this] { pasteHere(); });
  bar_.bookmark().signal_clicked().connect([this] {
    services_.explorerBloc.add(AddBookmarkEvent{kLocalId, currentPath_, "Local"});
    notices_.show("Folder bookmarked", NoticeTone::list, kBookmarkSnackMs);
  });
  retry_.signal_clicked().connect([this] { navigate(currentPath_); });

  list_.signalRowClicked().connect([this](int index) { tap(index); });
  list_.signalRowActivated().connect([this](int index) { tap(index); });
  list_.signalRowMenu().connect([this](int index, int x, int y) { openMenu(index, x, y); });
  list_.setSearchName([this](int index) { return entryAt(index) ? entryAt(index)->name : std::string(); });
  list_.enableDrag(
      [this](int index) { return dragLabel(index); },
      [this](int index) { return drag_payload_codec::encode(DragPayload::local(draggedPaths(index))); });
  // Connected ahead of the default handler, so the panel sees its keys before the list's own
  // bindings do. The second connection covers the pages that show no list.
  list_.signal_key_press_event().connect(sigc::mem_fun(*this, &LocalFileListWidget::onKey), false);
  dropArea_.signal_key_press_event().connect(sigc::mem_fun(*this, &LocalFileListWidget::onKey), false);
  dropArea_.signalPayloadDropped().connect([this](DragPayload payload) { dropPayload(std::move(payload)); });

  signal_size_allocate().connect([this](Gtk::Allocation&) {
    // get_toplevel() returns the topmost widget even when that is no window yet, hence the second
    // test.
    if (auto* top = get_toplevel(); top && top->get_is_toplevel()) setWindowWidth(top->get_allocated_width());
  });
  // The start folder is chosen once the panel has been drawn.
  signal_map().connect([this] {
    // The map signal comes again each time the panel is shown; only the first one may choose the
    // start folder.
    if (restored_) return;
    restored_ = true;
    Glib::signal_idle().connect_once(tasks_.whileOpen([this] { restoreOrInit(); }));
  });

  // Noted before listening, so that the first onState() does not take the present path and trigger
  // for a change.
  const ExplorerState& state = services_.explorerBloc.state();
  lastTabPath_ = localTabPath();
  lastRefreshTrigger_ = state.refreshTrigger();
  show_all();
  render();
  subscription_ = services_.explorerBloc.listen([this](const ExplorerState& next) { onState(next); });
}

// The slots capture this, so they are cut before the members go.
LocalFileListWidget::~LocalFileListWidget() {
  subscription_.disconnect();
  monitorChanged_.disconnect();
  if (monitor_) monitor_->cancel();
}

// The cell functions hold no entry; they look it up by row when the cell is filled. A new listing
// therefore needs new rows but no new columns.
void LocalFileListWidget::fillColumns() {
  auto row = [this](int index) { return entryAt(index); };
  list_.addColumn("check", cells::check(), 30, [this, row](GtkCellRenderer* cell, int index) {
    // Ticks are kept by path, not by row, so they survive a change of order.
    if (const LocalEntry* entry = row(index)) cells::setChecked(cell, selection_.contains(entry->path));
  });
  list_.addColumn("icon", cells::icon(4), 28, [row](GtkCellRenderer* cell, int index) {
    const LocalEntry* entry = row(index);
    if (!entry) return;
    const AppColors colors = FilePanelStyle::colors();
    // Folders are sorted out first because localIcon() goes by the name alone: a folder called
    // a.zip still gets the folder icon.
    const auto kind = entry->isDirectory ? file_names::IconKind::folder : file_names::localIcon(entry->name);
    cells::setIcon(cell,
                   entryIcon(kind, entry->isDirectory ? colors.folderIcon() : colors.textMuted())->gobj());
  });
  list_.addColumn("Name", cells::text(13, false, 0, 4), -1, [row](GtkCellRenderer* cell, int index) {
    const LocalEntry* entry = row(index);
    if (!entry) return;
    const AppColors colors = FilePanelStyle::colors();
    // Names that start with a dot, such as .profile, are drawn in the muted colour.
    cells::setText(cell, entry->name, entry->name.starts_with('.') ? colors.textMuted() : colors.textDim());
  });
  sizeColumn_ =
      &list_.addColumn("Size", cells::text(12, false, 1, 5), 90, [row](GtkCellRenderer* cell, int index) {
        if (const LocalEntry* entry = row(index))
          cells::setText(cell, sizeText(*entry), FilePanelStyle::colors().textMuted());
      });
  dateColumn_ = &list_.addColumn(
      "Modified", cells::text(12, false, 1, 5), 110, [row](GtkCellRenderer* cell, int index) {
        if (const LocalEntry* entry = row(index))
          cells::setText(cell, entry_dates::shortText(entry->modified), FilePanelStyle::colors().textMuted());
      });
}

// Null while the panel is in no window, since the topmost widget is then not a Gtk::Window. The
// prompts below do nothing in that case.
Gtk::Window* LocalFileListWidget::window() {
  return dynamic_cast<Gtk::Window*>(get_toplevel());
}

void LocalFileListWidget::setWindowWidth(int width) {
  const bool wide = width >= kWideWindow;
  // This runs at every size allocation, so the columns are touched only when the width crosses the
  // limit. A width equal to kWideWindow counts as wide.
  if (wide == wide_) return;
  wide_ = wide;
  sizeColumn_->set_visible(wide);
  dateColumn_->set_visible(wide);
}

// Null for a row outside the listing, which callers must test. The pointer leads into entries_ and
// is good only until another listing replaces it, so code that waits for a dialog takes a copy.
// entries_ itself is not tested and must point to a vector, even an empty one.
const LocalEntry* LocalFileListWidget::entryAt(int index) const {
  if (index < 0 || index >= int(entries_->size())) return nullptr;
  return &(*entries_)[std::size_t(index)];
}

// Scans the listing from the top; -1 means that no entry has this name.
int LocalFileListWidget::indexOf(const std::string& name) const {
  for (std::size_t i = 0; i < entries_->size(); ++i)
    if ((*entries_)[i].name == name) return int(i);
  return -1;
}

// With no local tab the path counts as "/", which restoreOrInit() reads as nothing to restore.
std::string LocalFileListWidget::localTabPath() const {
  const TabModel* tab = services_.explorerBloc.state().tabById(kLocalId);
  return tab ? tab->currentPath() : "/";
}

// Runs for each new state, but lists again only when the tab's path changed or the refresh trigger
// grew. The bar is redrawn every time because its download label depends on the clipboard.
void LocalFileListWidget::onState(const ExplorerState& state) {
  const TabModel* tab = state.tabById(kLocalId);
  const std::string tabPath = tab ? tab->currentPath() : "/";
  const bool moved = tabPath != lastTabPath_;
  const bool refreshed = state.refreshTrigger() > lastRefreshTrigger_;
  lastTabPath_ = tabPath;
  lastRefreshTrigger_ = state.refreshTrigger();
  renderBar();
  // The tab catching up with the panel's own navigation is no reason to
  // list the folder again.
  const bool echo = moved && !refreshed && tabPath == currentPath_ && !loading_ && !error_;
  // If the panel already shows /a/b and the tab moves from /a to /a/b, that is an echo and nothing
  // is read. With a refresh asked for, or an error on screen, the same path is read again.
  if ((moved || refreshed) && !echo) navigate(tabPath);
}

void LocalFileListWidget::restoreOrInit() {
  const std::string tabPath = localTabPath();
  if (tabPath == "/") {
    // getenv() gives null when HOME is not set, and that is passed on as it is.
    navigate(local_listing::defaultFolder(std::getenv("HOME")));
  } else {
    navigate(tabPath);
  }
}

// Shows the spinner and drops the ticks and an old error at once, while currentPath_ and entries_
// keep the old folder until the new listing is in. The path is taken by value, so callers may pass
// currentPath_ or an entry's own path.
void LocalFileListWidget::navigate(std::string path) {
  loading_ = true;
  error_.reset();
  selection_.clear();
  render();
  const std::uint64_t navigation = ++latestNavigation_;
  auto listing = readFolder(path);
  tasks_.spawn(std::move(listing), [this, path, navigation](FolderListing listed) mutable {
    // Counts every read that ended, also one dropped on the next line.
    ++listingsEnded_;
    // Two quick moves may get the numbers 5 and 6. If 6 ends first it is shown, and 5 is dropped
    // when it ends, so a slow folder cannot replace a newer one.
    if (navigation != latestNavigation_) return;
    showListing(std::move(path), std::move(listed.entries), std::move(listed.failure));
  });
}

void LocalFileListWidget::showListing(std::string path, std::shared_ptr<const std::vector<LocalEntry>> listed,
                                      std::optional<std::string> failure) {
  // Returns before anything else changes: the monitor, currentPath_ and entries_ still belong to
  // the last folder that was listed.
  if (failure) {
    error_ = failure;
    loading_ = false;
    render();
    return;
  }
  watch(path);
  // The local tab's history follows the panel.
  if (localTabPath() != path) services_.explorerBloc.add(NavigateToEvent{kLocalId, path});
  // Compared before currentPath_ is overwritten; it tells setRows() whether this is a move or the
  // same folder listed again.
  const bool anotherFolder = path != currentPath_;
  currentPath_ = path;
  entries_ = std::move(listed);
  // The map holds row numbers of the old vector. refreshSelectionMarks() fills it again when a
  // tick needs it.
  rowOfPath_.clear();
  loading_ = false;
  showEntries(anotherFolder);
  render();
  // Comes after the rows are set, since a row must be in the list before it can take the focus.
  focusRenamed();
}

void LocalFileListWidget::watch(const std::string& path) {
  // A refresh of the same folder keeps its monitor. If monitoring failed before, monitor_ is null
  // and the next listing tries again.
  if (monitor_ && path == watchedPath_) return;
  monitorChanged_.disconnect();
  if (monitor_) monitor_->cancel();
  monitor_.reset();
  watchedPath_ = path;
  try {
    // With this flag a rename inside the folder is reported as a rename, not as a deletion and a
    // creation.
    monitor_ = Gio::File::create_for_path(path)->monitor_directory(Gio::FILE_MONITOR_WATCH_MOVES);
  } catch (const Glib::Error&) {
    return;  // a folder that cannot be watched is still listed; refresh shows changes
  }
  monitorChanged_ = monitor_->signal_changed().connect(
      [this](const Glib::RefPtr<Gio::File>&, const Glib::RefPtr<Gio::File>&, Gio::FileMonitorEvent event) {
        // A file being written says so many times a second; it is listed again
        // once it is done (and when it appears, goes or is renamed).
        if (event == Gio::FILE_MONITOR_EVENT_CHANGED || event == Gio::FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED)
          return;
        // The first event starts the timer and the others wait for it: fifty files that appear
        // within kRelistDelayMs cause one listing, not fifty.
        if (relistPending_) return;
        relistPending_ = true;
        Glib::signal_timeout().connect_once(tasks_.whileOpen([this] {
          // Cleared before the read starts, so a change that happens during it sets a new timer.
          relistPending_ = false;
          relist();
        }),
                                            kRelistDelayMs);
      });
}

// Reads the shown folder again without the spinner. It takes a number too, so a navigate() that
// starts meanwhile makes this result stale.
void LocalFileListWidget::relist() {
  // A navigation under way lists afresh anyway.
  if (loading_ || error_) return;
  const std::uint64_t navigation = ++latestNavigation_;
  auto listing = readFolder(currentPath_);
  tasks_.spawn(std::move(listing), [this, path = currentPath_, navigation](FolderListing listed) {
    ++listingsEnded_;
    if (navigation != latestNavigation_ || path != currentPath_) return;
    // If the folder can no longer be read, the error page stays until navigate() clears it,
    // because relist() returns at once while error_ is set.
    if (listed.failure) {
      error_ = listed.failure;
      render();
      return;
    }
    showRelisted(std::move(listed.entries));
  });
}

void LocalFileListWidget::showRelisted(std::shared_ptr<const std::vector<LocalEntry>> listed) {
  // Ticks stay on the entries still there; the focus stays on its entry.
  std::unordered_set<std::string> present;
  for (const auto& entry : *listed) present.insert(entry.path);
  // Collected first, so that the selection does not change while its paths are being walked.
  std::vector<std::string> gone;
  for (const auto& path : selection_.paths())
    if (!present.contains(path)) gone.push_back(path);
  selection_.remove(gone);
  // Read before entries_ is replaced, and kept as a name because row numbers shift: with the focus
  // on c in a, b, c, the deletion of a moves c from row 2 to row 1.
  const LocalEntry* focused = entryAt(list_.cursorRow());
  const std::optional<std::string> focusedName = focused ? std::optional(focused->name) : std::nullopt;
  const bool hadFocus = list_.has_focus();
  const double scrolled = scroller_.get_vadjustment()->get_value();
  entries_ = std::move(listed);
  rowOfPath_.clear();
  list_.setRows(int(entries_->size()), false);
  // The list keeps its place: a new model starts at the top once it is laid out.
  Glib::signal_idle().connect_once(
      tasks_.whileOpen([this, scrolled] { scroller_.get_vadjustment()->set_value(scrolled); }));
  // The map was emptied above, so the remaining ticks are matched with the new row numbers.
  refreshSelectionMarks();
  // The focus moves only if the list had it, so a listing in the background does not take the
  // keyboard from another widget.
  if (focusedName && hadFocus) list_.focusRow(indexOf(*focusedName));
  render();
  focusRenamed();
}

// A listing read before the rename took effect lacks the new name, so renamed_ then stays for the
// next one. It is dropped when the row is found or another folder is shown.
void LocalFileListWidget::focusRenamed() {
  if (!renamed_) return;
  if (renamed_->folder != currentPath_) {
    renamed_.reset();  // the user went elsewhere meanwhile
    return;
  }
  if (const int row = indexOf(renamed_->name); row >= 0) {
    renamed_.reset();
    list_.focusRow(row);
  }
}

void LocalFileListWidget::showEntries(bool anotherFolder) {
  list_.setRows(int(entries_->size()), anotherFolder);
  list_.showSelected({});
  // A hidden panel must not take the focus, and an empty folder shows no list that could hold it.
  if (get_mapped() && !entries_->empty()) list_.grab_focus();
}

// The order of the tests matters: loading comes before an error, and an error before the entries,
// because old entries are still held in both cases.
void LocalFileListWidget::render() {
  if (loading_) {
    spinner_.start();
    listStack_.set_visible_child("loading");
  } else {
    spinner_.stop();
    if (error_) {
      errorText_.set_text(displayText(*error_));
      listStack_.set_visible_child("error");
    } else {
      listStack_.set_visible_child(entries_->empty() ? "empty" : "list");
    }
  }
  // The area is a Tab stop only while it shows no list: a focusable box around the list would keep
  // Tab from ever reaching the rows.
  dropArea_.set_can_focus(loading_ || error_ || entries_->empty());
  renderBar();
}

void LocalFileListWidget::renderBar() {
  bar_.render({currentPath_, selection_.size(),
               clipboard_labels::localDownload(services_.explorerBloc.state().clipboard().get())});
}

// Turns ticked paths into row numbers. The map is built only when there is a tick, so just opening
// a folder does not pay for it, and later ticks reuse it. Code that replaces entries_ must clear
// rowOfPath_, or the marks land on rows of the old listing.
void LocalFileListWidget::refreshSelectionMarks() {
  if (rowOfPath_.empty() && !selection_.empty()) {
    for (std::size_t i = 0; i < entries_->size(); ++i) rowOfPath_.emplace((*entries_)[i].path, int(i));
  }
  std::vector<int> rows;
  for (const auto& path : selection_.paths()) {
    if (auto found = rowOfPath_.find(path); found != rowOfPath_.end()) rows.push_back(found->second);
  }
  list_.showSelected(rows);
  renderBar();
}

// A click toggles a file's tick. A folder is opened as well, and navigate() clears the selection,
// so no tick is left behind.
void LocalFileListWidget::tap(int index) {
  const LocalEntry* entry = entryAt(index);
  if (!entry) return;
  const LocalEntry tapped = *entry;
  selection_.toggle(tapped.path);
  refreshSelectionMarks();
  if (tapped.isDirectory) navigate(tapped.path);
}

// Returns true for a key of the panel even when there is nothing to do, such as F2 without a row
// or Backspace at "/", so that the key goes no further.
bool LocalFileListWidget::onKey(GdkEventKey* event) {
  if (event->type != GDK_KEY_PRESS) return false;
  // Lock keys such as Num Lock are masked out, and the key is lowered so that Ctrl+C also works
  // with Caps Lock on.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (modifiers & GDK_CONTROL_MASK) {
    if (key == GDK_KEY_c) {
      copySelected();
      return true;
    }
    if (key == GDK_KEY_v) {
      pasteHere();
      return true;
    }
    // Other Control chords are left to the list's own bindings.
    return false;
  }
  if ((modifiers == GDK_MOD1_MASK && key == GDK_KEY_Up) || (modifiers == 0 && key == GDK_KEY_BackSpace)) {
    if (currentPath_ != "/") navigate(local_listing::parentPath(currentPath_));
    return true;
  }
  if (modifiers != 0) return false;
  // Both F2 and Delete start from the cursor's row; confirmDelete() then asks the selection which
  // paths belong to it.
  const LocalEntry* atCursor = entryAt(list_.cursorRow());
  switch (key) {
    case GDK_KEY_F5:
      navigate(currentPath_);
      return true;
    case GDK_KEY_F2:
      if (atCursor) promptRename(*atCursor);
      return true;
    case GDK_KEY_Delete:
      if (atCursor) confirmDelete(*atCursor);
      return true;
    default:
      return false;
  }
}

void LocalFileListWidget::copySelected() {
  if (selection_.empty()) return;
  services_.explorerBloc.add(CopyLocalFilesEvent{selection_.paths(), kLocalId});
  notices_.show("Copied " + std::to_string(selection_.size()) + " item(s) from Local", NoticeTone::list,
                kSnackMs);
}

void LocalFileListWidget::pasteHere() {
  const auto& clipboard = services_.explorerBloc.state().clipboard();
  // The bar's button and Ctrl+V get here without a test of their own, so an empty clipboard must
  // end here.
  if (!clipboard || !clipboard->hasContent()) return;
  services_.explorerBloc.add(PasteFilesEvent{kLocalId, kLocalId, currentPath_});
}

void LocalFileListWidget::dropPayload(DragPayload payload) {
  services_.explorerBloc.add(DropFilesEvent{std::move(payload), kLocalId, kLocalId, currentPath_});
}

// With no ticks this is the row's name; with three ticks it is "3 local file(s)".
std::string LocalFileListWidget::dragLabel(int index) const {
  const LocalEntry* entry = entryAt(index);
  if (!entry) return {};
  if (selection_.empty()) return entry->name;
  return std::to_string(selection_.size()) + " local file(s)";
}

std::vector<std::string> LocalFileListWidget::draggedPaths(int index) const {
  const LocalEntry* entry = entryAt(index);
  if (!entry) return {};
  return selection_.dragged(entry->path);
}

// The actions capture the entry by value, because a new listing may replace entries_ while the
// menu is open.
std::vector<EntryMenuItem> LocalFileListWidget::menuItems(const LocalEntry& entry) {
  auto act = [this](std::function<void()> action) { return tasks_.whileOpen(std::move(action)); };
  const auto& clipboard = services_.explorerBloc.state().clipboard();
  std::vector<EntryMenuItem> items;
  items.push_back({"Copy", "edit-copy-symbolic", "tone-success", act([this, entry] {
                     // Adds to the ticks instead of replacing them: with a and b ticked, Copy on c
                     // copies all three and leaves c ticked.
                     selection_.add(entry.path);
                     refreshSelectionMarks();
                     copySelected();
                   })});
  if (clipboard && clipboard->hasContent())
    items.push_back(
        {"Paste / Download here", "folder-download-symbolic", "tone-accent", act([this] { pasteHere(); })});
  auto preview = act([this, entry] { showFilePreview(*this, entry.name, entry.path); });
  if (file_names::isPreviewable(entry.name))
    items.push_back({"Preview", "view-reveal-symbolic", "tone-info", preview});
  if (file_names::isTextFile(entry.name))
    items.push_back({"Open as text", "format-justify-left-symbolic", "tone-teal", preview});
  if (entry.isDirectory) {
    items.push_back({"Add to bookmark", "bookmark-new-symbolic", "tone-pink", act([this, entry] {
                       services_.explorerBloc.add(AddBookmarkEvent{kLocalId, entry.path, "Local"});
                     })});
  }
  items.push_back(EntryMenuItem::separator());
  items.push_back(
      {"Rename", "document-edit-symbolic", "tone-blue", act([this, entry] { promptRename(entry); })});
  items.push_back({"Move", "go-jump-symbolic", "tone-amber", act([this, entry] { promptMove(entry.path); })});
  items.push_back(
      {"Delete", "edit-delete-symbolic", "tone-red", act([this, entry] { confirmDelete(entry); })});
  items.push_back(EntryMenuItem::separator());
  items.push_back({"Compress to Zip", "package-x-generic-symbolic", "tone-cyan", act([this, entry] {
                     // targetsFor() is asked when the item is chosen, not when the menu is built.
                     services_.explorerBloc.add(
                         CompressToZipEvent{kLocalId, kLocalId, selection_.targetsFor(entry.path), true});
                   })});
  if (file_names::isArchive(entry.name)) {
    items.push_back({"Extract Archive", "document-open-symbolic", "tone-deep-orange", act([this, entry] {
                       services_.explorerBloc.add(
                           ExtractArchiveEvent{kLocalId, kLocalId, entry.path, currentPath_, true});
                     })});
  }
  return items;
}

std::vector<std::string> LocalFileListWidget::menuLabels(int index) const {
  std::vector<std::string> labels;
  const LocalEntry* entry = entryAt(index);
  if (!entry) return labels;
  // menuItems() is not const because its actions change the panel. Only the labels are read here
  // and no action runs.
  for (const auto& item : const_cast<LocalFileListWidget*>(this)->menuItems(*entry))
    labels.push_back(item.label);
  return labels;
}

void LocalFileListWidget::openMenu(int index, int x, int y) {
  const LocalEntry* entry = entryAt(index);
  if (!entry) return;
  // The member keeps the menu alive while it is up; the previous one goes at this assignment.
  menu_ = buildEntryMenu(menuItems(*entry));
  list_.popUp(*menu_, index, x, y);
}

std::vector<std::string> LocalFileListWidget::rowTexts(int index) const {
  const LocalEntry* entry = entryAt(index);
  if (!entry) return {};
  // Matches the columns on screen: a narrow window shows the name alone.
  if (!wide_) return {displayText(entry->name)};
  return {displayText(entry->name), sizeText(*entry), entry_dates::shortText(entry->modified)};
}

void LocalFileListWidget::promptRename(LocalEntry entry) {
  Gtk::Window* parent = window();
  if (!parent) return;
  auto asking = panel_dialogs::askNewName(*parent, entry.name, entry.isDirectory, "rename-local-action");
  tasks_.spawn(std::move(asking), [this, path = entry.path](std::optional<std::string> newName) {
    if (!newName) return;
    // The renamed entry takes the focus (not a tick) once the folder is listed again.
    renamed_ = Renamed{currentPath_, *newName};
    // Sent after renamed_ is set, so the name is already known to whichever listing comes next.
    services_.explorerBloc.add(RenameFileEvent{kLocalId, kLocalId, path, *newName, true});
  });
}

void LocalFileListWidget::confirmDelete(LocalEntry entry) {
  Gtk::Window* parent = window();
  if (!parent) return;
  // Settled when the question is asked, so a yes deletes what the question was about even if the
  // ticks change meanwhile.
  std::vector<std::string> paths = selection_.targetsFor(entry.path);
  panel_dialogs::Confirm what;
  if (paths.size() == 1) {
    what = {"Confirm Delete",
            "Are you sure you want to delete \"" + displayText(entry.name) +
                "\"? This will also delete all sub-files if it is a folder.",
            "Delete", "danger-action"};
  } else {
    const std::string n = std::to_string(paths.size());
    what = {"Delete " + n + " items",
            "Are you sure you want to delete these " + n +
                " items? This will also delete all sub-files inside folders.",
            "Delete", "danger-action"};
  }
  auto asking = panel_dialogs::confirm(*parent, std::move(what));
  tasks_.spawn(std::move(asking), [this, paths = std::move(paths)](bool yes) {
    if (!yes) return;
    services_.explorerBloc.add(DeleteFilesEvent{kLocalId, kLocalId, {}, paths});
    // The ticks go at once, without waiting for the deletion. The rows stay until a new listing
    // leaves them out.
    selection_.remove(paths);
    refreshSelectionMarks();
  });
}

// Moves just the entry the menu was opened on; the ticks play no part. The picker opens at the
// shown folder, and without a chosen folder no event is sent.
void LocalFileListWidget::promptMove(std::string path) {
  Gtk::Window* parent = window();
  if (!parent) return;
  auto picking = DirectoryPickerDialog::pick(*parent, services_.sftp, kLocalId, currentPath_, true);
  tasks_.spawn(std::move(picking), [this, path = std::move(path)](std::optional<std::string> folder) {
    if (folder)
      services_.explorerBloc.add(MoveFilesEvent{kLocalId, kLocalId, kLocalId, kLocalId, {path}, *folder});
  });
}

// Only asks for the name and sends an event; the panel adds no row itself, and the new folder
// appears with a later listing.
void LocalFileListWidget::promptNewFolder() {
  Gtk::Window* parent = window();
  if (!parent) return;
  auto asking = panel_dialogs::askFolderName(*parent, "create-local-action");
  // The folder the panel shows when the name comes back.
  tasks_.spawn(std::move(asking), [this](std::optional<std::string> name) {
    if (name) services_.explorerBloc.add(CreateDirectoryEvent{kLocalId, kLocalId, currentPath_, *name});
  });
}

}  // namespace prellix
