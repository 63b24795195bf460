/*
 * Starts tasks that nobody awaits and lets coroutines sleep on the GLib main loop. spawn moves the
 * task into the frame of an eager wrapper coroutine, which awaits it and catches what escapes;
 * delay suspends its caller until a one-shot timeout source on the default context resumes it.
 */
#include "async/task.h"

#include <glib.h>

#include "async/errors.h"

namespace prellix {

namespace {

struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    // Not suspending at the end makes the frame free itself, and the task in it, as nobody holds a
    // handle.
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
  };
};

Detached runDetached(Task<void> task, std::function<void(std::exception_ptr)> onError) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  try {
    if (onError) {
      onError(error);
    } else {
      g_warning("Unhandled error in background task: %s", errorText(error).c_str());
    }
  } catch (...) {
    g_warning("Error handler of a background task failed");
  }
}

struct DelayAwaiter {
  int ms;
  // Zero or less continues at once, without a turn of the loop.
  bool await_ready() const noexcept { return ms <= 0; }
  void await_suspend(std::coroutine_handle<> handle) {
    GSource* source = g_timeout_source_new(guint(ms));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          std::coroutine_handle<>::from_address(data).resume();
          return G_SOURCE_REMOVE;
        },
        handle.address(), nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
  void await_resume() const noexcept {}
};

}  // namespace

void spawn(Task<void> task, std::function<void(std::exception_ptr)> onError) {
  runDetached(std::move(task), std::move(onError));
}

Task<void> delay(int ms) { co_await DelayAwaiter{ms}; }

}  // namespace prellix
