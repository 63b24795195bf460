#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/transfer_task.h"

namespace prellix {

// The queue as the screens see it. The task list is shared between states so
// that copying a state, and comparing one whose list did not change, is cheap.
struct TransferState {
  using TaskList = std::vector<TransferTask>;

  std::shared_ptr<const TaskList> tasks = std::make_shared<const TaskList>();
  // The task most recently started; cleared when any task ends. Part of
  // equality only.
  std::optional<std::string> activeTaskId;

  TransferState copyWith(TaskList newTasks, std::optional<std::string> newActiveTaskId = std::nullopt,
                         bool clearActive = false) const;

  // Tasks that succeeded or failed, in list order.
  TaskList completedTasks() const;
  std::optional<TransferTask> taskById(const std::string& id) const;

  int runningCount() const;
  // Whether a waiting or running task reads from or writes to the server.
  bool hasUnfinishedTaskFor(const std::string& serverId) const;

  bool operator==(const TransferState& other) const {
    return (tasks == other.tasks || *tasks == *other.tasks) && activeTaskId == other.activeTaskId;
  }
};

}  // namespace prellix
