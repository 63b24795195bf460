/*
 * Turns a status into its panel label and derives a changed task as a copy, leaving the task it
 * started from untouched.
 */
#include "models/transfer_task.h"

namespace prellix {

const char* transferStatusLabel(TransferStatus status) {
  switch (status) {
    case TransferStatus::waiting:
      return "Waiting";
    case TransferStatus::running:
      return "Running";
    case TransferStatus::paused:
      return "Paused";
    case TransferStatus::success:
      return "Done";
    case TransferStatus::failed:
      return "Failed";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new status has no label.
  return "";
}

std::string TransferTask::fileName() const {
  const auto separator = sourcePath.find_last_of("/\\");
  return separator == std::string::npos ? sourcePath : sourcePath.substr(separator + 1);
}

TransferTask TransferTask::copyWith(const TransferTaskChange& change) const {
  TransferTask next = *this;
  if (change.status) next.status = *change.status;
  if (change.progress) next.progress = *change.progress;
  if (change.transferredBytes) next.transferredBytes = *change.transferredBytes;
  // The clear flag wins when a change carries both it and a new message.
  if (change.clearErrorMessage) {
    next.errorMessage.reset();
  } else if (change.errorMessage) {
    next.errorMessage = change.errorMessage;
  }
  return next;
}

}  // namespace prellix
