#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

#include "async/shared_result.h"
#include "async/task.h"
#include "ssh/bytes.h"

namespace prellix {

// Chunks handed from a copy's reading side to its writing side, at most
// `capacity` at a time, so that both connections work at once.
class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t capacity) : capacity_(capacity) {}

  // Waits while the channel is full; false once the writing side has stopped.
  Task<bool> push(Bytes chunk) {
    while (!closed_ && chunks_.size() >= capacity_) co_await waitForChange();
    if (closed_) co_return false;
    chunks_.push_back(std::move(chunk));
    changed();
    co_return true;
  }
  // The next chunk; nothing once the reading side has finished, or its error.
  Task<std::optional<Bytes>> pop() {
    while (chunks_.empty() && !finished_ && !closed_) co_await waitForChange();
    if (!chunks_.empty()) {
      Bytes chunk = std::move(chunks_.front());
      chunks_.pop_front();
      changed();
      co_return chunk;
    }
    if (error_) std::rethrow_exception(error_);
    co_return std::nullopt;
  }
  void finish(std::exception_ptr error) {
    finished_ = true;
    error_ = error;
    changed();
  }
  void close() {
    closed_ = true;
    changed();
  }

 private:
  Task<void> waitForChange() {
    if (!change_) change_.emplace();
    const SharedResult<bool> change = *change_;
    co_await change.wait();
  }
  void changed() {
    if (change_) std::exchange(change_, std::nullopt)->set(true);
  }

  std::size_t capacity_;
  std::deque<Bytes> chunks_;
  bool finished_ = false;
  bool closed_ = false;
  std::exception_ptr error_;
  std::optional<SharedResult<bool>> change_;
};

}  // namespace prellix
