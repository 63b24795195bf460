#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/common/widgets/virtual_row_list.h"
#include "features/transfer/transfer_panel_handle.h"
#include "features/transfer/transfer_row.h"
#include "features/transfer/transfer_speed.h"
#include "features/transfer/transfer_state.h"
#include "features/transfer/transfer_status_chip.h"

namespace prellix {

class TransferBloc;

// The collapsible panel along the bottom of the explorer window: a header
// with the number of transfers, the running and waiting counts, "Bg
// Permission" and "Clear done"; under it, while expanded, every task of the
// queue oldest first, or "No transfers". A click on the header (outside its
// buttons) folds the list away; the queue goes on and the counts keep
// updating.
//
// The list makes widgets only for the rows on screen, and a state that
// changes one task's progress binds only that task's row again.
//
// The expanded panel is 220 high at first; a drag on its top edge makes it
// taller or shorter, from the header with one row up to half the window
// (more only when the window is so low that half is under 220). The height is
// kept while the panel lives and never saved.
class TransferManagerWidget : public Gtk::Box {
 public:
  static constexpr int kExpandedHeight = 220;
  static constexpr int kCollapsedHeight = 39;
  static constexpr int kHeaderHeight = 38;
  static constexpr int kAnimationMs = 200;
  static constexpr int kMinExpandedHeight = kCollapsedHeight + TransferRow::kHeight;

  explicit TransferManagerWidget(TransferBloc& bloc);
  ~TransferManagerWidget() override;

  void render(const TransferState& state);
  bool expanded() const { return expanded_; }
  void toggleExpanded();
  // The height while expanded, clamped to its bounds.
  int expandedHeight() const { return expandedHeight_; }
  void setExpandedHeight(int height);
  int maxExpandedHeight() const;
  // The height of the whole window, which bounds the expanded height.
  void setWindowHeight(int height);

  Gtk::Label& headerText() { return title_; }
  TransferStatusChip& runningChip() { return running_; }
  TransferStatusChip& waitingChip() { return waiting_; }
  Gtk::Button& permissionButton() { return permission_; }
  Gtk::Button& clearDoneButton() { return clearDone_; }
  Gtk::EventBox& header() { return header_; }
  TransferPanelHandle& resizeHandle() { return handle_; }
  Gtk::Revealer& body() { return revealer_; }
  VirtualRowList& list() { return *list_; }
  bool showsEmpty() const { return bodyStack_.get_visible_child_name() == "empty"; }
  // The row showing task index, or null when it is off screen.
  TransferRow* rowFor(std::size_t index) const;

 private:
  void bindRow(Gtk::Widget& row, std::size_t index);
  // Samples the speed of every running task, after noting the status of
  // the tasks from index from on (of all of them with everyRow).
  void sampleSpeeds(const TransferTaskList& tasks, std::size_t from, bool everyRow);
  // Starts or stops following the speed of task index.
  void noteStatus(const TransferTaskList& tasks, std::size_t index);

  TransferBloc& bloc_;
  bool expanded_ = true;
  int expandedHeight_ = kExpandedHeight;
  int windowHeight_ = 0;
  int dragStartHeight_ = kExpandedHeight;
  std::shared_ptr<const TransferTaskList> tasks_;
  TransferSpeedMeter speeds_;
  // The rows whose task runs: the only ones whose speed is sampled.
  std::vector<std::size_t> runningRows_;

  Gtk::Overlay edge_;
  Gtk::Box edgeBox_{Gtk::ORIENTATION_VERTICAL, 0};
  TransferPanelHandle handle_;
  Gtk::Box top_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::EventBox header_;
  Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Image chevron_;
  // The chevron as a button: the keyboard's way to fold the list (the header takes only clicks).
  Gtk::Button fold_;
  Gtk::Image transferIcon_;
  Gtk::Label title_;
  TransferStatusChip running_;
  TransferStatusChip waiting_;
  Gtk::Button permission_;
  Gtk::Button clearDone_{"Clear done"};
  Gtk::Revealer revealer_;
  Gtk::Stack bodyStack_;
  Gtk::Label empty_{"No transfers"};
  std::unique_ptr<VirtualRowList> list_;

  sigc::connection subscription_;
  sigc::connection reclamp_;
};

}  // namespace prellix
