#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/shared_result.h"
#include "async/task.h"
#include "ssh/login_prompter.h"

namespace prellix {

// One round of the server's sign-in questions: its name, its instruction and
// one entry per prompt, shown or hidden as the server says.
class SignInPromptDialog : public Gtk::Dialog {
 public:
  using Answers = std::optional<std::vector<std::string>>;

  // Completes with the answers, or nothing when the user cancels.
  static Task<Answers> ask(Gtk::Window* parent, PromptRound round);

  SignInPromptDialog(Gtk::Window* parent, const PromptRound& round);
  ~SignInPromptDialog() override;

  SharedResult<Answers> completion() const { return completion_; }

 private:
  void complete(Answers answers);

  SharedResult<Answers> completion_;
  bool completed_ = false;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label heading_;
  Gtk::Label instruction_;
  std::vector<std::unique_ptr<Gtk::Label>> labels_;
  std::vector<std::unique_ptr<Gtk::Entry>> entries_;
};

}  // namespace prellix
