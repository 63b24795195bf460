#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace prellix {

enum class TransferType { sftpToSftp, localToSftp, sftpToLocal };

enum class TransferStatus { waiting, running, paused, success, failed };

// The label the transfer panel shows for a status.
const char* transferStatusLabel(TransferStatus status);

// The fields of a TransferTask that an update may replace; unset fields keep
// their value. clearErrorMessage empties the error (the retry form).
struct TransferTaskChange {
  std::optional<TransferStatus> status = std::nullopt;
  std::optional<double> progress = std::nullopt;
  std::optional<std::int64_t> transferredBytes = std::nullopt;
  std::optional<std::string> errorMessage = std::nullopt;
  bool clearErrorMessage = false;
};

// One queued transfer: a file or a whole folder, downloaded, uploaded or
// copied between servers. Equality compares id, status, progress and
// transferredBytes only, which is what the queue's state changes touch.
struct TransferTask {
  std::string id;
  std::string sourcePath;
  std::string targetPath;
  std::string sourceServerId;
  std::string targetServerId;
  std::string sourceTabId;
  std::string targetTabId;
  TransferType type = TransferType::sftpToLocal;
  bool isDirectory = false;
  TransferStatus status = TransferStatus::waiting;
  double progress = 0.0;
  std::int64_t transferredBytes = 0;
  std::optional<std::string> errorMessage;

  // The part of sourcePath after its last slash or backslash; empty when the
  // path ends in a separator.
  std::string fileName() const;

  bool isFinished() const { return status == TransferStatus::success || status == TransferStatus::failed; }

  TransferTask copyWith(const TransferTaskChange& change) const;

  bool operator==(const TransferTask& other) const {
    return id == other.id && status == other.status && progress == other.progress &&
           transferredBytes == other.transferredBytes;
  }
};

}  // namespace prellix
