#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "async/cancellation.h"
#include "async/task.h"

namespace prellix {

// The coroutine work of one owner (a widget, a dialog, a service), held as a
// member. Work runs detached; what it hands back reaches the owner only while
// the owner lives, and every error that escapes goes to one handler. When the
// owner goes, so does the scope: its token is raised, so that workers reading
// it stop, and results and errors that arrive afterwards touch nothing of the
// owner. UI thread only.
//
// The work itself must not touch the owner: give it copies and services, and
// let the callback, which runs on the UI thread, do what concerns the owner.
//   tasks_.spawn(std::move(load), [this](Settings settings) { apply(settings); });
class TaskScope {
 public:
  using ErrorHandler = std::function<void(std::exception_ptr)>;

  // owner names the owner in the log. Without onError, escaping errors are
  // logged as warnings.
  explicit TaskScope(std::string owner, ErrorHandler onError = {});
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Runs work to its end; only its error concerns the owner.
  void spawn(Task<void> work);

  // Runs work, then calls then with its result (nothing for Task<void>) while
  // the owner lives. An error of either goes to the handler.
  template <class T, class Then>
  void spawn(Task<T> work, Then then) {
    start(deliver(state_, std::move(work), std::move(then)));
  }

  // action, made safe to call later (from an idle source, a menu that
  // outlives its owner): once the owner has gone it does nothing.
  template <class F>
  auto whileOpen(F action) const {
    return [state = state_, action = std::move(action)]() mutable {
      if (isOpen(*state)) action();
    };
  }

  // What work started here reads to learn that its owner is gone.
  CancellationToken token() const;

  // What the owner's destructor does: raises the token and drops every
  // result and error still to come. For owners that stop before they go.
  void cancel();

 private:
  struct State;
  static bool isOpen(const State& state);

  template <class T, class Then>
  static Task<void> deliver(std::shared_ptr<State> state, Task<T> work, Then then) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      if (isOpen(*state)) then();
    } else {
      T value = co_await std::move(work);
      if (isOpen(*state)) then(std::move(value));
    }
  }

  void start(Task<void> task);

  std::shared_ptr<State> state_;
};

}  // namespace prellix
