#pragma once

#include <atomic>
#include <memory>

namespace prellix {

// What a worker reads to learn that its work is no longer wanted, between
// chunks. Copies share one flag; safe across threads. Only the
// CancellationSource it came from can raise it; a default token never is.
class CancellationToken {
 public:
  CancellationToken() = default;
  bool cancelled() const { return flag_ && flag_->load(std::memory_order_relaxed); }
  bool operator==(const CancellationToken& other) const { return flag_ == other.flag_; }

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}

  std::shared_ptr<const std::atomic<bool>> flag_;
};

// Held by whoever owns a piece of work: the one party that may cancel it.
// Hands out tokens to the workers.
class CancellationSource {
 public:
  void cancel() { flag_->store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
  CancellationToken token() const { return CancellationToken(flag_); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace prellix
