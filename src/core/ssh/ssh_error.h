#pragma once

#include <stdexcept>
#include <string>

namespace prellix {

// A failure reported by the SSH or SFTP library. Its text is the library's own
// (for example "SFTP server: No such file" or "Socket error: disconnected"),
// without a prefix of ours.
class SshError : public std::runtime_error {
 public:
  explicit SshError(const std::string& message) : std::runtime_error(message) {}
};

// A read or write stopped because its cancellation token was set. Thrown only
// by operations that were given a token.
class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("Cancelled") {}
};

}  // namespace prellix
