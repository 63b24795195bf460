#pragma once

#include <glib.h>
#include <sigc++/sigc++.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "async/errors.h"
#include "async/main_context.h"
#include "async/task.h"

namespace prellix {

namespace detail {
template <class T, class V>
struct VariantIndex;
template <class T, class... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool matches[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (matches[i]) return i;
    return sizeof...(Ts);
  }();
  static_assert(value < sizeof...(Ts), "event type is not part of the event variant");
};
}  // namespace detail

// A state machine: one immutable current state, one handler per event type.
// Events are queued on the UI thread's main loop and never handled inline;
// handlers are coroutines and interleave at their waits. A state equal to the
// current one is not published, except the very first emission.
//
// Create blocs with std::make_shared: a running handler keeps its bloc alive.
template <class State, class Event>
class Bloc : public std::enable_shared_from_this<Bloc<State, Event>> {
 public:
  using Listener = std::function<void(const State&)>;

  explicit Bloc(State initial) : state_(std::move(initial)) {}
  virtual ~Bloc() { *alive_ = false; }
  Bloc(const Bloc&) = delete;
  Bloc& operator=(const Bloc&) = delete;

  const State& state() const { return state_; }
  bool isClosed() const { return closed_; }

  void add(Event event) {
    if (closed_) return;
    queue_.push_back(std::move(event));
    if (dispatchQueued_) return;
    dispatchQueued_ = true;
    postToMain([this, alive = std::weak_ptr<bool>(alive_)] {
      if (auto still = alive.lock(); still && *still) dispatch();
    });
  }

  sigc::connection listen(Listener listener) { return published_.connect(std::move(listener)); }

  // No event is handled after this; handlers already running finish but
  // publish nothing more.
  virtual void close() {
    closed_ = true;
    queue_.clear();
  }

 protected:
  template <class E, class Derived>
  void on(Task<void> (Derived::*handler)(E)) {
    constexpr std::size_t index = detail::VariantIndex<E, Event>::value;
    handlers_[index] = [this, handler](Event& event) {
      return (static_cast<Derived*>(this)->*handler)(std::get<E>(std::move(event)));
    };
  }

  void emit(State next) {
    if (closed_) return;
    if (emitted_ && next == state_) return;
    emitted_ = true;
    state_ = std::move(next);
    published_.emit(state_);
  }

  // A handler's escaping error. Handlers are expected to turn errors into
  // state themselves; this is the last line.
  virtual void onHandlerError(std::exception_ptr error) {
    g_warning("Unhandled error in a state machine handler: %s", errorText(error).c_str());
  }

 private:
  void dispatch() {
    dispatchQueued_ = false;
    while (!queue_.empty() && !closed_) {
      Event event = std::move(queue_.front());
      queue_.pop_front();
      auto& handler = handlers_[event.index()];
      if (!handler) continue;
      spawn(runHandler(this->weak_from_this().lock(), handler(event)),
            [this, alive = std::weak_ptr<bool>(alive_)](std::exception_ptr error) {
              if (auto still = alive.lock(); still && *still) onHandlerError(error);
            });
    }
  }

  // Holding keepAlive in the frame keeps a shared-owned bloc alive until its
  // handler has finished.
  static Task<void> runHandler(std::shared_ptr<Bloc> keepAlive, Task<void> handler) {
    co_await std::move(handler);
    (void)keepAlive;
  }

  State state_;
  bool emitted_ = false;
  bool closed_ = false;
  bool dispatchQueued_ = false;
  std::deque<Event> queue_;
  std::vector<std::function<Task<void>(Event&)>> handlers_ =
      std::vector<std::function<Task<void>(Event&)>>(std::variant_size_v<Event>);
  sigc::signal<void(const State&)> published_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace prellix
