#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "features/common/widgets/hover_tracker.h"
#include "features/transfer/transfer_speed.h"
#include "features/transfer/transfer_status_chip.h"
#include "models/transfer_task.h"

namespace prellix {

class TransferBloc;

// One task of the transfer panel: the status icon, the file's name, then by
// status the progress bar with the whole-number percentage (and, while it
// runs, its speed and time left), the error, or "Waiting…"; then
// "source → target"; the status chip; retry for a failed task and cancel for
// a waiting or running one. Rows are reused for whichever task scrolls into
// them, so a row only ever shows what bind() gave it last.
class TransferRow : public Gtk::EventBox {
 public:
  static constexpr int kHeight = 62;

  explicit TransferRow(TransferBloc& bloc);

  void bind(const TransferTask& task, const std::optional<TransferSpeedMeter::Estimate>& speed);

  const std::string& taskId() const { return taskId_; }
  bool hovered() const { return hover_.hovered(); }
  Gtk::Label& nameLabel() { return name_; }
  Gtk::Label& percentLabel() { return percent_; }
  Gtk::Label& speedLabel() { return speed_; }
  Gtk::Label& errorLabel() { return error_; }
  Gtk::Label& waitingLabel() { return waiting_; }
  Gtk::Label& pathLabel() { return path_; }
  Gtk::ProgressBar& progressBar() { return bar_; }
  TransferStatusChip& statusChip() { return chip_; }
  Gtk::Button& retryButton() { return retry_; }
  Gtk::Button& cancelButton() { return cancel_; }
  // Which second line shows: "progress", "error", "waiting" or "none".
  std::string secondLine() const;

 private:
  void setText(Gtk::Label& label, const std::string& text);

  TransferBloc& bloc_;
  std::string taskId_;
  std::optional<TransferStatus> status_;
  HoverTracker hover_{*this};

  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Image icon_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 3};
  Gtk::Label name_;
  Gtk::Stack second_;
  Gtk::Box progress_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::ProgressBar bar_;
  Gtk::Label percent_;
  Gtk::Label speed_;
  Gtk::Label error_;
  Gtk::Label waiting_{"Waiting…"};
  Gtk::Box none_;
  Gtk::Label path_;
  TransferStatusChip chip_;
  Gtk::Button retry_;
  Gtk::Button cancel_;
};

// The colour class of a status ("waiting", "running", ...), shared by the
// icon, the bar, the percentage and the chip.
const char* transferTone(TransferStatus status);

// progress x 100 written with no decimals, then "%".
std::string percentText(double progress);

}  // namespace prellix
