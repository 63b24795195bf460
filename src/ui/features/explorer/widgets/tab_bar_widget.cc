/*
 * Keeps a row of tab chips in step with the explorer's state and turns clicks and window keys into
 * events for the bloc. Control runs one way round: a chip, the add button or a key adds an event,
 * the bloc publishes a new state, and render() then matches the chips to it; no handler here
 * changes the chips directly. Work that depends on a finished layout, scrolling to the active chip
 * and changing the chips' minimum width, waits for an idle turn, with at most one of each pending.
 */
#include "features/explorer/widgets/tab_bar_widget.h"

#include <algorithm>

#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/bloc/explorer_bloc.h"

namespace prellix {

ExplorerTabBar::ExplorerTabBar(ExplorerBloc& bloc) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), bloc_(bloc) {
  set_name("tab-bar");
  get_style_context()->add_class("tab-bar");
  set_size_request(-1, kHeight);

  strip_.set_name("tab-strip");
  scroller_.set_name("tab-scroller");
  scroller_.get_style_context()->add_class("tab-scroller");
  scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  scroller_.set_shadow_type(Gtk::SHADOW_NONE);
  // The scroller asks for the chips' full width, so the add button sits right after the last chip
  // until space runs out.
  scroller_.set_propagate_natural_width(true);
  scroller_.add(strip_);

  auto* plus = Gtk::make_managed<Gtk::Image>();
  plus->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_MENU);
  plus->set_pixel_size(16);
  add_.add(*plus);
  add_.set_name("new-tab-button");
  add_.set_relief(Gtk::RELIEF_NONE);
  add_.set_focus_on_click(false);
  add_.set_valign(Gtk::ALIGN_CENTER);
  add_.get_style_context()->add_class("new-tab-button");
  setTooltipAndName(add_, "New SFTP tab");
  add_.signal_clicked().connect([this] { addTab(); });
  // Keeps show_all() from revealing the button; render() alone decides whether it shows.
  add_.set_no_show_all(true);

  pack_start(scroller_, false, true);
  pack_start(add_, false, false);
  show_all();

  // The window can be looked up only once the bar sits in one, so the key handler waits for the
  // map signal.
  signal_map().connect([this] { onFirstMap(); });
  render(bloc_.state());
  subscription_ = bloc_.listen([this](const ExplorerState& state) { render(state); });
}

ExplorerTabBar::~ExplorerTabBar() {
  // These callbacks hold this but belong to the bloc, the window and the main loop, which could
  // still call them after the bar is gone.
  subscription_.disconnect();
  keys_.disconnect();
  reveal_.disconnect();
  resize_.disconnect();
}

void ExplorerTabBar::onFirstMap() {
  // The bar can be mapped more than once; a second handler would act twice on each key.
  if (keys_.connected()) return;
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    // The false connects ahead of the window's default handler, so tab keys are seen before the
    // focused widget gets them.
    keys_ = window->signal_key_press_event().connect(
        [this](GdkEventKey* event) { return event && handleKey(*event); }, false);
  }
}

void ExplorerTabBar::render(const ExplorerState& state) {
  const auto& tabs = state.tabs();
  std::vector<std::string> ids;
  ids.reserve(tabs.size());
  for (const auto& tab : tabs) ids.push_back(tab.tabId());
  // Chips are packed again only when the tabs or their order changed; other changes go through
  // update() below.
  if (ids != chipIds_) {
    // Chips of tabs that stay are kept; new ones are made, closed ones go.
    std::vector<std::unique_ptr<TabChip>> next;
    for (const auto& tab : tabs) {
      // Chips already moved to next leave null pointers behind, hence the null test.
      auto kept = std::find_if(chips_.begin(), chips_.end(),
                               [&](const auto& chip) { return chip && chip->tabId() == tab.tabId(); });
      if (kept != chips_.end()) {
        next.push_back(std::move(*kept));
        // Taken out of the strip so that it can be packed again at its new place.
        strip_.remove(*next.back());
      } else {
        auto chip = std::make_unique<TabChip>(tab);
        // The handlers outlive this state, so they keep a copy of the id and not a reference to
        // the tab.
        const std::string tabId = tab.tabId();
        chip->signalSelect().connect([this, tabId] { bloc_.add(SelectTabEvent{tabId}); });
        chip->signalClose().connect([this, tabId] { bloc_.add(CloseTabEvent{tabId}); });
        next.push_back(std::move(chip));
      }
    }
    // Destroys the chips of closed tabs, which also takes them out of the strip. It is empty now,
    // and packing in order gives the order of the tabs.
    chips_ = std::move(next);
    for (auto& chip : chips_) {
      chip->setMinWidth(minChipWidth_);
      strip_.pack_start(*chip, false, false);
    }
    chipIds_ = std::move(ids);
  }
  const std::string& activeId = state.activeTab().tabId();
  // Chips and tabs match index by index from here on.
  for (std::size_t i = 0; i < chips_.size(); ++i) chips_[i]->update(tabs[i], tabs[i].tabId() == activeId);
  add_.set_visible(!state.connections().empty());
  // Scrolls only when another tab became active, so that other state changes leave the user's own
  // scrolling alone.
  if (activeId != revealedTabId_) {
    revealedTabId_ = activeId;
    revealActive();
  }
}

void ExplorerTabBar::revealActive() {
  // After the strip has its new size: scroll so that the active chip shows.
  reveal_.disconnect();
  reveal_ = Glib::signal_idle().connect([this] {
    for (auto& chip : chips_) {
      if (!chip->active()) continue;
      auto adjustment = scroller_.get_hadjustment();
      const auto allocation = chip->get_allocation();
      const double left = allocation.get_x();
      const double right = left + allocation.get_width();
      // Moves by the least that shows the chip. With a page of 300 at value 0, a chip from 250 to
      // 350 sets the value to 50; a chip in full view moves nothing.
      if (left < adjustment->get_value()) {
        adjustment->set_value(left);
      } else if (right > adjustment->get_value() + adjustment->get_page_size()) {
        adjustment->set_value(right - adjustment->get_page_size());
      }
    }
    return false;
  });
}

void ExplorerTabBar::setWindowWidth(int width) {
  // A width of 500 gives 100, and 499 gives 60.
  const int minimum = width >= kWideWindow ? kWideMin : kNarrowMin;
  if (minimum == minChipWidth_) return;
  minChipWidth_ = minimum;
  // Called while the window is being laid out: the chips ask for their new
  // size once that is done.
  resize_.disconnect();
  resize_ = Glib::signal_idle().connect([this] {
    for (auto& chip : chips_) chip->setMinWidth(minChipWidth_);
    return false;
  });
}

std::vector<TabChip*> ExplorerTabBar::chips() const {
  std::vector<TabChip*> out;
  for (const auto& chip : chips_) out.push_back(chip.get());
  return out;
}

void ExplorerTabBar::addTab() {
  const auto& state = bloc_.state();
  if (state.connections().empty()) return;
  bloc_.add(AddTabEvent{state.connections().front().id, state.activeTab().currentPath()});
}

void ExplorerTabBar::closeActiveTab() {
  const TabModel& active = bloc_.state().activeTab();
  // The same condition under which a chip shows its close button.
  if (active.isLocal() || active.isLocked()) return;
  bloc_.add(CloseTabEvent{active.tabId()});
}

void ExplorerTabBar::selectNeighbour(int step) {
  const auto& state = bloc_.state();
  const auto& tabs = state.tabs();
  if (tabs.size() < 2) return;
  const auto active = std::find_if(tabs.begin(), tabs.end(), [&](const TabModel& tab) {
    return tab.tabId() == state.activeTab().tabId();
  });
  const auto count = static_cast<long>(tabs.size());
  const long index = active == tabs.end() ? 0 : long(active - tabs.begin());
  // Wraps at both ends. The remainder of a negative number is negative in C++, so count is added:
  // from index 0 of 3, step -1 gives -1, then 2.
  const long next = ((index + step) % count + count) % count;
  bloc_.add(SelectTabEvent{tabs[std::size_t(next)].tabId()});
}

bool ExplorerTabBar::handleKey(const GdkEventKey& event) {
  // Under the processing overlay keys do nothing, as clicks do not.
  if (bloc_.state().isProcessing()) return false;
  // The mask drops Caps Lock and Num Lock, which would otherwise make the test for extra modifiers
  // fail.
  const auto modifiers = event.state & gtk_accelerator_get_default_mod_mask();
  const bool control = modifiers & GDK_CONTROL_MASK;
  const bool shift = modifiers & GDK_SHIFT_MASK;
  if (!control || (modifiers & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
  switch (event.keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    // Shift+Tab usually arrives as this key value, so it counts as a step back by itself.
    case GDK_KEY_ISO_Left_Tab:
      selectNeighbour(shift || event.keyval == GDK_KEY_ISO_Left_Tab ? -1 : 1);
      return true;
    case GDK_KEY_t:
    // With Shift refused below, the capital stands for Ctrl+T under Caps Lock.
    case GDK_KEY_T:
      if (shift) return false;
      addTab();
      return true;
    case GDK_KEY_w:
    case GDK_KEY_W:
      if (shift) return false;
      closeActiveTab();
      return true;
    default:
      return false;
  }
}

}  // namespace prellix
