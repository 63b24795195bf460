#include "async/main_context.h"

#include <glib.h>

#include <atomic>
#include <memory>

namespace prellix {

namespace {

// What a worker hands to the UI thread. GLib orders the hand-over with locks
// of its own (futexes) that the thread sanitizer cannot see, so the flag
// states that order once more in a form it does see: everything the worker
// wrote before posting is visible to the function on the UI thread.
struct Posted {
  std::function<void()> fn;
  std::atomic<bool> published{false};
};

gboolean runPosted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  posted->published.load(std::memory_order_acquire);
  posted->fn();
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
  delete static_cast<Posted*>(data);
}

}  // namespace

void postToMain(std::function<void()> fn) {
  // An idle source rather than g_main_context_invoke: invoke may run the
  // function on the calling worker thread when it can acquire the context.
  auto posted = std::make_unique<Posted>();
  posted->fn = std::move(fn);
  posted->published.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPosted, posted.release(), deletePosted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool runMainLoopUntil(const std::function<bool()>& pred, int timeoutMs) {
  GMainContext* context = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  bool timedOut = false;
  GSource* timer = g_timeout_source_new(timeoutMs);
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut, nullptr);
  g_source_attach(timer, context);
  while (!pred()) {
    if (timedOut || g_get_monotonic_time() >= deadline) break;
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  return pred();
}

void drainMainContext() {
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

}  // namespace prellix
