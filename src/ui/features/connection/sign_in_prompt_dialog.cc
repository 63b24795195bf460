/*
 * Shows one round of server questions as a form and collects the typed text, one string per prompt
 * in the server's order. ask() presents the dialog and suspends on its completion, which
 * complete() or the destructor sets exactly once, guarded by completed_. Cancelling gives nothing,
 * while continuing gives a list, even an empty one when the round has no prompts. The entries are
 * emptied on both ways out.
 */
#include "features/connection/sign_in_prompt_dialog.h"

namespace prellix {

// The round is a copy held by the coroutine, which also owns the dialog until the answer is in.
Task<SignInPromptDialog::Answers> SignInPromptDialog::ask(Gtk::Window* parent, PromptRound round) {
  auto dialog = std::make_unique<SignInPromptDialog>(parent, round);
  dialog->present();
  // Both named: wait() refers to the result it is called on.
  auto completion = dialog->completion();
  auto waiting = completion.wait();
  Answers answers = co_await std::move(waiting);
  co_return answers;
}

SignInPromptDialog::SignInPromptDialog(Gtk::Window* parent, const PromptRound& round) {
  set_title("Sign in to " + round.host);
  set_name("sign-in-prompt-dialog");
  if (parent) set_transient_for(*parent);
  set_modal(true);
  set_resizable(false);
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  get_style_context()->add_class("prellix-dialog");

  const std::string who = round.username + "@" + round.host + ":" + std::to_string(round.port);
  heading_.set_markup("<b>" +
                      Glib::Markup::escape_text(round.name.empty() ? "The server asks: " + who : round.name) +
                      "</b>");
  heading_.set_name("sign-in-heading");
  heading_.set_xalign(0);
  instruction_.set_text(round.instruction);
  instruction_.set_name("sign-in-instruction");
  instruction_.set_xalign(0);
  instruction_.set_line_wrap(true);
  instruction_.set_max_width_chars(60);
  instruction_.set_selectable(true);

  content_.set_border_width(16);
  content_.pack_start(heading_, false, false);
  if (!round.instruction.empty()) content_.pack_start(instruction_, false, false);
  // Labels and entries are appended in step with the prompts, so entry i holds the answer to
  // prompt i. The response handler relies on this order.
  for (std::size_t i = 0; i < round.prompts.size(); ++i) {
    const ServerPrompt& prompt = round.prompts[i];
    auto label = std::make_unique<Gtk::Label>(prompt.text);
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_max_width_chars(60);
    auto entry = std::make_unique<Gtk::Entry>();
    entry->set_name("sign-in-answer-" + std::to_string(i));
    entry->set_visibility(prompt.echo);
    // The purpose tells input methods and on-screen keyboards that this is a password; the hiding
    // itself is done by set_visibility.
    if (!prompt.echo) entry->set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    // Enter in an entry triggers the default response, set to Continue below, and so sends the
    // whole round, not just that answer.
    entry->set_activates_default(true);
    label->set_mnemonic_widget(*entry);
    if (auto accessible = entry->get_accessible()) accessible->set_name(prompt.text);
    content_.pack_start(*label, false, false);
    content_.pack_start(*entry, false, false);
    labels_.push_back(std::move(label));
    entries_.push_back(std::move(entry));
  }
  get_content_area()->pack_start(content_, true, true);
  content_.show_all();

  add_button("Cancel", Gtk::RESPONSE_CANCEL)->set_name("sign-in-cancel");
  auto* ok = add_button("Continue", Gtk::RESPONSE_OK);
  ok->set_name("sign-in-continue");
  ok->get_style_context()->add_class("suggested-action");
  set_default_response(Gtk::RESPONSE_OK);
  // A round may have no prompts, and front() on an empty vector is undefined.
  if (!entries_.empty()) entries_.front()->grab_focus();

  signal_response().connect([this](int response) {
    // Closing the window or pressing Escape also lands here and counts as a cancel.
    if (response != Gtk::RESPONSE_OK) {
      complete(std::nullopt);
      return;
    }
    std::vector<std::string> answers;
    for (const auto& entry : entries_) answers.push_back(entry->get_text());
    complete(std::move(answers));
  });
}

SignInPromptDialog::~SignInPromptDialog() {
  // Destroyed while still open, the dialog reports a cancel, so the waiting coroutine gets an
  // answer.
  if (!completed_) {
    completed_ = true;
    completion_.set(std::nullopt);
  }
  // Answers typed here are secrets: do not leave them in the entries.
  for (const auto& entry : entries_) entry->set_text("");
}

// Only the first call has an effect. The answers were taken by value from the entries, so clearing
// those below does not touch what is handed over.
void SignInPromptDialog::complete(Answers answers) {
  if (completed_) return;
  completed_ = true;
  hide();
  for (const auto& entry : entries_) entry->set_text("");
  completion_.set(std::move(answers));
}

}  // namespace prellix
