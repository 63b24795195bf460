#include "features/transfer/transfer_task_list.h"

namespace prellix {

TransferTaskList::TransferTaskList(std::vector<TransferTask> tasks) {
  entries_.reserve(tasks.size());
  for (auto& task : tasks) {
    count(task, 1);
    entries_.push_back(std::make_shared<const TransferTask>(std::move(task)));
  }
}

void TransferTaskList::count(const TransferTask& task, int sign) {
  running_ += sign * (task.status == TransferStatus::running);
  waiting_ += sign * (task.status == TransferStatus::waiting);
  finished_ += sign * task.isFinished();
}

TransferTaskList TransferTaskList::replaced(std::size_t index, TransferTask task) const {
  TransferTaskList next = *this;
  next.count(*entries_.at(index), -1);
  next.count(task, 1);
  next.entries_[index] = std::make_shared<const TransferTask>(std::move(task));
  return next;
}

TransferTaskList TransferTaskList::appended(TransferTask task) const {
  TransferTaskList next;
  next.entries_.reserve(entries_.size() + 1);
  next.entries_ = entries_;
  next.running_ = running_;
  next.waiting_ = waiting_;
  next.finished_ = finished_;
  next.count(task, 1);
  next.entries_.push_back(std::make_shared<const TransferTask>(std::move(task)));
  return next;
}

TransferTaskList TransferTaskList::without(const std::function<bool(const TransferTask&)>& drop) const {
  TransferTaskList kept;
  for (const auto& entry : entries_) {
    if (drop(*entry)) continue;
    kept.count(*entry, 1);
    kept.entries_.push_back(entry);
  }
  return kept;
}

bool TransferTaskList::operator==(const TransferTaskList& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i] != other.entries_[i] && !(*entries_[i] == *other.entries_[i])) return false;
  }
  return true;
}

}  // namespace prellix
