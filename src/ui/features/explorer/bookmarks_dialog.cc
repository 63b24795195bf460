/*
 * Lists the explorer's bookmarks in a modal dialog, where a row opens its bookmark and a button
 * deletes it. Data flows one way: the dialog listens to the bloc, render() rebuilds the rows from
 * each state that matters, and user actions go back as events instead of changing the list
 * directly. drawn_ keeps the last state received, both to tell whether a redraw is needed and to
 * decide how a bookmark is opened.
 */
#include "features/explorer/bookmarks_dialog.h"

#include "features/common/widgets/dialog_frame.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/bookmark_opening.h"
#include "models/display_text.h"

namespace prellix {

namespace {

constexpr int kMaxListHeight = 360;

// The pointer leads into the list passed in, so it is valid only as long as that list is
// unchanged; null means no such id.
const ServerConnection* findServer(const ExplorerState::ConnectionList& servers, const std::string& id) {
  for (const auto& server : servers)
    if (server.id == id) return &server;
  return nullptr;
}

// One bookmark: the host (bold) over the folder's name, and a red delete
// button at the right end.
class BookmarkRow : public Gtk::ListBoxRow {
 public:
  // The row shares ownership of its bookmark, so the bookmark stays valid even after the state has
  // dropped it. The bloc is only referred to and has to outlive the row.
  BookmarkRow(std::shared_ptr<const Bookmark> bookmark, ExplorerBloc& bloc, const std::string& tooltip)
      : bookmark_(std::move(bookmark)) {
    set_name("bookmark-row");
    get_style_context()->add_class("bookmark-row");
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* host = Gtk::make_managed<Gtk::Label>(bookmark_->host);
    host->set_xalign(0);
    host->set_ellipsize(Pango::ELLIPSIZE_END);
    host->get_style_context()->add_class("bookmark-host");
    auto* folder = Gtk::make_managed<Gtk::Label>(displayText(bookmark_->lastFolderName()));
    folder->set_xalign(0);
    folder->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    folder->get_style_context()->add_class("bookmark-folder");
    text->pack_start(*host, false, false);
    text->pack_start(*folder, false, false);
    text->set_valign(Gtk::ALIGN_CENTER);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
    icon->set_pixel_size(16);
    remove->set_image(*icon);
    remove->set_relief(Gtk::RELIEF_NONE);
    remove->set_valign(Gtk::ALIGN_CENTER);
    remove->set_name("bookmark-delete");
    remove->get_style_context()->add_class("bookmark-delete");
    setTooltipAndName(*remove, "Delete bookmark");
    // Only sends the event. The row disappears when the bloc's new state reaches render().
    remove->signal_clicked().connect([this, &bloc] { bloc.add(RemoveBookmarkEvent{bookmark_->id}); });
    box->pack_start(*text, true, true);
    box->pack_end(*remove, false, false);
    add(*box);
    setAccessibleName(*this, displayText(bookmark_->host + " " + bookmark_->lastFolderName()));
    set_tooltip_text(tooltip);
    show_all();
  }
  const std::shared_ptr<const Bookmark>& bookmark() const { return bookmark_; }

 private:
  std::shared_ptr<const Bookmark> bookmark_;
};

}  // namespace

// Gives two lines, the account and the full path, such as "ann@example:22" over "/srv/data". Saved
// servers are searched before connected ones, and a bookmark whose server is in neither falls back
// to its own host name.
std::string bookmarkTooltip(const Bookmark& bookmark, const ExplorerState& state) {
  std::string account = bookmark.host;
  if (bookmark.isLocal()) {
    account = "Local";
  } else if (const auto* server = findServer(state.savedConnections(), bookmark.serverId);
             server || (server = findServer(state.connections(), bookmark.serverId))) {
    account = server->username + "@" + server->host + ":" + std::to_string(server->port);
  }
  return displayText(account + "\n" + bookmark.path);
}

BookmarksDialog::BookmarksDialog(Gtk::Window& parent, ExplorerBloc& bloc)
    : Gtk::Dialog("Bookmarks", parent, true), bloc_(bloc) {
  frameDialog(*this, "bookmarks-dialog", body_, kWidth, {20, 20, 12});

  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* titleIcon = Gtk::make_managed<Gtk::Image>();
  titleIcon->set_from_icon_name("user-bookmarks-symbolic", Gtk::ICON_SIZE_BUTTON);
  titleIcon->set_pixel_size(20);
  titleIcon->get_style_context()->add_class("bookmark-title-icon");
  auto* title = Gtk::make_managed<Gtk::Label>("Bookmarks");
  title->set_xalign(0);
  title->get_style_context()->add_class("dialog-title");
  titleRow->pack_start(*titleIcon, false, false);
  titleRow->pack_start(*title, true, true);
  body_.pack_start(*titleRow, false, false);

  list_.set_name("bookmark-list");
  // Rows act like buttons: they can be activated, but none stays highlighted as chosen.
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  list_.set_activate_on_single_click(true);
  list_.get_style_context()->add_class("bookmark-list");
  list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    // The signal hands over the base class, so the cast gets back the row type that carries the
    // bookmark.
    if (auto* bookmarkRow = dynamic_cast<BookmarkRow*>(row)) openBookmark(*bookmarkRow->bookmark());
  });
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Lets the list ask for the height of its rows up to the maximum below: rows 200 pixels high in
  // total get 200, rows of 900 get 360 and a scroll bar.
  scroller_.set_propagate_natural_height(true);
  scroller_.set_max_content_height(kMaxListHeight);
  scroller_.set_shadow_type(Gtk::SHADOW_NONE);
  scroller_.add(list_);
  emptyHint_.set_name("no-bookmarks");
  emptyHint_.get_style_context()->add_class("empty-hint");
  emptyHint_.set_margin_top(24);
  emptyHint_.set_margin_bottom(24);
  emptyHint_.set_justify(Gtk::JUSTIFY_CENTER);
  // Keeps the show_all() further down from revealing the hint, whose visibility is left to
  // render().
  emptyHint_.set_no_show_all(true);
  body_.pack_start(scroller_, true, true);
  body_.pack_start(emptyHint_, false, false);

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  close_.set_name("close");
  close_.get_style_context()->add_class("dialog-action");
  close_.signal_clicked().connect([this] { response(Gtk::RESPONSE_CLOSE); });
  actions->pack_end(close_, false, false);
  body_.pack_start(*actions, false, false);
  get_content_area()->show_all();

  closeOnClickOutside(*this);
  // Comes after show_all(), which would otherwise undo the hiding of the empty list. The first
  // draw uses the current state, so the dialog is filled without waiting for a change.
  render(bloc_.state());
  subscription_ = bloc_.listen([this](const ExplorerState& state) { render(state); });
}

BookmarksDialog::~BookmarksDialog() {
  // The listener captures this, so it is cut off before the members it draws into are destroyed.
  subscription_.disconnect();
}

// Compares with the previous state before overwriting it. drawnOnce_ forces the first draw, since
// an empty first state could equal the initial drawn_ and the hint would then never appear.
void BookmarksDialog::render(const ExplorerState& state) {
  // The tooltips name the accounts, so a change of the servers redraws the rows too.
  const bool changed = !drawnOnce_ || !state.sharedBookmarks().sameAs(drawn_.sharedBookmarks()) ||
                       state.savedConnections() != drawn_.savedConnections() ||
                       state.connections() != drawn_.connections();
  // Stored even when the rows stay as they are: a new tab changes nothing visible here, but
  // openBookmark() has to know of it.
  drawn_ = state;
  drawnOnce_ = true;
  if (!changed) return;
  // rows() returns its own vector, so removing rows does not disturb the loop. The rows are
  // managed widgets and go away with their removal.
  for (auto* row : rows()) list_.remove(*row);
  for (const auto& bookmark : state.bookmarks())
    list_.append(*Gtk::make_managed<BookmarkRow>(bookmark, bloc_, bookmarkTooltip(*bookmark, state)));
  const bool empty = state.bookmarks().empty();
  // Exactly one of the two is visible, the list or the hint.
  scroller_.set_visible(!empty);
  emptyHint_.set_visible(empty);
}

// Collects the rows in the order shown, leaving out any child that is not a row.
std::vector<Gtk::ListBoxRow*> BookmarksDialog::rows() {
  std::vector<Gtk::ListBoxRow*> result;
  for (auto* child : list_.get_children())
    if (auto* row = dynamic_cast<Gtk::ListBoxRow*>(child)) result.push_back(row);
  return result;
}

// Closes the dialog first and then sends the events, decided from the state the user was looking
// at.
void BookmarksDialog::openBookmark(const Bookmark& bookmark) {
  // Both copies are taken before response(), whose handlers run at once, and before the bloc gets
  // an event. Either may lead to a redraw that replaces drawn_ and drops the row the reference
  // came from.
  const ExplorerState drawn = drawn_;
  const Bookmark chosen = bookmark;
  response(Gtk::RESPONSE_CLOSE);
  // The order counts: a tab is selected before it is navigated.
  for (auto& event : bookmarkOpeningEvents(chosen, drawn)) bloc_.add(std::move(event));
}

}  // namespace prellix
