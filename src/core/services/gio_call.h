#pragma once

#include <gio/gio.h>

#include <coroutine>
#include <functional>
#include <utility>

#include "async/glib_handles.h"

namespace prellix {

// Awaits one asynchronous GIO-style call. start begins the call with the
// cancellable, callback and data it is given; the awaiting coroutine resumes
// from the callback, which GIO delivers on the main context where the call
// was made (the UI thread's). A timer cancels the call when timeoutMs pass;
// GIO still calls back once, with a cancelled error. Name it before awaiting:
//   GioCall call(timeoutMs, [&](GCancellable* c, GAsyncReadyCallback done, gpointer data) {...});
//   GAsyncResult* result = co_await call;
class GioCall {
 public:
  using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

  GioCall(int timeoutMs, Start start) : timeoutMs_(timeoutMs), start_(std::move(start)) {}
  GioCall(const GioCall&) = delete;
  GioCall& operator=(const GioCall&) = delete;
  ~GioCall() {
    if (timer_) g_source_remove(timer_);
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    timer_ = g_timeout_add(guint(timeoutMs_), &GioCall::onTimeout, this);
    start_(cancellable_.get(), &GioCall::onReady, this);
  }
  // The result to pass to the call's finish function; owned by the call.
  GAsyncResult* await_resume() const noexcept { return result_.get(); }

  bool timedOut() const { return timedOut_; }
  int timeoutMs() const { return timeoutMs_; }

 private:
  static void onReady(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<GioCall*>(data);
    self->result_.reset(G_ASYNC_RESULT(g_object_ref(result)));
    if (self->timer_) g_source_remove(std::exchange(self->timer_, 0));
    self->handle_.resume();
  }
  static gboolean onTimeout(gpointer data) {
    auto* self = static_cast<GioCall*>(data);
    self->timer_ = 0;
    self->timedOut_ = true;
    g_cancellable_cancel(self->cancellable_.get());
    return G_SOURCE_REMOVE;
  }

  int timeoutMs_;
  Start start_;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  GObjectPtr<GAsyncResult> result_;
  std::coroutine_handle<> handle_;
  guint timer_ = 0;
  bool timedOut_ = false;
};

}  // namespace prellix
