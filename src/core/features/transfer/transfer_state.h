#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/transfer/transfer_task_list.h"
#include "models/transfer_task.h"

namespace prellix {

// The queue as the screens see it. The task list is shared between states,
// and within it each unchanged task is shared between lists, so that a
// progress report copies pointers rather than tasks, and comparing states
// whose tasks did not change is cheap.
struct TransferState {
  // Tasks as plain values: what a state is made from and what a query returns.
  using TaskList = std::vector<TransferTask>;

  std::shared_ptr<const TransferTaskList> tasks = std::make_shared<const TransferTaskList>();
  // The task most recently started; cleared when any task ends. Part of
  // equality only.
  std::optional<std::string> activeTaskId;

  TransferState copyWith(TaskList newTasks, std::optional<std::string> newActiveTaskId = std::nullopt,
                         bool clearActive = false) const;
  TransferState copyWith(TransferTaskList newTasks, std::optional<std::string> newActiveTaskId = std::nullopt,
                         bool clearActive = false) const;

  // Tasks that succeeded or failed, in list order.
  TaskList completedTasks() const;
  std::optional<TransferTask> taskById(const std::string& id) const;

  int runningCount() const { return tasks->runningCount(); }
  // Whether a waiting or running task reads from or writes to the server.
  bool hasUnfinishedTaskFor(const std::string& serverId) const;

  bool operator==(const TransferState& other) const {
    return (tasks == other.tasks || *tasks == *other.tasks) && activeTaskId == other.activeTaskId;
  }
};

}  // namespace prellix
