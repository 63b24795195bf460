/*
 * Lets a worker thread put a question to the user: the question is posted to the main context as a
 * coroutine, and the worker blocks on a future until the answer, a failure or the time limit. Both
 * public methods refuse at once when there is no prompter. They must not be called on the main
 * thread, which would then wait for work it has to run itself.
 */
#include "ssh/prompt_bridge.h"

#include <future>

#include "async/main_context.h"

namespace prellix {

namespace {

// A user away from the desk must not hold a worker thread for ever; the
// server gives up on an unfinished login long before this anyway.
constexpr std::chrono::minutes kLongestWait{10};

template <class T, class Ask>
T askOnMain(Ask ask, T fallback, std::chrono::milliseconds& waited) {
  const auto started = std::chrono::steady_clock::now();
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  postToMain([ask = std::move(ask), promise, fallback]() mutable {
    auto run = [](Ask ask, std::shared_ptr<std::promise<T>> promise) -> Task<void> {
      auto question = ask();
      promise->set_value(co_await std::move(question));
    };
    spawn(run(std::move(ask), promise), [promise, fallback](std::exception_ptr) {
      try {
        // Gives the worker its answer if asking threw; once the promise is fulfilled, set_value
        // throws future_error, which is dropped.
        promise->set_value(fallback);
      } catch (const std::future_error&) {
      }
    });
  });
  // The posted task shares the promise, so an answer arriving after the limit still has a place to
  // go and is ignored.
  T result = answer.wait_for(kLongestWait) == std::future_status::ready ? answer.get() : fallback;
  waited += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return result;
}

}  // namespace

bool PromptBridge::confirmHostKey(const HostKeyQuestion& question) {
  if (!prompter_) return false;
  auto prompter = prompter_;
  // Copied, since the task can outlive this call after a timeout.
  auto ask = [prompter, question] { return prompter->confirmHostKey(question); };
  return askOnMain<bool>(std::move(ask), false, waited_);
}

std::optional<std::vector<std::string>> PromptBridge::answerPrompts(const PromptRound& round) {
  if (!prompter_) return std::nullopt;
  auto prompter = prompter_;
  auto ask = [prompter, round] { return prompter->answerPrompts(round); };
  return askOnMain<std::optional<std::vector<std::string>>>(std::move(ask), std::nullopt, waited_);
}

}  // namespace prellix
