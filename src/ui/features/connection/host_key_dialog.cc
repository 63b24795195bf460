/*
 * Builds a modal question about a server's host key and turns the user's response into a single
 * bool. ask() creates the dialog, presents it and suspends on its completion; the response handler
 * ends in complete(), which hides the dialog and sets that result. Whether the key is unknown or
 * changed is decided once in the constructor and picks the wording, the extra widgets and how hard
 * accepting is made. completed_ guards the result, so it is set exactly once, by a response or by
 * the destructor.
 */
#include "features/connection/host_key_dialog.h"

#include <memory>

namespace prellix {

namespace {

std::string endpoint(const HostKeyQuestion& question) {
  return question.host + ":" + std::to_string(question.port);
}

void setUpLabel(Gtk::Label& label, const std::string& name) {
  label.set_name(name);
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_max_width_chars(60);
  label.set_selectable(true);
}

}  // namespace

// The question is taken by value because a coroutine can outlive its caller's arguments. The
// dialog is owned by the coroutine too, so it stays alive while the answer is awaited and is
// destroyed when the coroutine ends.
Task<bool> HostKeyDialog::ask(Gtk::Window* parent, HostKeyQuestion question) {
  auto dialog = std::make_unique<HostKeyDialog>(parent, question);
  dialog->present();
  // Both named: wait() refers to the result it is called on.
  auto completion = dialog->completion();
  auto waiting = completion.wait();
  const bool trusted = co_await std::move(waiting);
  co_return trusted;
}

HostKeyDialog::HostKeyDialog(Gtk::Window* parent, const HostKeyQuestion& question) {
  // This flag drives each difference below: a changed key also lists the recorded fingerprints,
  // adds the check box and locks the accept button.
  const bool changed = question.kind == HostKeyQuestion::Kind::changed;
  set_title(changed ? "Host key changed" : "Unknown host key");
  set_name(changed ? "host-key-changed-dialog" : "host-key-dialog");
  if (parent) set_transient_for(*parent);
  set_modal(true);
  set_resizable(false);
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  get_style_context()->add_class("prellix-dialog");

  setUpLabel(heading_, "host-key-heading");
  setUpLabel(explanation_, "host-key-explanation");
  setUpLabel(fingerprint_, "host-key-fingerprint");
  setUpLabel(recorded_, "host-key-recorded");
  setUpLabel(note_, "host-key-note");
  heading_.set_selectable(false);
  heading_.get_style_context()->add_class("title");
  fingerprint_.get_style_context()->add_class("monospace");
  recorded_.get_style_context()->add_class("monospace");

  if (changed) {
    // The host name goes into Pango markup, so it is escaped; a "<" or "&" in it would otherwise
    // be read as markup and spoil the heading.
    heading_.set_markup(
        "<b>" + Glib::Markup::escape_text("The host key of " + endpoint(question) + " has changed") + "</b>");
    explanation_.set_text(
        "The server shows a different key from the one on record. Someone may be intercepting the connection "
        "and reading everything you send, passwords included. It is also possible that the server's keys "
        "were "
        "replaced on purpose. The connection stays refused unless you have confirmed the new fingerprint "
        "with "
        "the server's administrator.");
    std::string recorded = "On record in " + question.recordedIn + ":";
    // Puts each recorded fingerprint on its own line under the heading line, so two keys on record
    // give three lines.
    for (const std::string& key : question.recordedFingerprints) recorded += "\n" + key;
    recorded_.set_text(recorded);
  } else {
    heading_.set_markup("<b>" + Glib::Markup::escape_text("First connection to " + endpoint(question)) +
                        "</b>");
    explanation_.set_text(
        "This server is not known yet. Check that the fingerprint below is the server's before you trust "
        "it.");
  }
  fingerprint_.set_text(question.keyType + " " + question.fingerprint);
  if (auto accessible = fingerprint_.get_accessible()) accessible->set_description("Host key fingerprint");
  note_.set_text(question.note);

  content_.set_border_width(16);
  content_.pack_start(heading_, false, false);
  content_.pack_start(explanation_, false, false);
  content_.pack_start(fingerprint_, false, false);
  // The labels are members and exist in both cases; one that is not packed here has no parent and
  // so is never shown.
  if (changed) content_.pack_start(recorded_, false, false);
  if (!question.note.empty()) content_.pack_start(note_, false, false);
  if (changed) {
    checked_.set_name("host-key-checked");
    content_.pack_start(checked_, false, false);
  }
  get_content_area()->pack_start(content_, true, true);
  // Shows the content only. The window itself appears when ask() calls present().
  content_.show_all();

  auto* cancel = add_button("Cancel", Gtk::RESPONSE_CANCEL);
  cancel->set_name("host-key-cancel");
  acceptButton_ = add_button(changed ? "Replace stored key" : "Trust and connect", Gtk::RESPONSE_ACCEPT);
  acceptButton_->set_name("host-key-accept");
  if (changed) {
    acceptButton_->get_style_context()->add_class("destructive-action");
    // Has to be set by hand, since toggled fires only when the box changes and the box starts
    // unticked. From then on the button follows the box in both directions, so unticking locks it
    // again.
    acceptButton_->set_sensitive(false);
    checked_.signal_toggled().connect([this] { acceptButton_->set_sensitive(checked_.get_active()); });
  }
  // Enter must never trust a key by accident.
  set_default_response(Gtk::RESPONSE_CANCEL);
  cancel->grab_focus();

  // Only the accept button counts as a yes. Cancel, Escape and closing the window arrive as other
  // response codes and so answer false.
  signal_response().connect([this](int response) { complete(response == Gtk::RESPONSE_ACCEPT); });
}

HostKeyDialog::~HostKeyDialog() {
  // Whoever waits must not wait forever for a dialog that is gone.
  if (!completed_) {
    // A dialog destroyed before any response answers false, the same as a refusal.
    completed_ = true;
    completion_.set(false);
  }
}

// Later calls are ignored, so the first response decides. The flag is raised before hide(), so
// that a response caused by hiding cannot set the result a second time, and the result is set
// last, when nothing here needs the dialog any more.
void HostKeyDialog::complete(bool trusted) {
  if (completed_) return;
  completed_ = true;
  hide();
  completion_.set(trusted);
}

}  // namespace prellix
