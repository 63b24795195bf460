/*
 * Runs one remote command on its own channel and gathers its output, error text and exit report
 * into outcome_. The constructor opens the channel and starts the command; libssh then calls the
 * static callbacks while pump() lets it process packets. The caller repeats pump() until it
 * returns true, then collects the result with takeOutcome().
 */
#include "ssh/exec_channel.h"

#include "ssh/libssh_error.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

[[noreturn]] void fail(ssh_session session) {
  throw libraryFailure(session, SshErrorKind::protocol, "The SSH channel failed");
}

}  // namespace

ExecChannel::ExecChannel(ssh_session session, const std::string& command) : session_(session) {
  channel_.reset(ssh_channel_new(session));
  if (!channel_) fail(session);
  callbacks_.userdata = this;
  callbacks_.channel_data_function = onData;
  callbacks_.channel_exit_status_function = onExitStatus;
  callbacks_.channel_exit_signal_function = onExitSignal;
  ssh_callbacks_init(&callbacks_);
  // Registered before the channel opens, so that no output or exit report can arrive ahead of its
  // callback.
  if (ssh_set_channel_callbacks(channel_.get(), &callbacks_) != SSH_OK) fail(session);
  if (ssh_channel_open_session(channel_.get()) != SSH_OK) fail(session);
  if (ssh_channel_request_exec(channel_.get(), command.c_str()) != SSH_OK) fail(session);
  // Nothing is ever written to the command's input; saying so at once lets a
  // command that reads it (a prompt, for example) finish instead of waiting
  // forever.
  if (ssh_channel_send_eof(channel_.get()) != SSH_OK) fail(session);
}

ExecChannel::~ExecChannel() {
  // libssh holds a pointer to callbacks_, which goes away with this object.
  if (channel_) ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
}

int ExecChannel::onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self) {
  auto* exec = static_cast<ExecChannel*>(self);
  (isStderr ? exec->outcome_.error : exec->outcome_.output).append(static_cast<const char*>(data), length);
  // Reports all bytes as consumed; libssh would keep any remainder in its own buffer.
  return int(length);
}

void ExecChannel::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
  static_cast<ExecChannel*>(self)->outcome_.exitStatus = status;
}

void ExecChannel::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                               void* self) {
  static_cast<ExecChannel*>(self)->outcome_.exitSignal = signal ? signal : "";
}

bool ExecChannel::pump(std::chrono::milliseconds slice) {
  const int rc = ssh_channel_poll_timeout(channel_.get(), int(slice.count()), 0);
  if (rc == SSH_ERROR) fail(session_);
  if (rc != SSH_EOF && !ssh_channel_is_eof(channel_.get()) && !ssh_channel_is_closed(channel_.get()))
    return false;
  // Both streams have ended. The exit report comes with the close, right after.
  const int status = ssh_channel_get_exit_status(channel_.get());
  // An end without exit status or signal on a closed session is a lost connection, not a finished
  // command.
  if (status == -1 && !outcome_.exitSignal && ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
    fail(session_);
  }
  // Fills in a status the callback did not deliver; one already recorded stays.
  if (status != -1 && !outcome_.exitStatus) outcome_.exitStatus = status;
  return true;
}

CommandOutcome ExecChannel::takeOutcome() {
  return std::move(outcome_);
}

}  // namespace prellix
