#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ssh/login_prompter.h"

namespace prellix::test {

// Answers a login's questions from a script and keeps what it was asked.
// Runs on the UI thread like the real dialogs.
class ScriptedPrompter : public LoginPrompter {
 public:
  bool trustHostKeys = false;
  // One entry per keyboard-interactive round with prompts; an empty script
  // (or nothing for the round) cancels.
  std::deque<std::optional<std::vector<std::string>>> answers;

  std::vector<HostKeyQuestion> hostKeyQuestions;
  std::vector<PromptRound> rounds;

  Task<bool> confirmHostKey(HostKeyQuestion question) override {
    hostKeyQuestions.push_back(question);
    co_return trustHostKeys;
  }

  Task<std::optional<std::vector<std::string>>> answerPrompts(PromptRound round) override {
    rounds.push_back(round);
    if (answers.empty()) co_return std::nullopt;
    auto next = answers.front();
    answers.pop_front();
    co_return next;
  }
};

}  // namespace prellix::test
