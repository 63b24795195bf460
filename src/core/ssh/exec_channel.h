#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <optional>
#include <string>

#include "ssh/libssh_handles.h"
#include "ssh/worker_resource.h"

namespace prellix {

// What a finished command left behind.
struct CommandOutcome {
  std::string output;  // raw bytes of standard output
  std::string error;   // raw bytes of standard error
  std::optional<int> exitStatus;
  std::optional<std::string> exitSignal;  // e.g. "KILL" when the command was killed
};

// A command running on an exec channel (no pseudo-terminal, no environment of
// its own, its input closed at once without a byte written). Standard output and standard error
// are taken as they arrive, both at once, through channel callbacks: reading
// one to its end first stalls once the other fills the channel window. The
// exit signal of a killed command only arrives through a callback too.
// Worker thread only.
class ExecChannel : public WorkerResource {
 public:
  ExecChannel(ssh_session session, const std::string& command);
  ~ExecChannel() override;

  // Processes incoming data for up to slice; true once the command has
  // finished (end of both streams and its exit reported or the channel closed).
  // Throws the library's error when the connection fails.
  bool pump(std::chrono::milliseconds slice);

  CommandOutcome takeOutcome();

 private:
  static int onData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* self);
  static void onExitStatus(ssh_session, ssh_channel, int status, void* self);
  static void onExitSignal(ssh_session, ssh_channel, const char* signal, int core, const char* message,
                           const char* language, void* self);

  ssh_session session_;
  // Declared before the channel so that it outlives it: libssh calls into it
  // until the channel is freed.
  ssh_channel_callbacks_struct callbacks_{};
  SshChannelPtr channel_;
  CommandOutcome outcome_;
};

}  // namespace prellix
