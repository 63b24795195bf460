#include "async/task_scope.h"

#include <glib.h>

#include "async/errors.h"

namespace prellix {

struct TaskScope::State {
  std::string owner;
  ErrorHandler onError;
  CancellationSource source;
  bool open = true;

  void report(const std::exception_ptr& error) {
    if (!open) {
      // Nobody is left to tell; work stopped by the token ends this way too.
      g_debug("Work of %s ended after it closed: %s", owner.c_str(), errorText(error).c_str());
    } else if (onError) {
      onError(error);
    } else {
      g_warning("Unhandled error in %s: %s", owner.c_str(), errorText(error).c_str());
    }
  }
};

TaskScope::TaskScope(std::string owner, ErrorHandler onError) : state_(std::make_shared<State>()) {
  state_->owner = std::move(owner);
  state_->onError = std::move(onError);
}

TaskScope::~TaskScope() { cancel(); }

bool TaskScope::isOpen(const State& state) { return state.open; }

void TaskScope::spawn(Task<void> work) { start(std::move(work)); }

CancellationToken TaskScope::token() const { return state_->source.token(); }

void TaskScope::cancel() {
  state_->open = false;
  state_->source.cancel();
  // The handler usually holds the owner; it must not outlive it.
  state_->onError = nullptr;
}

void TaskScope::start(Task<void> task) {
  prellix::spawn(std::move(task), [state = state_](std::exception_ptr error) { state->report(error); });
}

}  // namespace prellix
