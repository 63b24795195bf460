#include "async/main_context.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

namespace prellix {

namespace {

// Functions posted to the UI thread, one queue per priority, run by a source
// of the main context. A worker touches only the queue's own short lock and,
// when the queue was empty, an eventfd; never the main context's lock. Posting
// through an idle source of each function took that lock twice per post, and
// wrote the context's wake-up fd while holding it: a worker preempted there
// on a loaded machine kept the main loop waiting for the lock for as long as
// the worker waited for a processor, tens of milliseconds.
class PostQueue {
 public:
  explicit PostQueue(gint priority) : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) g_error("Cannot create the UI thread's wake-up descriptor");
    static GSourceFuncs funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->queue = this;
    g_source_set_priority(source, priority);
    g_source_add_unix_fd(source, wakeFd_, G_IO_IN);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  void push(std::function<void()> fn) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      functions_.push_back(std::move(fn));
      wake = !pending_.exchange(true, std::memory_order_acq_rel);
    }
    if (wake) {
      const std::uint64_t one = 1;
      while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
  }

 private:
  struct Source {
    GSource base;
    PostQueue* queue;
  };
  // A long batch gives the loop back after this long, so that input and
  // drawing come between; the rest runs at the next turn.
  static constexpr gint64 kBatchUs = 4000;

  // Read without the lock, so that the loop's own turns never wait for a
  // worker that holds it.
  bool pending() const { return pending_.load(std::memory_order_acquire); }
  static PostQueue& of(GSource* source) { return *reinterpret_cast<Source*>(source)->queue; }
  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return of(source).pending();
  }
  static gboolean check(GSource* source) { return of(source).pending(); }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    of(source).runBatch();
    return G_SOURCE_CONTINUE;
  }

  void runBatch() {
    std::uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(functions_);
      pending_.store(false, std::memory_order_release);
    }
    const gint64 until = g_get_monotonic_time() + kBatchUs;
    while (!batch.empty()) {
      // Out of the queue before it runs: it may post again.
      std::function<void()> fn = std::move(batch.front());
      batch.pop_front();
      fn();
      if (!batch.empty() && g_get_monotonic_time() >= until) break;
    }
    if (batch.empty()) return;
    std::lock_guard lock(mutex_);
    functions_.insert(functions_.begin(), std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
    pending_.store(true, std::memory_order_release);
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> functions_;
  // Written under the lock.
  std::atomic<bool> pending_{false};
  int wakeFd_;
};

PostQueue& queueFor(PostPriority priority) {
  // Never destroyed: a worker may post while the process exits.
  static PostQueue* normal = new PostQueue(G_PRIORITY_DEFAULT);
  static PostQueue* afterRedraw = new PostQueue(G_PRIORITY_DEFAULT_IDLE);
  return priority == PostPriority::normal ? *normal : *afterRedraw;
}

}  // namespace

void postToMain(std::function<void()> fn, PostPriority priority) {
  queueFor(priority).push(std::move(fn));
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
