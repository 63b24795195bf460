#include "services/async_mutex.h"

#include "async/main_context.h"

namespace prellix {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    if (mutex_) mutex_->unlock();
    mutex_ = std::move(other.mutex_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (mutex_) mutex_->unlock();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto self = shared_from_this();
  if (!self->locked_) {
    self->locked_ = true;
  } else {
    // Ownership passes to us in unlock(): locked_ stays set while we wait.
    Waiter waiter{self.get()};
    co_await waiter;
  }
  co_return Guard(self);
}

void AsyncMutex::unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = waiters_.front();
  waiters_.pop_front();
  // Never resume inline: the releasing coroutine is still running.
  postToMain([next] { next.resume(); });
}

}  // namespace prellix
