#include "async/executor.h"

#include <algorithm>

namespace prellix {

ThreadPool::ThreadPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(work, queue_);
}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void(bool)>> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    dropped.swap(queue_->jobs);
  }
  queue_->wake.notify_all();
  for (auto& job : dropped) job(false);
  for (auto& thread : threads_) {
    // A job may drop the last owner of its own executor; joining itself would deadlock.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

bool ThreadPool::submit(std::function<void(bool)> job) {
  // The job may destroy this pool on its worker as soon as the lock is released
  // (a session's last owner is often dropped by its own job), so nothing after
  // the unlock may touch a member: the queue is held through a local owner.
  const std::shared_ptr<Queue> queue = queue_;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->stopping) return false;
    queue->jobs.push_back(std::move(job));
  }
  queue->wake.notify_one();
  return true;
}

void ThreadPool::work(std::shared_ptr<Queue> queue) {
  for (;;) {
    std::function<void(bool)> job;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->stopping) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    job(true);
  }
}

ThreadPool& sharedPool() {
  static ThreadPool* pool = new ThreadPool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace prellix
