#pragma once

#include <memory>

#include "ssh/login_prompter.h"

namespace prellix {

// Passes questions on to another prompter and remembers whether the user had
// to answer sign-in prompts, so that a server which asks (a one-time code, say)
// is not logged into again behind the user's back.
class CountingPrompter : public LoginPrompter {
 public:
  explicit CountingPrompter(std::shared_ptr<LoginPrompter> inner) : inner_(std::move(inner)) {}

  bool askedForAnswers() const { return rounds_ > 0; }

  Task<bool> confirmHostKey(HostKeyQuestion question) override {
    auto inner = inner_;
    co_return co_await inner->confirmHostKey(std::move(question));
  }

  Task<std::optional<std::vector<std::string>>> answerPrompts(PromptRound round) override {
    ++rounds_;
    auto inner = inner_;
    co_return co_await inner->answerPrompts(std::move(round));
  }

 private:
  std::shared_ptr<LoginPrompter> inner_;
  int rounds_ = 0;
};

}  // namespace prellix
