/*
 * Recovers the SshErrorKind from a stored exception by rethrowing it, and judges the connection by
 * that kind.
 */
#include "ssh/ssh_error.h"

namespace prellix {

std::optional<SshErrorKind> sshErrorKind(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const SshError& e) {
    return e.kind();
  } catch (...) {
    return std::nullopt;
  }
}

bool mayHaveBrokenConnection(const std::exception_ptr& error) {
  const auto kind = sshErrorKind(error);
  // No kind, as for a null pointer or a foreign exception, yields false.
  return kind && *kind != SshErrorKind::serverStatus && *kind != SshErrorKind::cancelled;
}

}  // namespace prellix
