/*
 * Keeps tasks in order as shared pointers in fixed-size blocks, and makes changed lists by copying
 * on write. replaced and appended start from a copy that shares the blocks and give it a block of
 * its own where it differs, while without packs the kept entries into new blocks. Each of them
 * pairs count with its change to the entries, so that the totals by status match the contents.
 */
#include "features/transfer/transfer_task_list.h"

#include <algorithm>
#include <stdexcept>

namespace prellix {

TransferTaskList::TransferTaskList(std::vector<TransferTask> tasks) {
  for (auto& task : tasks) {
    // Counted first, because the next step moves the task away.
    count(task, 1);
    push(std::make_shared<const TransferTask>(std::move(task)));
  }
}

const TransferTask& TransferTaskList::at(std::size_t index) const {
  if (index >= size_) throw std::out_of_range("TransferTaskList::at");
  return *entry(index);
}

void TransferTaskList::count(const TransferTask& task, int sign) {
  running_ += sign * (task.status == TransferStatus::running);
  waiting_ += sign * (task.status == TransferStatus::waiting);
  finished_ += sign * task.isFinished();
}

void TransferTaskList::push(Entry entry) {
  // Every block but the last is full, which is what lets entry find index 130 in slot 2 of block
  // 2. A size that is a multiple of kBlock, 0 included, therefore means there is no room left.
  if (size_ % kBlock == 0) {
    auto block = std::make_shared<Block>();
    block->reserve(kBlock);
    block->push_back(std::move(entry));
    blocks_.push_back(std::move(block));
  } else if (blocks_.back().use_count() == 1) {
    blocks_.back()->push_back(std::move(entry));
  } else {
    // Shared with the list this one was copied from: copied before it grows.
    auto block = std::make_shared<Block>();
    // Room for a full block is reserved before the copy, so the entries added later need no new
    // allocation.
    block->reserve(kBlock);
    *block = *blocks_.back();
    block->push_back(std::move(entry));
    blocks_.back() = std::move(block);
  }
  ++size_;
}

std::vector<std::size_t> TransferTaskList::differingFrom(const TransferTaskList& other) const {
  std::vector<std::size_t> differing;
  const std::size_t common = std::min(size_, other.size_);
  for (std::size_t start = 0; start < common; start += kBlock) {
    const std::size_t block = start / kBlock;
    // An index falls in the same block and slot in both lists, so one pointer comparison settles
    // up to 64 tasks.
    if (blocks_[block] == other.blocks_[block]) continue;
    const std::size_t end = std::min(start + kBlock, common);
    for (std::size_t i = start; i < end; ++i)
      if (entry(i) != other.entry(i)) differing.push_back(i);
  }
  return differing;
}

TransferTaskList TransferTaskList::replaced(std::size_t index, TransferTask task) const {
  if (index >= size_) throw std::out_of_range("TransferTaskList::replaced");
  TransferTaskList next = *this;
  // The old task leaves the totals and the new one enters them while both can still be read: going
  // from running to finished takes one from running_ and adds one to finished_.
  next.count(*entry(index), -1);
  next.count(task, 1);
  auto block = std::make_shared<Block>(*blocks_[index / kBlock]);
  (*block)[index % kBlock] = std::make_shared<const TransferTask>(std::move(task));
  next.blocks_[index / kBlock] = std::move(block);
  return next;
}

TransferTaskList TransferTaskList::appended(TransferTask task) const {
  TransferTaskList next = *this;
  next.count(task, 1);
  next.push(std::make_shared<const TransferTask>(std::move(task)));
  return next;
}

TransferTaskList TransferTaskList::without(const std::function<bool(const TransferTask&)>& drop) const {
  TransferTaskList kept;
  for (std::size_t i = 0; i < size_; ++i) {
    if (drop(*entry(i))) continue;
    kept.count(*entry(i), 1);
    kept.push(entry(i));
  }
  return kept;
}

bool TransferTaskList::operator==(const TransferTaskList& other) const {
  if (size_ != other.size_) return false;
  // Equal sizes mean equally many blocks of equal lengths, so other can be indexed by this list's
  // bounds. Tasks are compared by value only where their pointers differ.
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    if (blocks_[block] == other.blocks_[block]) continue;
    const Block& mine = *blocks_[block];
    const Block& theirs = *other.blocks_[block];
    for (std::size_t i = 0; i < mine.size(); ++i)
      if (mine[i] != theirs[i] && !(*mine[i] == *theirs[i])) return false;
  }
  return true;
}

}  // namespace prellix
