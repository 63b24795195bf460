#pragma once

#include <glib.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "async/executor.h"
#include "async/task.h"
#include "ssh/in_flight_window.h"
#include "ssh/libssh_handles.h"
#include "ssh/server_limits.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_timeouts.h"
#include "ssh/worker_resource.h"

namespace prellix {

class JumpChain;
class ProxyCommand;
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
  // limits: what the server is known to allow, shared with its other
  // connections; none: a fresh record.
  static std::shared_ptr<SessionWorker> create(SshTimeouts timeouts,
                                               std::shared_ptr<ServerLimits> limits = nullptr);

  SessionWorker(Passkey, SshTimeouts timeouts, std::shared_ptr<ServerLimits> limits,
                std::shared_ptr<SessionWorker> connection = nullptr);
  ~SessionWorker();
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  // Runs fn(worker) on the worker thread; the awaiting coroutine resumes on the
  // UI thread with its result or exception.
  template <class F>
  auto run(F fn) -> Task<std::invoke_result_t<F&, SessionWorker&>> {
    auto self = shared_from_this();
    return runOn(executor(), [self, fn = std::move(fn)]() mutable {
      self->beginJob();
      const JobMark mark(*self);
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
  // time limits; throws on failure with everything closed. The request is
  // kept, to log in again when the server closes the connection because it
  // allows one channel.
  void login(const LoginRequest& request, const std::string& knownHostsPath);
  // Whether the login went through jump hosts.
  bool throughJumpHosts() const { return jumps_ != nullptr; }

  // A worker of its own over this worker's connection: its own SFTP channel
  // (opened here, so a server that allows no more channels refuses now with
  // a StateError; one known to allow one channel is not asked), its
  // own spare channels and resources, on this worker's thread. For transfer
  // lanes to a server that is not logged into again (its sign-in asked the
  // user, or it sits behind jump hosts): the server runs one SFTP process per
  // channel, so transfers on lanes of one connection still run side by side
  // and leave the browsing channel free. It keeps this worker alive; closing
  // this worker closes its lanes first. Only on the worker that logged in.
  std::shared_ptr<SessionWorker> openChannelLane();
  // A lane made by openChannelLane, or a worker with a connection of its own.
  bool sharesConnection() const { return parent_ != nullptr; }
  // Closed, or its connection closed: nothing more can run on it. Any thread.
  bool isClosed() const;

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
  // Nothing when the server allows no more channels on this connection; the reader or writer then works on
  // the main channel and leaves nothing in flight between jobs. A server that closes the whole connection
  // when the channel is asked for is logged into again here, before anything of the caller's is open on it:
  // whatever else was open on the connection is lost, the caller goes on over the new main channel. Only at
  // the start of a job.
  SftpSessionPtr tryTakeReadChannel();
  // Back to the spares, once nothing of the reader is in flight on it; a
  // null channel is ignored.
  void returnReadChannel(SftpSessionPtr channel);
  // A channel for one more stripe of a large file, or nothing when a lane
  // sharing its connection already holds its share of the server's channels
  // (OpenSSH allows 10 per connection; browsing needs some of them) or the
  // server allows no more. A server that closes the connection instead fails
  // the caller with that said; the next job logs in again.
  SftpSessionPtr takeStripeChannel();
  // Opens the main SFTP channel, when it is not open, and spare read channels
  // up to spares, all at once (see openSftpChannelsTogether); what cannot be
  // opened so is left to be opened one at a time when taken. Nothing for a
  // lane that shares its connection: that connection lends the channels.
  // Only the main channel on a server that allows one channel; one found
  // here closing the connection is logged into again, as in
  // tryTakeReadChannel. Only at the start of a job.
  void openChannelsAhead(std::size_t spares);
  // The server allows one channel per connection.
  bool oneChannelPerConnection() const { return limits_->oneChannelPerConnection.load(); }
  // Where the next read or write stream of this connection starts its window.
  LinkWindows& linkWindows() { return linkWindows_; }

  std::uint64_t adopt(std::unique_ptr<WorkerResource> resource);
  template <class T>
  T& resource(std::uint64_t id) {
    auto found = resources_.find(id);
    if (found == resources_.end() && id < resourcesLostBefore_)
      throw SshError::general(SshErrorKind::protocol, channelLimitText());
    if (found == resources_.end())
      throw SshError(SshErrorKind::protocol, closed_ ? endText() : "The remote handle is closed");
    return dynamic_cast<T&>(*found->second);
  }
  void release(std::uint64_t id);

  // A channel whose replies are out of step with its requests (a wait for one
  // was cancelled, or the server answered what nobody asked): the main
  // channel is replaced at its next use; any other is only dropped by its
  // holder, never handed back.
  void discardChannel(sftp_session channel);

  // Called while a job waits for the server: sends a keepalive that the
  // server must answer once per keepaliveInterval, and declares the server
  // gone when nothing at all has come from it for deadPeerTimeout (its
  // kernel may still acknowledge every byte: a stopped process, a paused
  // machine behind a NAT). Then it throws, as every later job does, with
  // a text that says so, and the connection is shut so that no library call
  // waits on it any longer.
  void keepAlive();

  // Throws the session's last library error as a protocol failure.
  [[noreturn]] void fail();
  // After a request about path on the main SFTP channel failed: throws the
  // server's refusal (serverStatus, with its code and path) or, when no
  // answer came, the connection's failure.
  [[noreturn]] void failSftp(const std::string& path = {});

  static const char* closedText() { return "The SSH session is closed"; }
  // Why whatever was open on a connection was lost when the server closed it
  // over a second channel.
  static std::string channelLimitText();

 private:
  // The worker that owns the connection: this one, or a channel lane's parent.
  SessionWorker& connectionOwner() { return parent_ ? *parent_ : *this; }
  // One more SFTP channel on this connection, or nothing when the server
  // allows one channel per connection (known before, or found now by a
  // refusal or, where mayLogInAgain, by the connection closing, which then
  // logs in again). Throws on any other failure.
  SftpSessionPtr openExtraChannel(bool mayLogInAgain);
  // After a channel open failed: whether it was the server's channel limit,
  // remembered if so. Throws when the connection closed and cannot be made
  // again here.
  bool channelLimitReached(bool mayLogInAgain);
  // Drops everything of the closed connection and logs in again with the
  // first login's request.
  void logInAgain();
  void connectSession(const LoginRequest& request);
  // At the start of every job: logs in again after a server closed the
  // connection over its channel limit.
  void beginJob();
  void touch();
  // Marks the connection busy with one job while it lives, for the watchdog
  // that gives up a connection whose job waits inside the library on a
  // server that sends nothing.
  class JobMark {
   public:
    explicit JobMark(SessionWorker& worker);
    ~JobMark();
    JobMark(const JobMark&) = delete;
    JobMark& operator=(const JobMark&) = delete;

   private:
    SessionWorker& connection_;
  };
  void shutdown();
  // Closes the channel lanes, resources, channels and session, in that order.
  void releaseConnection();
  SftpSessionPtr takeChannel(bool mayLogInAgain);
  // Why nothing can run any more: the closed session's text, or the silent
  // server's.
  std::string endText() const;
  void sendKeepalive();
  // Why a connection was given up for good; every job from then on fails
  // with the reason's text.
  enum class GiveUp { none, silentServer, sftpNeverStarted };
  // Any thread.
  void giveUp(GiveUp reason);
  // Starts the SFTP protocol on a new channel. libssh waits for the server's
  // answer without a limit of its own: a server whose SFTP part never answers
  // has its connection shut after the connect limit.
  void startSftp(sftp_session channel);
  Executor& executor() { return parent_ ? parent_->executor() : *executor_; }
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
  const std::shared_ptr<ServerLimits> limits_;
  // What the connection logged in with, to log in again.
  std::unique_ptr<LoginRequest> loginRequest_;
  std::string knownHostsPath_;
  // A channel has been opened on this connection: a connection that closes
  // when the next one is asked for does so because of the server's limit.
  bool hadChannel_ = false;
  // The server closed the connection over its channel limit in the middle of
  // a job; the next one logs in again.
  bool lostToChannelLimit_ = false;
  // The worker whose connection and thread a channel lane uses; none for a
  // worker with a connection of its own.
  const std::shared_ptr<SessionWorker> parent_;
  // Only for a worker with a connection of its own.
  std::unique_ptr<CountingExecutor> executor_;
  // Worker thread only. The jump hosts outlive the session they carry.
  std::unique_ptr<JumpChain> jumps_;
  // The configuration's ProxyCommand process, likewise.
  std::unique_ptr<ProxyCommand> proxy_;
  SshSessionPtr session_;
  SftpSessionPtr sftp_;
  // Main channels given up by discardChannel, kept while resources may still
  // hold them.
  std::vector<SftpSessionPtr> discarded_;
  std::vector<SftpSessionPtr> spareReadChannels_;
  // The channel lanes over this connection, closed before it.
  std::vector<std::weak_ptr<SessionWorker>> channelLanes_;
  // Of a channel lane: the extra channels it holds now.
  std::size_t heldChannels_ = 0;
  LinkWindows linkWindows_;
  std::map<std::uint64_t, std::unique_ptr<WorkerResource>> resources_;
  std::uint64_t nextResourceId_ = 1;
  // Resources below this id were lost with a connection the server closed
  // over its channel limit.
  std::uint64_t resourcesLostBefore_ = 0;
  bool closed_ = false;
  // closed_ for readers on other threads.
  std::atomic<bool> closedFlag_{false};
  // Shared with the keepalive timer on the UI thread.
  std::atomic<std::int64_t> lastActivityUs_{0};
  // Worker thread only.
  std::int64_t lastKeepaliveUs_ = 0;
  // When the oldest keepalive that nothing has come after was sent (0: none).
  std::int64_t unansweredSinceUs_ = 0;
  std::atomic<GiveUp> gaveUp_{GiveUp::none};
  // When the job running now began (0: none), for the watchdog.
  std::atomic<std::int64_t> jobStartedUs_{0};
  // The connection's socket while it is open, for the watchdog on the UI
  // thread; the lock keeps it from being closed under the watchdog.
  std::mutex socketMutex_;
  int socket_ = -1;
  GSource* keepaliveSource_ = nullptr;
};

}  // namespace prellix
