#pragma once

#include <gtkmm.h>

#include "async/shared_result.h"
#include "async/task.h"
#include "ssh/login_prompter.h"

namespace prellix {

// Shows a server's host key (type and SHA256 fingerprint) and asks whether to
// trust it. For a changed key it explains the risk, and the button that
// replaces the recorded key is enabled only after the user ticks that they
// have checked the new fingerprint.
class HostKeyDialog : public Gtk::Dialog {
 public:
  // Completes with true when the user trusts (or replaces) the key.
  static Task<bool> ask(Gtk::Window* parent, HostKeyQuestion question);

  HostKeyDialog(Gtk::Window* parent, const HostKeyQuestion& question);
  ~HostKeyDialog() override;

  SharedResult<bool> completion() const { return completion_; }

 private:
  void complete(bool trusted);

  SharedResult<bool> completion_;
  bool completed_ = false;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label heading_;
  Gtk::Label explanation_;
  Gtk::Label fingerprint_;
  Gtk::Label recorded_;
  Gtk::Label note_;
  Gtk::CheckButton checked_{"I have checked the new fingerprint with the server's administrator"};
  Gtk::Button* acceptButton_ = nullptr;
};

}  // namespace prellix
