/*
 * Stacks the bookmark button, the saved servers and the directory tree, and brings the saved rows
 * up to date with each state passed to render. Rows are rebuilt when the list's ids, names or
 * order change and are otherwise updated in place, with savedKeys_ as the memory of what was
 * built. The bookmarks dialog is owned here, one at a time, and is destroyed from an idle callback
 * after it responds.
 */
#include "features/explorer/explorer_sidebar.h"

#include "app/sftp_prellix_app.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/bookmarks_dialog.h"
#include "features/explorer/saved_connection_item.h"
#include "features/explorer/widgets/tree_widget.h"

namespace prellix {

namespace {
// The saved list scrolls on its own beyond this, so that the tree keeps room.
constexpr int kMaxSavedListHeight = 240;
}  // namespace

ExplorerSidebar::ExplorerSidebar(AppServices& services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), services_(services) {
  set_name("sidebar");
  get_style_context()->add_class("sidebar");

  bookmarkHeader_.set_name("bookmarks-header");
  bookmarkHeader_.set_relief(Gtk::RELIEF_NONE);
  bookmarkHeader_.set_focus_on_click(false);
  bookmarkHeader_.get_style_context()->add_class("bookmark-header");
  auto* headerRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  caption(bookmarkCaption_, "bookmarks-caption");
  auto* bookmarkIcon = Gtk::make_managed<Gtk::Image>();
  bookmarkIcon->set_from_icon_name("user-bookmarks-symbolic", Gtk::ICON_SIZE_BUTTON);
  bookmarkIcon->set_pixel_size(14);
  headerRow->pack_start(bookmarkCaption_, true, true);
  headerRow->pack_end(*bookmarkIcon, false, false);
  bookmarkHeader_.add(*headerRow);
  setAccessibleName(bookmarkHeader_, "BOOKMARKS");
  bookmarkHeader_.set_tooltip_text("Bookmarks");
  bookmarkHeader_.signal_clicked().connect([this] { openBookmarks(); });

  caption(savedCaption_, "saved-caption").get_style_context()->add_class("saved-caption");
  // Keeps the show_all at the end from revealing an empty saved section; render decides when the
  // caption and the list show.
  savedCaption_.set_no_show_all(true);
  savedScroller_.set_name("saved-list");
  savedScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  savedScroller_.set_propagate_natural_height(true);
  // With the natural height propagated, the list is as tall as its rows up to this limit and
  // scrolls beyond it.
  savedScroller_.set_max_content_height(kMaxSavedListHeight);
  savedScroller_.set_shadow_type(Gtk::SHADOW_NONE);
  savedScroller_.add(savedList_);
  savedScroller_.set_no_show_all(true);
  // show_all stops at the scroller because of its no_show_all flag, so the list inside has to be
  // shown by hand.
  savedList_.show();
  savedList_.set_margin_bottom(6);

  caption(serversCaption_, "servers-caption").get_style_context()->add_class("servers-caption");

  treeSlot_.set_name("tree-slot");
  treeSlot_.get_style_context()->add_class("tree-slot");
  treeSlot_.set_vexpand(true);
  tree_ = std::make_unique<DirectoryTreeWidget>(services_);
  treeSlot_.pack_start(*tree_, true, true);

  pack_start(bookmarkHeader_, false, false);
  pack_start(savedCaption_, false, false);
  pack_start(savedScroller_, false, false);
  pack_start(serversCaption_, false, false);
  pack_start(treeSlot_, true, true);
  show_all();
}

ExplorerSidebar::~ExplorerSidebar() {
  bookmarksCleanup_.disconnect();
}

// The layout calls this on toggles too, so an unchanged width returns early and costs no new
// layout pass. A real change needs queue_resize, or GTK would go on using the cached size.
void ExplorerSidebar::setWidth(int width) {
  if (width == width_) return;
  width_ = width;
  queue_resize();
}

// Minimum and natural are equal, so a long server name can't widen the sidebar and a short one
// can't narrow it.
void ExplorerSidebar::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = width_;
  natural = width_;
}

Gtk::Label& ExplorerSidebar::caption(Gtk::Label& label, const char* name) {
  label.set_name(name);
  label.set_xalign(0);
  label.get_style_context()->add_class("sidebar-caption");
  return label;
}

// Comparing id and name pairs avoids a rebuild on each state, which would destroy the row widgets
// together with a menu open on one of them. A server whose host alone changed keeps its row and
// gets the new record in the loop below.
void ExplorerSidebar::render(const ExplorerState& state) {
  const auto& saved = state.savedConnections();
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(saved.size());
  for (const auto& server : saved) keys.emplace_back(server.id, server.displayName);
  if (keys != savedKeys_) {
    savedKeys_ = std::move(keys);
    savedRows_.clear();
    for (const auto& server : saved) {
      savedRows_.push_back(std::make_unique<SavedConnectionItem>(server, services_.explorerBloc));
      savedList_.pack_start(*savedRows_.back(), false, false);
    }
    // Setting this inside the block is enough, since the list can't turn empty or non-empty
    // without its keys changing.
    savedCaption_.set_visible(!saved.empty());
    savedScroller_.set_visible(!saved.empty());
  }
  // The rows keep the latest record (its secrets may have been filled in).
  for (std::size_t i = 0; i < savedRows_.size() && i < saved.size(); ++i) {
    savedRows_[i]->setConnection(saved[i]);
    // An empty connecting id equals no server id, so the rows stop spinning when the connect ends.
    savedRows_[i]->setConnecting(state.connectingServerId() == saved[i].id);
  }
}

// The pointers are borrowed: they last until a render rebuilds the rows.
std::vector<SavedConnectionItem*> ExplorerSidebar::savedRows() const {
  std::vector<SavedConnectionItem*> rows;
  for (const auto& row : savedRows_) rows.push_back(row.get());
  return rows;
}

void ExplorerSidebar::openBookmarks() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // bookmarks_ stays set until the idle cleanup has run, so a click in between is ignored as well.
  if (!window || bookmarks_) return;
  bookmarks_ = std::make_unique<BookmarksDialog>(*window, services_.explorerBloc);
  bookmarks_->signal_response().connect([this](int) {
    if (!bookmarks_) return;
    bookmarks_->hide();
    // Not from inside the dialog's own signal.
    bookmarksCleanup_ = Glib::signal_idle().connect([this] {
      bookmarks_.reset();
      // False removes the idle source after one run. The destructor disconnects it in case the
      // sidebar goes first, as it captures this.
      return false;
    });
  });
  bookmarks_->present();
}

}  // namespace prellix
