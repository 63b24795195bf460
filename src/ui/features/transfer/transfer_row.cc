/*
 * Builds the widgets of one transfer row once, then refills them for whichever task it is given.
 * The constructor lays out the fixed parts and stacks four alternatives for the second line;
 * bind() picks one of them by status and writes the texts. The row remembers the last status and
 * compares texts before setting them, so binding an unchanged task again touches little. Clicks on
 * retry and cancel go to the bloc as events carrying the task id bound at that moment.
 */
#include "features/transfer/transfer_row.h"

#include <algorithm>
#include <cmath>

#include "features/common/widgets/modal_dialog.h"
#include "features/transfer/transfer_bloc.h"
#include "models/display_text.h"

namespace prellix {

namespace {

const char* iconFor(TransferStatus status) {
  switch (status) {
    case TransferStatus::waiting:
    case TransferStatus::paused:
      return "document-open-recent-symbolic";
    case TransferStatus::running:
      return "emblem-synchronizing-symbolic";
    case TransferStatus::failed:
      return "dialog-error-symbolic";
    case TransferStatus::success:
      return "emblem-ok-symbolic";
  }
  // Gives a defined result for a value that none of the cases names.
  return "document-open-recent-symbolic";
}

// Returns the label it was given, so a caller can go on to name it in the same statement. Long
// text is cut with an ellipsis unless the caller turns that off afterwards.
Gtk::Label& line(Gtk::Label& label, const char* styleClass) {
  label.set_xalign(0);
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  label.set_single_line_mode(true);
  label.get_style_context()->add_class(styleClass);
  return label;
}

void iconButton(Gtk::Button& button, const char* iconName, const char* tooltip, const char* styleClass) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName, Gtk::ICON_SIZE_MENU);
  image->set_pixel_size(16);
  button.add(*image);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_focus_on_click(false);
  button.set_valign(Gtk::ALIGN_CENTER);
  button.get_style_context()->add_class("transfer-action");
  button.get_style_context()->add_class(styleClass);
  setTooltipAndName(button, tooltip);
  // Keeps the show_all() at the end of the row's constructor from revealing the button; bind()
  // alone decides when it is visible.
  button.set_no_show_all(true);
  // show_all() skips the button and so never reaches its image, which must be shown by itself or
  // the button would appear empty.
  image->show();
}

}  // namespace

const char* transferTone(TransferStatus status) {
  switch (status) {
    case TransferStatus::waiting:
      return "waiting";
    case TransferStatus::running:
      return "running";
    case TransferStatus::paused:
      return "paused";
    case TransferStatus::success:
      return "success";
    case TransferStatus::failed:
      return "failed";
  }
  return "waiting";
}

std::string percentText(double progress) {
  // Rounds to the nearest whole number: 0.456 becomes 45.6 and reads "46%", and 0.996 already
  // reads "100%".
  return std::to_string(std::llround(progress * 100)) + "%";
}

TransferRow::TransferRow(TransferBloc& bloc) : bloc_(bloc) {
  set_name("transfer-row");
  get_style_context()->add_class("transfer-row");
  set_visible_window(true);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);

  icon_.set_pixel_size(16);
  icon_.set_valign(Gtk::ALIGN_CENTER);
  icon_.get_style_context()->add_class("status-icon");

  line(name_, "transfer-name").set_name("transfer-name");
  bar_.set_valign(Gtk::ALIGN_CENTER);
  bar_.set_hexpand(true);
  bar_.get_style_context()->add_class("transfer-bar");
  line(percent_, "transfer-percent").set_name("transfer-percent");
  percent_.set_ellipsize(Pango::ELLIPSIZE_NONE);
  // Room for "100%", so the bar beside it keeps its length while the number grows from one digit
  // to three.
  percent_.set_width_chars(4);
  line(speed_, "transfer-speed").set_name("transfer-speed");
  speed_.set_ellipsize(Pango::ELLIPSIZE_NONE);
  speed_.set_width_chars(20);
  progress_.pack_start(bar_, true, true);
  progress_.pack_start(percent_, false, false);
  progress_.pack_start(speed_, false, false);
  line(error_, "transfer-error").set_name("transfer-error");
  line(waiting_, "transfer-waiting").set_name("transfer-waiting");
  second_.add(progress_, "progress");
  second_.add(error_, "error");
  second_.add(waiting_, "waiting");
  second_.add(none_, "none");
  // The width follows the page on show, while the height is that of the tallest page, so a change
  // of status does not change the row's height.
  second_.set_hhomogeneous(false);
  second_.set_vhomogeneous(true);
  line(path_, "transfer-path").set_name("transfer-path");

  column_.set_valign(Gtk::ALIGN_CENTER);
  column_.pack_start(name_, false, false);
  column_.pack_start(second_, false, false);
  column_.pack_start(path_, false, false);

  chip_.set_name("transfer-status");
  iconButton(retry_, "view-refresh-symbolic", "Retry", "transfer-retry");
  retry_.set_name("transfer-retry");
  iconButton(cancel_, "window-close-symbolic", "Cancel", "transfer-cancel");
  cancel_.set_name("transfer-cancel");
  retry_.signal_clicked().connect([this] {
    // The id is read at the click, not when the handler is connected, because the row may have
    // been given another task since. It is empty until the first bind(), and then nothing is sent.
    if (!taskId_.empty()) bloc_.add(RetryFailedTransferEvent{taskId_});
  });
  cancel_.signal_clicked().connect([this] {
    if (!taskId_.empty()) bloc_.add(CancelTransferEvent{taskId_});
  });

  row_.set_margin_start(12);
  row_.set_margin_end(12);
  row_.pack_start(icon_, false, false);
  row_.pack_start(column_, true, true);
  row_.pack_start(chip_, false, false);
  row_.pack_start(retry_, false, false);
  row_.pack_start(cancel_, false, false);
  add(row_);
  // The stack's pages must be visible before bind() chooses one, since GtkStack ignores a request
  // to switch to a hidden child.
  show_all();
}

void TransferRow::setText(Gtk::Label& label, const std::string& text) {
  // A label told the text it has still measures itself again.
  const std::string shown = displayText(text);
  // Compares the converted text, because that is what the label holds; the raw text could differ
  // from it on every call.
  if (label.get_text() != shown) label.set_text(shown);
}

void TransferRow::bind(const TransferTask& task, const std::optional<TransferSpeedMeter::Estimate>& speed) {
  taskId_ = task.id;
  const char* tone = transferTone(task.status);
  // status_ is empty before the first bind(), so the first task always gets its class, icon,
  // buttons and chip. After that they are redone only when the status differs, even if the row now
  // shows another task.
  if (status_ != task.status) {
    // Uses the old status, so it has to run before status_ is overwritten; otherwise the old class
    // would stay on the row and two colours would compete.
    if (status_) get_style_context()->remove_class(std::string("status-") + transferTone(*status_));
    get_style_context()->add_class(std::string("status-") + tone);
    status_ = task.status;
    icon_.set_from_icon_name(iconFor(task.status), Gtk::ICON_SIZE_MENU);
    retry_.set_visible(task.status == TransferStatus::failed);
    cancel_.set_visible(task.status == TransferStatus::waiting || task.status == TransferStatus::running);
    chip_.setLook(transferStatusLabel(task.status), tone);
  }
  setText(name_, task.fileName());
  switch (task.status) {
    case TransferStatus::running:
    case TransferStatus::success:
      second_.set_visible_child("progress");
      // GTK takes fractions from 0 to 1, so a progress of 1.02 fills the bar as 1.
      if (bar_.get_fraction() != task.progress) bar_.set_fraction(std::clamp(task.progress, 0.0, 1.0));
      setText(percent_, percentText(task.progress));
      // A finished task, or a running one with no estimate yet, gets an empty text, which also
      // wipes the speed left by an earlier task.
      setText(speed_, task.status == TransferStatus::running && speed ? speedText(*speed) : "");
      break;
    case TransferStatus::failed:
      second_.set_visible_child("error");
      setText(error_, task.errorMessage.value_or("Unknown error"));
      break;
    case TransferStatus::waiting:
      second_.set_visible_child("waiting");
      break;
    case TransferStatus::paused:
      // An empty page: a paused task shows neither progress nor speed, but its line keeps its
      // height.
      second_.set_visible_child("none");
      break;
  }
  const std::string route = displayText(task.sourcePath + " → " + task.targetPath);
  // The path label stands for the tooltip too, as both are set only here and together. The tooltip
  // gives the whole route when the label is cut short.
  if (path_.get_text() != route) {
    path_.set_text(route);
    set_tooltip_text(route);
  }
}

std::string TransferRow::secondLine() const {
  // The name is the one given to the page when the constructor added it to the stack.
  return second_.get_visible_child_name();
}

}  // namespace prellix
