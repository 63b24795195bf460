#pragma once

#include <glib.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "async/executor.h"
#include "async/task.h"
#include "ssh/in_flight_window.h"
#include "ssh/libssh_handles.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_timeouts.h"
#include "ssh/worker_resource.h"

namespace prellix {

class JumpChain;
struct LoginRequest;

// One SSH connection and the thread that serves it. libssh allows one thread
// per session, so every library call of the connection, its channels and its
// SFTP client runs here, one job at a time in submission order. Jobs are kept
// short (one request or a small batch) so that callers take turns.
//
// Held by shared_ptr. When the last reference goes, the connection is closed
// and the object destroyed on its own thread: a close can block on a dead
// peer, and the UI thread must never wait for it.
class SessionWorker : public std::enable_shared_from_this<SessionWorker> {
  class Passkey {
    Passkey() = default;
    friend class SessionWorker;
  };

 public:
  static std::shared_ptr<SessionWorker> create(SshTimeouts timeouts);

  SessionWorker(Passkey, SshTimeouts timeouts);
  ~SessionWorker();
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  // Runs fn(worker) on the worker thread; the awaiting coroutine resumes on the
  // UI thread with its result or exception.
  template <class F>
  auto run(F fn) -> Task<std::invoke_result_t<F&, SessionWorker&>> {
    auto self = shared_from_this();
    return runOn(*executor_, [self, fn = std::move(fn)]() mutable {
      self->touch();
      return fn(*self);
    });
  }

  // Queues fn on the worker thread without waiting for it.
  void post(std::function<void(SessionWorker&)> fn);

  // Starts closing the connection: resources, SFTP client and SSH session are
  // released on the worker; jobs after that fail with "The SSH session is closed".
  void close();

  // The rest is for the worker thread only.

  // Opens the TCP connection, checks the host key and logs in, within the
  // time limits; throws on failure with everything closed.
  void login(const LoginRequest& request, const std::string& knownHostsPath);
  ssh_session session();
  void openSftp();
  // The main SFTP channel, opened on first use.
  sftp_session sftp();

  // An SFTP channel of its own for a pipelined read, taken from a few spare
  // ones or newly opened. libssh reads one new reply before it looks for an
  // async read's reply among those that have already arrived, so an async read
  // whose reply another request's wait took off the channel blocks for good.
  // A reader that keeps requests in flight between jobs therefore shares its
  // channel with nobody.
  SftpSessionPtr takeReadChannel();
  // Back to the spares, once nothing of the reader is in flight on it.
  void returnReadChannel(SftpSessionPtr channel);
  // Where the next read or write stream of this connection starts its window.
  LinkWindows& linkWindows() { return linkWindows_; }

  std::uint64_t adopt(std::unique_ptr<WorkerResource> resource);
  template <class T>
  T& resource(std::uint64_t id) {
    auto found = resources_.find(id);
    if (found == resources_.end()) throw SshError(closed_ ? closedText() : "The remote handle is closed");
    return dynamic_cast<T&>(*found->second);
  }
  void release(std::uint64_t id);

  // Throws SshError with the session's last library error.
  [[noreturn]] void fail();
  // Throws SshError with the SFTP client's last library error.
  [[noreturn]] void failSftp();

  static const char* closedText() { return "The SSH session is closed"; }

 private:
  void touch();
  void shutdown();
  void startKeepalive();
  static gboolean onKeepaliveTimer(gpointer data);

  // The worker's serial thread, counting the jobs of all workers that are
  // queued or running, so that the process can let them finish before the
  // crypto library is torn down at exit.
  class CountingExecutor : public Executor {
   public:
    bool submit(std::function<void(bool run)> job) override;

   private:
    SerialExecutor thread_;
  };

  SshTimeouts timeouts_;
  std::unique_ptr<CountingExecutor> executor_ = std::make_unique<CountingExecutor>();
  // Worker thread only. The jump hosts outlive the session they carry.
  std::unique_ptr<JumpChain> jumps_;
  SshSessionPtr session_;
  SftpSessionPtr sftp_;
  std::vector<SftpSessionPtr> spareReadChannels_;
  LinkWindows linkWindows_;
  std::map<std::uint64_t, std::unique_ptr<WorkerResource>> resources_;
  std::uint64_t nextResourceId_ = 1;
  bool closed_ = false;
  // Shared with the keepalive timer on the UI thread.
  std::atomic<std::int64_t> lastActivityUs_{0};
  GSource* keepaliveSource_ = nullptr;
};

}  // namespace prellix
