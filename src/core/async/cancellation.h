#pragma once

#include <atomic>
#include <memory>

namespace prellix {

// A flag shared between whoever may cancel a piece of work and the worker that
// checks it between chunks. Copies share the flag; safe across threads.
class CancellationToken {
 public:
  void cancel() { flag_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
  bool operator==(const CancellationToken& other) const { return flag_ == other.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace prellix
