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
// through its own shared pointer, in blocks of kBlock that lists share too,
// so a new list that replaces or appends one task copies one block and the
// pointers to the blocks, never the other tasks, and two lists compare equal
// at once where they hold the same blocks or task objects. The counts by
// status are kept as tasks go in, so the header and the toolbar need not
// count thousands of tasks for every progress report.
class TransferTaskList {
 public:
  using Entry = std::shared_ptr<const TransferTask>;
  static constexpr std::size_t kBlock = 64;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TransferTask;
    using difference_type = std::ptrdiff_t;
    using pointer = const TransferTask*;
    using reference = const TransferTask&;

    const_iterator() = default;
    const_iterator(const TransferTaskList* list, std::size_t index) : list_(list), index_(index) {}
    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    reference operator[](difference_type n) const {
      return (*list_)[std::size_t(difference_type(index_) + n)];
    }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(list_, index_++); }
    const_iterator& operator--() {
      --index_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(list_, index_--); }
    const_iterator& operator+=(difference_type n) {
      index_ = std::size_t(difference_type(index_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return difference_type(a.index_) - difference_type(b.index_);
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    auto operator<=>(const const_iterator& other) const { return index_ <=> other.index_; }

   private:
    const TransferTaskList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = TransferTask;
  using size_type = std::size_t;

  TransferTaskList() = default;
  explicit TransferTaskList(std::vector<TransferTask> tasks);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const TransferTask& operator[](std::size_t index) const { return *entry(index); }
  const TransferTask& at(std::size_t index) const;
  const TransferTask& front() const { return *entry(0); }
  const TransferTask& back() const { return *entry(size_ - 1); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  // The shared object holding task index: the same object in two lists means
  // the same task, unchanged.
  const Entry& entry(std::size_t index) const { return (*blocks_[index / kBlock])[index % kBlock]; }
  // The indexes below both sizes where this list and other hold different
  // task objects; blocks they share are skipped whole.
  std::vector<std::size_t> differingFrom(const TransferTaskList& other) const;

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
  using Block = std::vector<Entry>;

  void count(const TransferTask& task, int sign);
  // Adds entry at the end; only while this list is being built.
  void push(Entry entry);

  // Never changed once another list holds them too.
  std::vector<std::shared_ptr<Block>> blocks_;
  std::size_t size_ = 0;
  int running_ = 0;
  int waiting_ = 0;
  int finished_ = 0;
};

}  // namespace prellix
