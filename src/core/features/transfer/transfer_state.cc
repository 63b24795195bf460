/*
 * Derives the next queue state from the current one and answers questions about its tasks. Both
 * forms of copyWith end in the one taking a TransferTaskList, which leaves this state as it is and
 * puts the new list behind a pointer of its own; the queries scan the list and hand back copies.
 */
#include "features/transfer/transfer_state.h"

#include <algorithm>

namespace prellix {

TransferState TransferState::copyWith(TaskList newTasks, std::optional<std::string> newActiveTaskId,
                                      bool clearActive) const {
  return copyWith(TransferTaskList(std::move(newTasks)), std::move(newActiveTaskId), clearActive);
}

TransferState TransferState::copyWith(TransferTaskList newTasks, std::optional<std::string> newActiveTaskId,
                                      bool clearActive) const {
  TransferState next;
  next.tasks = std::make_shared<const TransferTaskList>(std::move(newTasks));
  // clearActive wins over a given id. With neither, the old id is carried over, so passing nullopt
  // alone does not clear it.
  next.activeTaskId = clearActive ? std::nullopt : newActiveTaskId ? newActiveTaskId : activeTaskId;
  return next;
}

TransferState::TaskList TransferState::completedTasks() const {
  TaskList done;
  std::copy_if(tasks->begin(), tasks->end(), std::back_inserter(done),
               [](const TransferTask& task) { return task.isFinished(); });
  return done;
}

std::optional<TransferTask> TransferState::taskById(const std::string& id) const {
  for (const auto& task : *tasks)
    if (task.id == id) return task;
  return std::nullopt;
}

bool TransferState::hasUnfinishedTaskFor(const std::string& serverId) const {
  // The list keeps this count, so a queue with nothing left to do, or an empty one, is answered
  // without a scan.
  if (tasks->finishedCount() == int(tasks->size())) return false;
  return std::any_of(tasks->begin(), tasks->end(), [&](const TransferTask& task) {
    return !task.isFinished() && (task.sourceServerId == serverId || task.targetServerId == serverId);
  });
}

}  // namespace prellix
