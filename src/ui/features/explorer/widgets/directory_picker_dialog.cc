/*
 * Lets the user walk through local or remote folders in a modal dialog and returns the chosen path
 * to a waiting coroutine. pick creates the dialog, starts the first listing and awaits the result.
 * Every move to another folder goes through loadDirectories, whose listing comes back to
 * showListed; render then brings the widgets in line with the path, the loading flag, the error
 * and the folder names. All ways of closing end in complete, which settles the result once.
 */
#include "features/explorer/widgets/directory_picker_dialog.h"

#include <algorithm>

#include "async/errors.h"
#include "async/executor.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/common/widgets/window_style.h"
#include "features/explorer/picker/folder_picking.h"
#include "models/display_text.h"
#include "ssh/sftp_service.h"
#include "theme/app_colors.h"

namespace prellix {

namespace {

constexpr int kContentSize = 400;
// Rows go into the list in slices so that a folder of 100,000 subfolders never holds the window up.
constexpr std::size_t kRowsPerSlice = 1000;

Gdk::RGBA rgba(Color color) {
  Gdk::RGBA value;
  value.set_rgba(color.redF(), color.greenF(), color.blueF(), color.alphaF());
  return value;
}

Task<std::vector<std::string>> localFolders(std::string path) {
  // Listing and sorting both run in the background, and the job holds its own copy of the path.
  auto job = [path] {
    auto found = folder_picking::listLocalFolders(path);
    folder_picking::sortNames(found);
    return found;
  };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

Task<std::vector<std::string>> remoteFolders(SftpService& sftp, std::string serverId, std::string path,
                                             CancellationToken cancelled) {
  auto listing = sftp.listDirectory(serverId, path);
  auto entries = co_await std::move(listing);
  // If cancellation came while the listing was awaited, the sort is not started and an empty list
  // is returned.
  if (cancelled.cancelled()) co_return std::vector<std::string>{};
  // Sorting a large folder's names would stall the window: it happens on the pool.
  auto job = [entries = std::move(entries)]() mutable {
    std::vector<std::string> found;
    for (auto& entry : entries) {
      // Only directories are kept. The job owns the entries, so their names can be moved out
      // instead of copied, which is why the lambda is mutable.
      if (entry.isDirectory) found.push_back(std::move(entry.name));
    }
    folder_picking::sortNames(found);
    return found;
  };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

}  // namespace

Task<std::optional<std::string>> DirectoryPickerDialog::pick(Gtk::Window& parent, SftpService& sftp,
                                                             std::string serverId, std::string startFolder,
                                                             bool local) {
  // The coroutine owns the dialog, which therefore lives until the answer has arrived and is
  // destroyed when the coroutine ends.
  auto dialog = std::make_unique<DirectoryPickerDialog>(parent, sftp, std::move(serverId),
                                                        std::move(startFolder), local);
  dialog->start();
  dialog->present();
  auto waiting = dialog->result();
  auto chosen = co_await std::move(waiting);
  co_return chosen;
}

DirectoryPickerDialog::DirectoryPickerDialog(Gtk::Window& parent, SftpService& sftp, std::string serverId,
                                             std::string startFolder, bool local)
    : Gtk::Dialog("Select Destination", parent, true),
      sftp_(sftp),
      serverId_(std::move(serverId)),
      local_(local),
      currentPath_(std::move(startFolder)) {
  set_name("directory-picker");
  get_style_context()->add_class("prellix-dialog");
  get_style_context()->add_class("bg-dialog-background");
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  property_destroy_with_parent() = true;
  set_skip_taskbar_hint(true);
  // The widgets must exist before render uses them. No folder is listed yet; that waits for start.
  buildContent();
  render();
}

DirectoryPickerDialog::~DirectoryPickerDialog() {
  // The idle handler uses this object, so it must be gone before the members are. Completing
  // afterwards releases a caller still waiting, and does nothing if the result was already set.
  filling_.disconnect();
  complete(std::nullopt);
}

void DirectoryPickerDialog::buildContent() {
  const AppColors colors(WindowStyle::current());
  auto theme = Gtk::IconTheme::get_default();
  // When the theme has no such icon, folderIcon_ stays empty and the rows show names alone. The
  // colours are read once, as the dialog is built.
  if (auto info = theme->lookup_icon("folder-symbolic", 20, Gtk::ICON_LOOKUP_FORCE_SIZE)) {
    bool symbolic = false;
    folderIcon_ = info.load_symbolic(rgba(colors.folderIcon()), rgba(AppColors::success),
                                     rgba(AppColors::warning), rgba(AppColors::error), symbolic);
  }

  content_.set_size_request(kContentSize, kContentSize);

  header_.set_name("picker-header");
  header_.get_style_context()->add_class("bg-toolbar");
  header_.set_spacing(6);
  parentButton_.set_name("picker-parent");
  parentButton_.set_image_from_icon_name("go-up-symbolic", Gtk::ICON_SIZE_BUTTON);
  parentButton_.set_relief(Gtk::RELIEF_NONE);
  setTooltipAndName(parentButton_, "Parent Directory");
  parentButton_.signal_clicked().connect([this] { navigateUp(); });
  pathLabel_.set_name("picker-path");
  pathLabel_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  pathLabel_.set_xalign(0);
  pathLabel_.set_single_line_mode(true);
  pathLabel_.get_style_context()->add_class("fg-text-main");
  header_.pack_start(parentButton_, false, false);
  header_.pack_start(pathLabel_, true, true);
  content_.pack_start(header_, false, false);

  spinner_.set_name("picker-loading");
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  spinner_.set_valign(Gtk::ALIGN_CENTER);
  spinner_.set_size_request(32, 32);
  errorLabel_.set_name("picker-error");
  errorLabel_.set_line_wrap(true);
  errorLabel_.set_justify(Gtk::JUSTIFY_CENTER);
  errorLabel_.get_style_context()->add_class("fg-error");
  emptyLabel_.set_name("picker-empty");
  emptyLabel_.get_style_context()->add_class("fg-text-muted");

  rows_ = Gtk::ListStore::create(columns_);
  list_.set_name("picker-list");
  list_.get_style_context()->add_class("picker-list");
  list_.set_headers_visible(false);
  list_.set_activate_on_single_click(true);
  list_.set_hover_selection(true);
  list_.set_enable_search(false);
  // Spares GTK from measuring each row of a long list. It requires every column to use fixed
  // sizing, as the one below does.
  list_.set_fixed_height_mode(true);
  auto* column = Gtk::make_managed<Gtk::TreeViewColumn>("Name");
  column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  column->set_expand(true);
  column->pack_start(columns_.icon, false);
  column->pack_start(columns_.name, true);
  for (auto* cell : column->get_cells()) {
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
      text->property_foreground_rgba() = rgba(colors.textDim());
      text->property_ellipsize() = Pango::ELLIPSIZE_END;
    }
    cell->property_ypad() = 4;
  }
  list_.append_column(*column);
  list_.signal_row_activated().connect([this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) {
    // Row numbers match positions in folders_, because fillRows appends in that order. The name is
    // taken from there and not from the row, whose text went through displayText and may differ
    // from the real name.
    const auto index = static_cast<std::size_t>(path.front());
    if (index < folders_.size()) navigateToDir(folders_[index]);
  });
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);

  // render selects the pages by these names.
  body_.add(spinner_, "loading");
  body_.add(errorLabel_, "error");
  body_.add(emptyLabel_, "empty");
  body_.add(scroller_, "list");
  content_.pack_start(body_, true, true);
  get_content_area()->pack_start(content_, true, true);
  get_content_area()->set_border_width(0);

  auto* cancel = add_button("Cancel", Gtk::RESPONSE_CANCEL);
  cancel->set_name("picker-cancel");
  cancel->get_style_context()->add_class("fg-text-muted");
  cancel->set_relief(Gtk::RELIEF_NONE);
  selectButton_ = add_button("Select This Folder", Gtk::RESPONSE_ACCEPT);
  selectButton_->set_name("picker-select");
  selectButton_->get_style_context()->add_class("suggested-action");
  selectButton_->get_style_context()->add_class("picker-select");
  signal_response().connect([this](int response) {
    // The current path is returned only for an accept while a folder is listed without error;
    // every other response gives an empty result.
    complete(response == Gtk::RESPONSE_ACCEPT && !loading_ && !error_ ? std::optional(currentPath_)
                                                                      : std::nullopt);
  });
  // Hidden any other way (its parent window closed with it): the caller gets nothing rather than waiting.
  signal_hide().connect([this] { complete(std::nullopt); });
  // Must come before the first render, since a GtkStack switches only to a child that is itself
  // visible. The dialog's own window is shown later, by present.
  show_all_children();
}

void DirectoryPickerDialog::start() {
  loadDirectories(currentPath_);
}

Task<std::optional<std::string>> DirectoryPickerDialog::result() const {
  return completion_.wait();
}

void DirectoryPickerDialog::navigateToDir(const std::string& name) {
  loadDirectories(folder_picking::join(currentPath_, name));
}

void DirectoryPickerDialog::navigateUp() {
  // The root has no parent, so nothing is loaded there; render also disables the button.
  if (currentPath_ != "/") loadDirectories(folder_picking::parentPath(currentPath_));
}

// currentPath_ keeps the old folder until the new listing succeeds, so the path shown during
// loading is still the old one. render disables the select button meanwhile, as loading_ is set.
void DirectoryPickerDialog::loadDirectories(std::string path) {
  loading_ = true;
  error_.reset();
  render();
  auto listing = local_ ? localFolders(path) : remoteFolders(sftp_, serverId_, path, tasks_.token());
  // The path travels with the callback so that showListed can store it together with the names
  // that belong to it.
  tasks_.spawn(std::move(listing), [this, path](std::vector<std::string> names) mutable {
    showListed(std::move(path), std::move(names));
  });
}

void DirectoryPickerDialog::showListed(std::string path, std::vector<std::string> names) {
  folders_ = std::move(names);
  currentPath_ = std::move(path);
  loading_ = false;
  error_.reset();
  render();
}

// currentPath_ is left alone, so after a failure the parent button still starts from the last
// folder that was listed. Clearing the names makes render leave the list empty.
void DirectoryPickerDialog::showFailed(std::string description) {
  error_ = std::move(description);
  loading_ = false;
  folders_.clear();
  render();
}

void DirectoryPickerDialog::render() {
  pathLabel_.set_text(displayText(currentPath_));
  parentButton_.set_sensitive(currentPath_ != "/");
  if (selectButton_) selectButton_->set_sensitive(!loading_ && !error_);
  // Stops a fill still under way before anything else changes; otherwise it would go on adding
  // rows from the previous round. During loading the method returns early and the old rows stay
  // behind the spinner.
  filling_.disconnect();
  if (loading_) {
    spinner_.start();
    body_.set_visible_child("loading");
    return;
  }
  spinner_.stop();
  if (error_) {
    errorLabel_.set_text("Error: " + displayText(*error_));
    body_.set_visible_child("error");
  } else if (folders_.empty()) {
    body_.set_visible_child("empty");
  } else {
    body_.set_visible_child("list");
  }
  // A fresh model each time, filled in slices so that no single main-loop turn holds the window long.
  rows_ = Gtk::ListStore::create(columns_);
  list_.set_model(rows_);
  filled_ = 0;
  // With 2,500 folders, 1,000 rows are added at once and two idle turns add 1,000 and 500. The
  // second finds filled_ equal to the size and returns false, which removes the handler.
  if (!folders_.empty()) {
    fillRows();
    if (filled_ < folders_.size()) {
      filling_ = Glib::signal_idle().connect(
          [this] {
            fillRows();
            return filled_ < folders_.size();
          },
          Glib::PRIORITY_DEFAULT_IDLE);
    }
  }
}

// filled_ carries the position from one slice to the next; render resets it along with the model,
// and the two must stay in step.
void DirectoryPickerDialog::fillRows() {
  const std::size_t end = std::min(folders_.size(), filled_ + kRowsPerSlice);
  for (; filled_ < end; ++filled_) {
    auto row = *rows_->append();
    row[columns_.icon] = folderIcon_;
    row[columns_.name] = displayText(folders_[filled_]);
  }
}

void DirectoryPickerDialog::complete(std::optional<std::string> result) {
  if (completed_) return;
  // Set before hide, because hiding emits signal_hide, whose handler calls this method again with
  // an empty result. The check above then stops that call, and the chosen path is the one that
  // gets set.
  completed_ = true;
  hide();
  completion_.set(std::move(result));
}

}  // namespace prellix
