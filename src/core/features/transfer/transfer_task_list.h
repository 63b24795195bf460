#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "models/transfer_task.h"

namespace prellix {

// The queue's tasks in order, read like a vector of tasks. Each task is held
// through its own shared pointer, so a new list that replaces or appends one
// task copies pointers, never the other tasks, and two lists compare equal at
// once where they hold the same task objects. The counts by status are kept
// as tasks go in, so the header and the toolbar need not count thousands of
// tasks for every progress report.
class TransferTaskList {
 public:
  using Entry = std::shared_ptr<const TransferTask>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TransferTask;
    using difference_type = std::ptrdiff_t;
    using pointer = const TransferTask*;
    using reference = const TransferTask&;

    const_iterator() = default;
    explicit const_iterator(std::vector<Entry>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    auto operator<=>(const const_iterator& other) const { return at_ <=> other.at_; }

   private:
    std::vector<Entry>::const_iterator at_;
  };
  using iterator = const_iterator;
  using value_type = TransferTask;
  using size_type = std::size_t;

  TransferTaskList() = default;
  explicit TransferTaskList(std::vector<TransferTask> tasks);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const TransferTask& operator[](std::size_t index) const { return *entries_[index]; }
  const TransferTask& at(std::size_t index) const { return *entries_.at(index); }
  const TransferTask& front() const { return *entries_.front(); }
  const TransferTask& back() const { return *entries_.back(); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }
  // The shared object holding task index: the same object in two lists means
  // the same task, unchanged.
  const Entry& entry(std::size_t index) const { return entries_[index]; }

  // This list with task index replaced, or with task added at the end.
  TransferTaskList replaced(std::size_t index, TransferTask task) const;
  TransferTaskList appended(TransferTask task) const;
  // This list less the tasks for which drop is true; the others stay shared.
  TransferTaskList without(const std::function<bool(const TransferTask&)>& drop) const;

  int runningCount() const { return running_; }
  int waitingCount() const { return waiting_; }
  int finishedCount() const { return finished_; }

  // Same tasks (by the tasks' own equality) in the same order.
  bool operator==(const TransferTaskList& other) const;

 private:
  void count(const TransferTask& task, int sign);

  std::vector<Entry> entries_;
  int running_ = 0;
  int waiting_ = 0;
  int finished_ = 0;
};

}  // namespace prellix
