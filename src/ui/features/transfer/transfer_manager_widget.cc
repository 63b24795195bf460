/*
 * Keeps the transfer panel in step with the bloc: each published state goes through render(),
 * which updates the header's counts and then compares the new task list with the last one to touch
 * as few rows as possible. Rows are bound on demand by bindRow(), which reads tasks_ and the speed
 * estimates, so both must be up to date before the list is told to change. Buttons send events to
 * the bloc rather than altering tasks here. Folding and the panel's height are local state, with
 * the height bounded by the window's.
 */
#include "features/transfer/transfer_manager_widget.h"

#include <algorithm>

#include "features/common/widgets/modal_dialog.h"
#include "features/transfer/transfer_bloc.h"

namespace prellix {

namespace {

// The monotonic clock keeps speed samples in order when the system time is changed.
double secondsNow() {
  return double(g_get_monotonic_time()) / 1e6;
}

}  // namespace

TransferManagerWidget::TransferManagerWidget(TransferBloc& bloc)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), bloc_(bloc) {
  set_name("transfer-manager");
  get_style_context()->add_class("transfer-manager");
  get_style_context()->add_class("expanded");

  chevron_.set_from_icon_name("pan-up-symbolic", Gtk::ICON_SIZE_MENU);
  chevron_.set_pixel_size(16);
  chevron_.get_style_context()->add_class("transfer-chevron");
  fold_.set_name("transfers-fold");
  fold_.set_relief(Gtk::RELIEF_NONE);
  fold_.get_style_context()->add_class("transfer-header-button");
  fold_.add(chevron_);
  setTooltipAndName(fold_, "Hide transfers");
  fold_.signal_clicked().connect([this] { toggleExpanded(); });
  transferIcon_.set_from_icon_name("network-transmit-receive-symbolic", Gtk::ICON_SIZE_MENU);
  transferIcon_.set_pixel_size(16);
  transferIcon_.get_style_context()->add_class("transfer-icon");
  title_.set_name("transfers-title");
  title_.get_style_context()->add_class("transfers-title");
  running_.set_name("transfers-running");
  // Keeps show_all() at the end of the constructor from revealing the chip; render() alone decides
  // whether it shows. The waiting chip and "Clear done" work the same way.
  running_.set_no_show_all(true);
  waiting_.set_name("transfers-waiting");
  waiting_.set_no_show_all(true);

  auto* shield = Gtk::make_managed<Gtk::Image>();
  shield->set_from_icon_name("security-high-symbolic", Gtk::ICON_SIZE_MENU);
  shield->set_pixel_size(14);
  auto* permissionRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  permissionRow->pack_start(*shield, false, false);
  permissionRow->pack_start(*Gtk::make_managed<Gtk::Label>("Bg Permission"), false, false);
  permission_.add(*permissionRow);
  permission_.set_name("bg-permission");
  permission_.set_relief(Gtk::RELIEF_NONE);
  permission_.set_focus_on_click(false);
  permission_.set_valign(Gtk::ALIGN_CENTER);
  permission_.get_style_context()->add_class("transfer-header-button");
  permission_.set_tooltip_text("Grant background & notification permission");
  setAccessibleName(permission_, "Bg Permission");
  permission_.signal_clicked().connect([this] { bloc_.add(RequestBackgroundPermissionEvent{}); });
  clearDone_.set_name("clear-done");
  clearDone_.set_relief(Gtk::RELIEF_NONE);
  clearDone_.set_focus_on_click(false);
  clearDone_.set_valign(Gtk::ALIGN_CENTER);
  clearDone_.get_style_context()->add_class("transfer-header-button");
  clearDone_.get_style_context()->add_class("clear-done");
  clearDone_.set_no_show_all(true);
  clearDone_.signal_clicked().connect([this] { bloc_.add(ClearCompletedTransfersEvent{}); });

  headerRow_.pack_start(fold_, false, false);
  headerRow_.pack_start(transferIcon_, false, false);
  headerRow_.pack_start(title_, false, false);
  headerRow_.pack_start(running_, false, false);
  headerRow_.pack_start(waiting_, false, false);
  headerRow_.pack_end(clearDone_, false, false);
  headerRow_.pack_end(permission_, false, false);
  headerRow_.set_margin_start(12);
  headerRow_.set_margin_end(12);
  header_.set_name("transfers-header");
  header_.get_style_context()->add_class("transfers-header");
  header_.set_size_request(-1, kHeaderHeight);
  header_.add(headerRow_);
  header_.add_events(Gdk::BUTTON_RELEASE_MASK);
  // Buttons in the header take their own clicks; the rest folds the list.
  header_.signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button != GDK_BUTTON_PRIMARY) return false;
    toggleExpanded();
    return true;
  });

  list_ = std::make_unique<VirtualRowList>(
      TransferRow::kHeight, [this] { return std::make_unique<TransferRow>(bloc_); },
      [this](Gtk::Widget& row, std::size_t index) { bindRow(row, index); });
  list_->set_name("transfer-list");
  empty_.set_name("transfers-empty");
  empty_.get_style_context()->add_class("transfers-empty");
  bodyStack_.add(empty_, "empty");
  bodyStack_.add(*list_, "list");
  // The list keeps the panel at its expanded height in all: the header, its line and this.
  bodyStack_.set_size_request(-1, expandedHeight_ - kCollapsedHeight);
  revealer_.set_name("transfers-body");
  revealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  revealer_.set_transition_duration(kAnimationMs);
  revealer_.add(bodyStack_);
  revealer_.set_reveal_child(true);

  top_.get_style_context()->add_class("transfers-top-line");
  top_.set_size_request(-1, 1);
  edgeBox_.pack_start(top_, false, false);
  edgeBox_.pack_start(header_, false, false);
  edge_.add(edgeBox_);
  edge_.add_overlay(handle_);
  // The drag's distance is added to the height at its start, not to the current one, so a drag
  // that went past a bound and comes back follows the pointer again.
  handle_.signalStarted().connect([this] { dragStartHeight_ = expandedHeight_; });
  handle_.signalDragged().connect([this](double up) { setExpandedHeight(dragStartHeight_ + int(up)); });
  pack_start(edge_, false, false);
  pack_start(revealer_, false, false);
  show_all();

  // Shows the current state at once, without waiting for the next one to be published, and gives
  // tasks_ its first list.
  render(bloc_.state());
  subscription_ = bloc_.listen([this](const TransferState& state) { render(state); });
}

// Both callbacks hold a bare pointer to this widget, so neither the subscription nor a pending
// idle call may survive it.
TransferManagerWidget::~TransferManagerWidget() {
  subscription_.disconnect();
  reclamp_.disconnect();
}

// The resize handle goes away while folded, and expandedHeight_ is left alone, so the panel opens
// again at the height it had.
void TransferManagerWidget::toggleExpanded() {
  expanded_ = !expanded_;
  revealer_.set_reveal_child(expanded_);
  handle_.set_visible(expanded_);
  setTooltipAndName(fold_, expanded_ ? "Hide transfers" : "Show transfers");
  if (expanded_) {
    get_style_context()->add_class("expanded");
  } else {
    get_style_context()->remove_class("expanded");
  }
}

// A window 1000 high allows 500; one 400 high still allows 220, as does the initial window height
// of 0.
int TransferManagerWidget::maxExpandedHeight() const {
  return std::max(kExpandedHeight, windowHeight_ / 2);
}

void TransferManagerWidget::setExpandedHeight(int height) {
  // std::clamp needs its lower bound not to exceed the upper one, which is never under 220: the
  // header and one row together have to fit in that.
  height = std::clamp(height, kMinExpandedHeight, maxExpandedHeight());
  if (height == expandedHeight_) return;
  expandedHeight_ = height;
  bodyStack_.set_size_request(-1, expandedHeight_ - kCollapsedHeight);
}

void TransferManagerWidget::setWindowHeight(int height) {
  if (height == windowHeight_) return;
  windowHeight_ = height;
  // A lower window may no longer leave room for a panel made tall before.
  // The window is being laid out now, and a size asked for in the middle of
  // that can be lost: the height is set again once it is done.
  if (expandedHeight_ > maxExpandedHeight() && !reclamp_.connected()) {
    // Setting the present height again is no empty step, because the setter clamps it: a panel 500
    // high in a window that shrank to 700 becomes 350. The bound is worked out when the idle call
    // runs, so one pending call serves several size changes. A window that grows again does not
    // bring the old height back.
    reclamp_ = Glib::signal_idle().connect([this] {
      setExpandedHeight(expandedHeight_);
      return false;
    });
  }
}

TransferRow* TransferManagerWidget::rowFor(std::size_t index) const {
  // The cast holds because the list's factory makes nothing but TransferRow widgets.
  return static_cast<TransferRow*>(list_->rowFor(index));
}

// The index refers to tasks_, so render() stores the new list before it changes any row. A task
// that is not running is bound without a speed.
void TransferManagerWidget::bindRow(Gtk::Widget& row, std::size_t index) {
  const auto& task = (*tasks_)[index];
  std::optional<TransferSpeedMeter::Estimate> speed;
  if (task.status == TransferStatus::running) speed = speeds_.estimate(task.id);
  static_cast<TransferRow&>(row).bind(task, speed);
}

void TransferManagerWidget::sampleSpeeds(const TransferTaskList& tasks, std::size_t from, bool everyRow) {
  const double now = secondsNow();
  // After a reorder the remembered indexes may point at other tasks, so they are gathered afresh.
  if (everyRow) runningRows_.clear();
  for (std::size_t i = everyRow ? 0 : from; i < tasks.size(); ++i) noteStatus(tasks, i);
  // Only running tasks are sampled, and there are few of them: the rows
  // known to run are all this looks at, however long the queue.
  std::erase_if(runningRows_, [&](std::size_t index) {
    if (index < tasks.size() && tasks[index].status == TransferStatus::running) {
      speeds_.sample(tasks[index].id, tasks[index].transferredBytes, tasks[index].progress, now);
      return false;
    }
    return true;
  });
}

// Adds a running row once, however often it is noted. A row that stopped only loses its speed
// history here; its index stays in runningRows_ until the next sampleSpeeds() removes it.
void TransferManagerWidget::noteStatus(const TransferTaskList& tasks, std::size_t index) {
  const auto& task = tasks[index];
  if (task.status == TransferStatus::running) {
    if (std::find(runningRows_.begin(), runningRows_.end(), index) == runningRows_.end())
      runningRows_.push_back(index);
  } else if (speeds_.tracks(task.id)) {
    speeds_.forget(task.id);
  }
}

void TransferManagerWidget::render(const TransferState& state) {
  // Holds on to the old list, which the comparison below still needs once tasks_ is replaced.
  const auto previous = tasks_;
  tasks_ = state.tasks;
  const auto& tasks = *tasks_;

  const int running = tasks.runningCount();
  const int waiting = tasks.waitingCount();
  const std::string title = "Transfers  (" + std::to_string(tasks.size()) + " total)";
  if (title_.get_text() != title) title_.set_text(title);
  running_.setLook(std::to_string(running) + " running", "running");
  running_.set_visible(running > 0);
  waiting_.setLook(std::to_string(waiting) + " waiting", "waiting-count");
  waiting_.set_visible(waiting > 0);
  clearDone_.set_visible(tasks.finishedCount() > 0);
  bodyStack_.set_visible_child(tasks.empty() ? "empty" : "list");

  // The very same list object means no task changed, so there is nothing to sample or bind.
  if (previous == tasks_) return;
  // A task that did not change is the same object in both lists, so the
  // changed rows are found by comparing pointers. The same tasks in the same
  // order, perhaps with more after them (a progress report, a status change,
  // new tasks): only rows whose task changed are bound again.
  const std::size_t common = previous ? std::min(previous->size(), tasks.size()) : 0;
  // A shorter list has lost tasks, so its rows cannot be matched by position.
  bool sameOrder = previous && tasks.size() >= previous->size();
  const std::vector<std::size_t> changed =
      sameOrder ? tasks.differingFrom(*previous) : std::vector<std::size_t>{};
  for (const std::size_t i : changed) {
    // Another object with the same id is an updated task; another id means the position now holds
    // a different task. Going from a, b, c to a, c, d finds c in place of b at index 1, and the
    // whole list is set again.
    if (tasks[i].id != (*previous)[i].id) sameOrder = false;
  }
  if (!sameOrder) {
    // Sampling comes before the count is set, so rows bound by it can already use the new
    // estimates.
    sampleSpeeds(tasks, 0, true);
    list_->setCount(tasks.size());
    return;
  }
  // Changed rows are noted first, so a task that just started is sampled in this same pass. The
  // call after it notes the added ones: growing from 3 tasks to 5 makes common 3, and indexes 3
  // and 4 are noted.
  for (const std::size_t i : changed) noteStatus(tasks, i);
  sampleSpeeds(tasks, common, false);
  if (tasks.size() != previous->size()) list_->grow(tasks.size());
  for (const std::size_t i : changed) {
    // A task may be a new object with equal content; its row is left as it is.
    if (!(tasks[i] == (*previous)[i]) || tasks[i].errorMessage != (*previous)[i].errorMessage)
      list_->refresh(i);
  }
}

}  // namespace prellix
