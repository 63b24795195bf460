#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ssh/login_prompter.h"

namespace prellix {

// The worker-thread side of a LoginPrompter: each call asks on the UI thread
// and blocks the calling worker until the user has decided. The time spent
// waiting is added up so that login time limits can leave it out. Without a
// prompter nobody can be asked and every question is answered "no".
class PromptBridge {
 public:
  explicit PromptBridge(std::shared_ptr<LoginPrompter> prompter) : prompter_(std::move(prompter)) {}

  bool canAsk() const { return prompter_ != nullptr; }

  bool confirmHostKey(const HostKeyQuestion& question);
  std::optional<std::vector<std::string>> answerPrompts(const PromptRound& round);

  // Time spent waiting for the user so far.
  std::chrono::milliseconds waited() const { return waited_; }

 private:
  std::shared_ptr<LoginPrompter> prompter_;
  std::chrono::milliseconds waited_{0};
};

}  // namespace prellix
