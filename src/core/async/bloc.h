#pragma once

#include <glib.h>
#include <sigc++/sigc++.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <variant>

#include "async/errors.h"
#include "async/main_context.h"
#include "async/task.h"
#include "async/task_scope.h"

namespace prellix {

// A state machine: one immutable current state, one handler per event type.
// Events are queued on the UI thread's main loop and never handled inline;
// handlers are coroutines and interleave at their waits. A state equal to the
// current one is not published, except the very first emission.
//
// Derived declares, for every alternative E of Event, exactly
// `Task<void> handle(E event)` (private is fine with `friend Bloc;`). Events are
// dispatched with std::visit, so an event without its handler is a compile
// error, never an event skipped at run time.
//
// Create blocs with std::make_shared: a running handler keeps its bloc alive.
template <class Derived, class State, class Event>
class Bloc : public std::enable_shared_from_this<Bloc<Derived, State, Event>> {
 public:
  using Listener = std::function<void(const State&)>;

  explicit Bloc(State initial) : state_(std::move(initial)) {}
  virtual ~Bloc() = default;
  Bloc(const Bloc&) = delete;
  Bloc& operator=(const Bloc&) = delete;

  const State& state() const { return state_; }
  bool isClosed() const { return closed_; }
  // Every event added so far has been handled to its end: none is queued and
  // no handler is still running. What a test waits for before it checks that
  // an event changed nothing.
  bool idle() const { return queue_.empty() && !dispatchQueued_ && *running_ == 0; }

  void add(Event event) {
    if (closed_) return;
    queue_.push_back(std::move(event));
    if (dispatchQueued_) return;
    dispatchQueued_ = true;
    postToMain(handlers_.whileOpen([this] { dispatch(); }));
  }

  sigc::connection listen(Listener listener) { return published_.connect(std::move(listener)); }

  // No event is handled after this; handlers already running finish but
  // publish nothing more.
  virtual void close() {
    closed_ = true;
    queue_.clear();
  }

 protected:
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
  // Whether Derived has the handler of E, with exactly that signature: an
  // overload that only accepts E by conversion does not count.
  template <class E>
  static constexpr bool handles() {
    return requires {
      static_cast<Task<void> (Derived::*)(E)>(&Derived::handle);
    };
  }

  template <class E>
  Task<void> handleOne(E event) {
    static_assert(handles<E>(), "no handler for this event: declare Task<void> handle(E) in the bloc");
    constexpr auto handler = static_cast<Task<void> (Derived::*)(E)>(&Derived::handle);
    return (static_cast<Derived*>(this)->*handler)(std::move(event));
  }

  void dispatch() {
    dispatchQueued_ = false;
    while (!queue_.empty() && !closed_) {
      Event event = std::move(queue_.front());
      queue_.pop_front();
      Task<void> handling = std::visit(
          [this](auto&& alternative) { return handleOne(std::move(alternative)); }, std::move(event));
      ++*running_;
      handlers_.spawn(runHandler(this->weak_from_this().lock(), running_, std::move(handling)));
    }
  }

  // Holding keepAlive in the frame keeps a shared-owned bloc alive until its
  // handler has finished.
  static Task<void> runHandler(std::shared_ptr<Bloc> keepAlive, std::shared_ptr<std::size_t> running,
                               Task<void> handler) {
    // Counted down however the handler ends, also when it throws.
    struct Ended {
      std::shared_ptr<std::size_t> running;
      ~Ended() { --*running; }
    } ended{std::move(running)};
    co_await std::move(handler);
    (void)keepAlive;
  }

  State state_;
  bool emitted_ = false;
  bool closed_ = false;
  bool dispatchQueued_ = false;
  std::deque<Event> queue_;
  // Handlers started and not yet ended; shared with their frames, which may
  // outlive a bloc that is not owned by a shared_ptr.
  std::shared_ptr<std::size_t> running_ = std::make_shared<std::size_t>(0);
  sigc::signal<void(const State&)> published_;
  // Declared last so that it goes first: nothing queued or escaping reaches
  // a bloc that is being destroyed.
  TaskScope handlers_{"a state machine", [this](std::exception_ptr error) { onHandlerError(error); }};
};

}  // namespace prellix
