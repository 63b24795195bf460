#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "async/errors.h"

namespace prellix {

// What failed, for the code that decides what to do next (retry, keep or
// drop a connection, stay silent). Code decides by kind, never by the text.
enum class SshErrorKind {
  // The server could not be reached or the SSH connection not set up: name
  // lookup, TCP, key exchange, a jump host, the time limits of a login.
  connect,
  // The server refused the login, or the credentials could not be used.
  authentication,
  // The server's host key was not the recorded one, could not be read, or was
  // not trusted.
  hostKey,
  // The connection failed once it was up: a socket error, a malformed reply, a
  // closed session, channel or handle. The connection may be dead.
  protocol,
  // The SFTP server refused one request; the connection is fine.
  serverStatus,
  // Stopped on purpose: a cancellation token was set, or the user declined
  // to answer.
  cancelled,
};

// A failure of an SSH or SFTP operation. Its text is what the user is shown:
// the library's own where the library found the failure (for example "SFTP
// server: No such file" or "Socket error: disconnected"), our sentence where
// we did.
class SshError : public std::runtime_error {
 public:
  SshError(SshErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

  // A failure we found ourselves; its text reads like GeneralError's
  // ("Exception: " + message).
  static SshError general(SshErrorKind kind, const std::string& message) {
    return SshError(kind, generalErrorText(message));
  }

  // A refusal by the SFTP server: its status code (SSH_FX_*, 2 for a missing
  // file) and the path the request named (empty for a request on a handle).
  static SshError serverStatus(std::uint32_t code, std::string path, const std::string& text) {
    SshError error(SshErrorKind::serverStatus, text);
    error.statusCode_ = code;
    error.path_ = std::move(path);
    return error;
  }

  SshErrorKind kind() const { return kind_; }
  // Only for serverStatus; 0 otherwise.
  std::uint32_t statusCode() const { return statusCode_; }
  const std::string& path() const { return path_; }

 private:
  SshErrorKind kind_;
  std::uint32_t statusCode_ = 0;
  std::string path_;
};

// A read or write stopped because its cancellation token was set. Thrown only
// by operations that were given a token.
class OperationCancelled : public SshError {
 public:
  OperationCancelled() : SshError(SshErrorKind::cancelled, "Cancelled") {}
};

// The kind of a caught error; nothing for one that is not an SshError.
std::optional<SshErrorKind> sshErrorKind(const std::exception_ptr& error);

// Whether the connection that raised error may be dead and should not be
// used again: any SSH failure except a refusal of one request or a cancel.
bool mayHaveBrokenConnection(const std::exception_ptr& error);

}  // namespace prellix
