#include "ssh/session_worker.h"

#include <libssh/server.h>  // ssh_send_keepalive, which clients use too
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ssh/jump_chain.h"
#include "ssh/libssh_error.h"
#include "ssh/proxy_command.h"
#include "ssh/session_opener.h"
#include "ssh/sftp_channels_together.h"
#include "ssh/ssh_connector.h"

namespace prellix {

namespace {

std::int64_t nowUs() {
  return g_get_monotonic_time();
}

// How long the connection has received nothing at all, by the kernel's count;
// nothing for a connection that is no TCP socket of ours (jump hosts, a
// ProxyCommand).
std::optional<std::int64_t> silentMs(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  return std::int64_t(info.tcpi_last_data_recv);
}

// Shuts a socket down from a thread of its own unless disarmed within the
// limit, so that a library call that waits on it without a limit fails.
class ShutAfter {
 public:
  ShutAfter(int fd, std::chrono::milliseconds limit)
      : thread_([this, fd, limit] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return disarmed_; })) {
            fired_ = true;
            ::shutdown(fd, SHUT_RDWR);
          }
        }) {}
  ~ShutAfter() { disarm(); }
  ShutAfter(const ShutAfter&) = delete;
  ShutAfter& operator=(const ShutAfter&) = delete;

  // Whether the limit had passed.
  bool disarm() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: it uses the members above
};

// Jobs of all session workers that are queued or running.
struct PendingJobs {
  std::mutex mutex;
  std::condition_variable idle;
  long count = 0;
};

PendingJobs& pendingJobs() {
  // Never destroyed: worker threads may still finish a job during exit.
  static PendingJobs* jobs = std::make_unique<PendingJobs>().release();
  return *jobs;
}

// At exit, a session still closing would run into the crypto library while it
// is being torn down. Give such work a moment to finish.
void waitForWorkersAtExit() {
  PendingJobs& jobs = pendingJobs();
  std::unique_lock lock(jobs.mutex);
  jobs.idle.wait_for(lock, std::chrono::seconds(3), [&] { return jobs.count == 0; });
}

// The crypto library registers its own exit handler when it first does real
// work; ours must be registered after it so that it runs before it. A finished
// login proves the crypto library has started.
void registerExitWait() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(waitForWorkersAtExit); });
}

void jobFinished() {
  PendingJobs& jobs = pendingJobs();
  std::lock_guard lock(jobs.mutex);
  if (--jobs.count == 0) jobs.idle.notify_all();
}

}  // namespace

bool SessionWorker::CountingExecutor::submit(std::function<void(bool run)> job) {
  {
    PendingJobs& jobs = pendingJobs();
    std::lock_guard lock(jobs.mutex);
    ++jobs.count;
  }
  const bool queued = thread_.submit([job = std::move(job)](bool run) {
    // The job may destroy this executor (the last job of a worker does): only
    // what the lambda holds is used after it.
    job(run);
    jobFinished();
  });
  if (!queued) jobFinished();
  return queued;
}

std::shared_ptr<SessionWorker> SessionWorker::create(SshTimeouts timeouts,
                                                     std::shared_ptr<ServerLimits> limits) {
  if (!limits) limits = std::make_shared<ServerLimits>();
  auto owned = std::make_unique<SessionWorker>(Passkey{}, timeouts, std::move(limits));
  return std::shared_ptr<SessionWorker>(owned.release(), [](SessionWorker* worker) {
    // The last reference may go on any thread. Closing happens on the
    // worker's own thread, and so does the destruction, which lets the thread
    // go when it finds itself being destroyed.
    auto holder = std::make_shared<std::unique_ptr<SessionWorker>>(worker);
    const bool queued = worker->executor().submit([holder](bool) {
      if (*holder) (*holder)->shutdown();
      holder->reset();
    });
    if (!queued) holder->reset();
  });
}

SessionWorker::SessionWorker(Passkey, SshTimeouts timeouts, std::shared_ptr<ServerLimits> limits,
                             std::shared_ptr<SessionWorker> connection)
    : timeouts_(timeouts),
      limits_(std::move(limits)),
      parent_(std::move(connection)),
      executor_(parent_ ? nullptr : std::make_unique<CountingExecutor>()) {}

SessionWorker::~SessionWorker() {
  if (keepaliveSource_) {
    g_source_destroy(keepaliveSource_);
    g_source_unref(keepaliveSource_);
  }
  shutdown();
}

void SessionWorker::post(std::function<void(SessionWorker&)> fn) {
  auto self = shared_from_this();
  executor().submit([self, fn = std::move(fn)](bool run) {
    if (!run) return;
    self->touch();
    const JobMark mark(*self);
    fn(*self);
  });
}

void SessionWorker::close() {
  post([](SessionWorker& worker) { worker.shutdown(); });
}

void SessionWorker::beginJob() {
  touch();
  SessionWorker& owner = connectionOwner();
  if (owner.lostToChannelLimit_ && !owner.closed_) {
    owner.lostToChannelLimit_ = false;
    owner.logInAgain();
  }
}

void SessionWorker::touch() {
  // A lane's traffic keeps its connection from looking idle.
  if (parent_) parent_->touch();
  lastActivityUs_.store(nowUs(), std::memory_order_relaxed);
}

bool SessionWorker::isClosed() const {
  return closedFlag_.load() || (parent_ && parent_->isClosed());
}

std::shared_ptr<SessionWorker> SessionWorker::openChannelLane() {
  if (parent_) return parent_->openChannelLane();
  session();
  if (oneChannelPerConnection()) throw StateError("The server allows one channel per connection");
  auto owned = std::make_unique<SessionWorker>(Passkey{}, timeouts_, limits_, shared_from_this());
  std::shared_ptr<SessionWorker> lane(owned.release(), [](SessionWorker* worker) {
    // Destroyed on the connection's thread, like the connection's own worker;
    // that may let the connection's worker go too.
    auto holder = std::make_shared<std::unique_ptr<SessionWorker>>(worker);
    const bool queued = worker->executor().submit([holder](bool) {
      if (*holder) (*holder)->shutdown();
      holder->reset();
    });
    if (!queued) holder->reset();
  });
  std::erase_if(channelLanes_, [](const auto& weak) { return weak.expired(); });
  SftpSessionPtr channel = openExtraChannel(true);
  if (!channel) throw StateError("The server allows one channel per connection");
  lane->sftp_ = std::move(channel);
  channelLanes_.push_back(lane);
  return lane;
}

void SessionWorker::login(const LoginRequest& request, const std::string& knownHostsPath) {
  knownHostsPath_ = knownHostsPath;
  connectSession(request);
  loginRequest_ = std::make_unique<LoginRequest>(request);
  registerExitWait();
  touch();
  startKeepalive();
}

void SessionWorker::connectSession(const LoginRequest& request) {
  // Through the jump hosts, when there are any; they live as long as the session.
  std::unique_ptr<JumpChain> jumps = JumpChain::open(request, knownHostsPath_);
  if (jumps) {
    LoginRequest target = request;
    JumpChain* chain = jumps.get();
    target.openSocket = [chain, host = request.host, port = request.port] {
      return chain->forwardTo(host, port);
    };
    session_ = openSession(target, knownHostsPath_);
  } else if (!request.proxyCommand.empty() && !request.openSocket) {
    // The configuration's own way to the server; it lives as long as the session.
    std::unique_ptr<ProxyCommand> proxy = ProxyCommand::start(request);
    LoginRequest target = request;
    ProxyCommand* command = proxy.get();
    target.openSocket = [command] { return command->takeSocket(); };
    proxy_ = std::move(proxy);
    session_ = openSession(target, knownHostsPath_);
  } else {
    session_ = openSession(request, knownHostsPath_);
  }
  jumps_ = std::move(jumps);
  {
    // The keepalives and the watchdog watch this connection's socket; a
    // connection made again has a new one.
    std::lock_guard lock(socketMutex_);
    socket_ = ssh_get_fd(session_.get());
  }
  unansweredSinceUs_ = 0;
}

void SessionWorker::logInAgain() {
  // Everything of the closed connection goes first.
  releaseConnection();
  hadChannel_ = false;
  resourcesLostBefore_ = nextResourceId_;
  // A socket handed over by the caller served the first connection only.
  if (!loginRequest_ || loginRequest_->openSocket) {
    throw SshError::general(SshErrorKind::protocol, channelLimitText());
  }
  try {
    connectSession(*loginRequest_);
  } catch (const std::exception& error) {
    throw SshError::general(SshErrorKind::protocol,
                            channelLimitText() + ", and connecting again failed: " + error.what());
  }
}

std::string SessionWorker::channelLimitText() {
  return "The server closed the connection when a second SFTP channel was opened: it allows one channel per "
         "connection";
}

ssh_session SessionWorker::session() {
  if (parent_ && !closed_) return parent_->session();
  if (!session_ || gaveUp_ != GiveUp::none) throw SshError(SshErrorKind::protocol, endText());
  return session_.get();
}

std::string SessionWorker::endText() const {
  const GiveUp reason = gaveUp_ != GiveUp::none ? gaveUp_.load()
                        : parent_               ? parent_->gaveUp_.load()
                                                : GiveUp::none;
  switch (reason) {
    case GiveUp::silentServer:
      return "The server stopped answering: nothing came from it for " +
             std::to_string(timeouts_.deadPeerTimeout.count()) + " seconds";
    case GiveUp::sftpNeverStarted:
      return "The server's SFTP service did not start within " +
             std::to_string(timeouts_.tcpConnect.count() / 1000) + " seconds";
    case GiveUp::none:
      break;
  }
  return closedText();
}

void SessionWorker::giveUp(GiveUp reason) {
  if (parent_) {
    parent_->giveUp(reason);
    return;
  }
  GiveUp none = GiveUp::none;
  if (!gaveUp_.compare_exchange_strong(none, reason)) return;
  // Every library call still waiting on the connection, or that would, now
  // fails at once instead of waiting for the kernel's own limits.
  std::lock_guard lock(socketMutex_);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

SessionWorker::JobMark::JobMark(SessionWorker& worker)
    : connection_(worker.parent_ ? *worker.parent_ : worker) {
  connection_.jobStartedUs_.store(nowUs(), std::memory_order_relaxed);
}

SessionWorker::JobMark::~JobMark() {
  connection_.jobStartedUs_.store(0, std::memory_order_relaxed);
}

void SessionWorker::startSftp(sftp_session channel) {
  const auto limit = timeouts_.tcpConnect;
  ShutAfter watch(ssh_get_fd(session()), limit);
  const int rc = sftp_init(channel);
  if (watch.disarm()) {
    giveUp(GiveUp::sftpNeverStarted);
    throw SshError(SshErrorKind::protocol, endText());
  }
  if (rc != SSH_OK) fail();
}

void SessionWorker::discardChannel(sftp_session channel) {
  if (sftp_ && sftp_.get() == channel) discarded_.push_back(std::move(sftp_));
}

void SessionWorker::keepAlive() {
  if (parent_ && !closed_) {
    parent_->keepAlive();
    return;
  }
  if (gaveUp_ != GiveUp::none) throw SshError(SshErrorKind::protocol, endText());
  if (!session_) return;
  const std::int64_t now = nowUs();
  const std::optional<std::int64_t> silent = silentMs(ssh_get_fd(session_.get()));
  // Something came after the oldest keepalive still counted as unanswered.
  if (silent && unansweredSinceUs_ != 0 && now - *silent * 1000 >= unansweredSinceUs_) unansweredSinceUs_ = 0;
  const std::int64_t intervalUs = std::max<std::int64_t>(1, timeouts_.keepaliveInterval.count()) * 1000000;
  if (now - lastKeepaliveUs_ >= intervalUs) {
    lastKeepaliveUs_ = now;
    sendKeepalive();
    if (unansweredSinceUs_ == 0) unansweredSinceUs_ = now;
  }
  // Silence counts from a keepalive the server left unanswered, never from
  // before it was asked anything: a pause of ours (a busy UI thread that sent
  // no keepalives) is no fault of the server's.
  if (!silent || unansweredSinceUs_ == 0 ||
      now - unansweredSinceUs_ < std::int64_t(timeouts_.deadPeerTimeout.count()) * 1000000)
    return;
  giveUp(GiveUp::silentServer);
  throw SshError(SshErrorKind::protocol, endText());
}

void SessionWorker::sendKeepalive() {
  // A request the server must answer, as OpenSSH's ServerAliveInterval sends.
  // libssh sends one only after it has taken the answer to the one before,
  // which the first call does when it came; without blocking, neither call
  // waits for an answer.
  ssh_session ssh = session_.get();
  ssh_set_blocking(ssh, 0);
  ssh_send_keepalive(ssh);
  ssh_send_keepalive(ssh);
  ssh_set_blocking(ssh, 1);
}

void SessionWorker::openSftp() {
  if (sftp_) return;
  // An idle spare serves as well, saves a round trip, and on a server that
  // allows one channel per connection it is the only channel there can be.
  if (!spareReadChannels_.empty()) {
    sftp_ = std::move(spareReadChannels_.back());
    spareReadChannels_.pop_back();
    return;
  }
  ssh_session ssh = session();
  SftpSessionPtr sftp(sftp_new(ssh));
  if (!sftp) fail();
  startSftp(sftp.get());
  sftp_ = std::move(sftp);
  connectionOwner().hadChannel_ = true;
}

SftpSessionPtr SessionWorker::tryTakeReadChannel() {
  return takeChannel(true);
}

SftpSessionPtr SessionWorker::takeChannel(bool mayLogInAgain) {
  if (parent_) {
    // The spares are the connection's, whoever used them last.
    if (closed_) throw SshError(SshErrorKind::protocol, closedText());
    SftpSessionPtr channel = parent_->takeChannel(mayLogInAgain);
    if (channel) ++heldChannels_;
    return channel;
  }
  if (!spareReadChannels_.empty()) {
    SftpSessionPtr channel = std::move(spareReadChannels_.back());
    spareReadChannels_.pop_back();
    return channel;
  }
  return openExtraChannel(mayLogInAgain);
}

SftpSessionPtr SessionWorker::openExtraChannel(bool mayLogInAgain) {
  SessionWorker& owner = connectionOwner();
  if (&owner != this) return owner.openExtraChannel(mayLogInAgain);
  // Asking would close the connection, or be refused: every job shares the
  // main channel.
  if (oneChannelPerConnection()) return nullptr;
  SftpSessionPtr channel(sftp_new(session()));
  if (!channel) {
    if (channelLimitReached(mayLogInAgain)) return nullptr;
    fail();
  }
  try {
    startSftp(channel.get());
  } catch (const SshError&) {
    if (gaveUp_ == GiveUp::none && channelLimitReached(mayLogInAgain)) return nullptr;
    throw;
  }
  hadChannel_ = true;
  return channel;
}

bool SessionWorker::channelLimitReached(bool mayLogInAgain) {
  const bool opened = sftp_ || hadChannel_;
  if (!session_ || !opened) return false;
  if (ssh_is_connected(session_.get())) {
    if (ssh_get_error_code(session_.get()) != SSH_REQUEST_DENIED) return false;
    // A refusal may be followed by the server closing the connection
    // (ProFTPD's SFTPMaxChannels): a request the server must answer tells
    // which, since its answer would come after the close.
    sftp_session open = sftp_                        ? sftp_.get()
                        : spareReadChannels_.empty() ? nullptr
                                                     : spareReadChannels_[0].get();
    if (open) ssh_string_free_char(sftp_canonicalize_path(open, "."));
  }
  if (ssh_is_connected(session_.get())) {
    // Refused, the connection stays (OpenSSH's MaxSessions).
    limits_->oneChannelPerConnection = true;
    return true;
  }
  // Closed right after the channel was asked for, with one open already:
  // the server's way of saying it allows no second one.
  limits_->oneChannelPerConnection = true;
  if (!mayLogInAgain) {
    // Made again at the start of the next job.
    lostToChannelLimit_ = true;
    throw SshError::general(SshErrorKind::protocol,
                            channelLimitText() + " (" + libraryError(session_.get(), closedText()) + ")");
  }
  logInAgain();
  return true;
}

void SessionWorker::openChannelsAhead(std::size_t spares) {
  if (parent_) return;
  // The one channel opens on first use.
  if (oneChannelPerConnection()) return;
  const std::size_t main = sftp_ ? 0 : 1;
  const std::size_t missing = spares > spareReadChannels_.size() ? spares - spareReadChannels_.size() : 0;
  // A single channel gains nothing from being opened along with none.
  if (main + missing < 2) return;
  // Their SFTP starts are bounded as startSftp's are, their opens by their own limit.
  ShutAfter watch(ssh_get_fd(session()), timeouts_.deadPeerTimeout + timeouts_.tcpConnect);
  auto channels = openSftpChannelsTogether(session(), main + missing, timeouts_.deadPeerTimeout);
  if (watch.disarm()) {
    giveUp(GiveUp::sftpNeverStarted);
    throw SshError(SshErrorKind::protocol, endText());
  }
  if (channels.empty()) {
    // Two channels or more were asked for at once: a server that closed the
    // connection then allows one.
    if (session_ && !ssh_is_connected(session_.get())) {
      limits_->oneChannelPerConnection = true;
      logInAgain();
    }
    return;
  }
  hadChannel_ = true;
  auto next = channels.begin();
  if (main) sftp_ = std::move(*next++);
  for (; next != channels.end(); ++next) spareReadChannels_.push_back(std::move(*next));
}

SftpSessionPtr SessionWorker::takeStripeChannel() {
  // A lane's large file gets two channels besides the lane's own: two lanes
  // then hold six of the ten, and browsing keeps room for its own readers.
  constexpr std::size_t kLaneStripeChannels = 2;
  if (parent_ && heldChannels_ >= kLaneStripeChannels) return nullptr;
  // The caller holds channels of this connection: it cannot be made again
  // under it.
  return takeChannel(false);
}

void SessionWorker::returnReadChannel(SftpSessionPtr channel) {
  // A reader on the main channel has none of its own to give back.
  if (!channel) return;
  if (parent_) {
    if (heldChannels_ > 0) --heldChannels_;
    parent_->returnReadChannel(std::move(channel));
    return;
  }
  // A few are kept: transfers run up to three at a time, plus a preview.
  constexpr std::size_t kSpares = 4;
  if (!closed_ && session_ && spareReadChannels_.size() < kSpares)
    spareReadChannels_.push_back(std::move(channel));
}

sftp_session SessionWorker::sftp() {
  // A lane opens its main channel only when something other than a pipelined
  // read needs it.
  if (!sftp_) {
    // Whoever held a discarded channel has let it go once no resource is left.
    if (resources_.empty()) discarded_.clear();
    openSftp();
  }
  return sftp_.get();
}

std::uint64_t SessionWorker::adopt(std::unique_ptr<WorkerResource> resource) {
  const std::uint64_t id = nextResourceId_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

void SessionWorker::release(std::uint64_t id) {
  auto found = resources_.find(id);
  if (found == resources_.end()) return;
  // Take it out first: its destructor may run more library calls.
  std::unique_ptr<WorkerResource> resource = std::move(found->second);
  resources_.erase(found);
  resource.reset();
}

void SessionWorker::fail() {
  if (parent_ && !closed_) parent_->fail();
  if (gaveUp_ != GiveUp::none) throw SshError(SshErrorKind::protocol, endText());
  throw libraryFailure(session_.get(), SshErrorKind::protocol, closedText());
}

void SessionWorker::failSftp(const std::string& path) {
  // A channel lane's status codes live on its own SFTP channel, the error
  // text on the connection it shares.
  if (gaveUp_ != GiveUp::none || (parent_ && parent_->gaveUp_ != GiveUp::none))
    throw SshError(SshErrorKind::protocol, endText());
  ssh_session session = parent_ && !closed_ ? parent_->session() : session_.get();
  throw sftpRequestFailure(session, sftp_.get(), path, closedText());
}

void SessionWorker::shutdown() {
  closed_ = true;
  closedFlag_ = true;
  releaseConnection();
}

void SessionWorker::releaseConnection() {
  // Lanes over the connection first: their channels need it.
  for (const auto& weak : channelLanes_) {
    if (auto lane = weak.lock()) lane->shutdown();
  }
  channelLanes_.clear();
  // Resources next: open files and channels need the sessions to close.
  while (!resources_.empty()) release(resources_.begin()->first);
  spareReadChannels_.clear();
  sftp_.reset();
  discarded_.clear();
  {
    std::lock_guard lock(socketMutex_);
    socket_ = -1;
  }
  session_.reset();
  jumps_.reset();
  proxy_.reset();
}

void SessionWorker::startKeepalive() {
  // Every second, so that a silent server is noticed soon after the limit;
  // keepAlive itself sends no more than one keepalive per interval.
  keepaliveSource_ = g_timeout_source_new_seconds(1);
  g_source_set_callback(keepaliveSource_, onKeepaliveTimer,
                        std::make_unique<std::weak_ptr<SessionWorker>>(weak_from_this()).release(),
                        [](gpointer data) { delete static_cast<std::weak_ptr<SessionWorker>*>(data); });
  g_source_attach(keepaliveSource_, g_main_context_default());
}

gboolean SessionWorker::onKeepaliveTimer(gpointer data) {
  auto worker = static_cast<std::weak_ptr<SessionWorker>*>(data)->lock();
  if (!worker) return G_SOURCE_REMOVE;
  if (worker->gaveUp_ != GiveUp::none) return G_SOURCE_CONTINUE;
  const std::int64_t now = nowUs();
  const std::int64_t limitUs = std::int64_t(worker->timeouts_.deadPeerTimeout.count()) * 1000000;
  const std::int64_t jobStarted = worker->jobStartedUs_.load(std::memory_order_relaxed);
  if (jobStarted != 0 && now - jobStarted >= limitUs) {
    // A job has waited past the limit, perhaps inside a library call that
    // keeps no keepalives going: if nothing has come from the server all that
    // time either, the connection is given up from here.
    std::unique_lock lock(worker->socketMutex_);
    const std::optional<std::int64_t> silent =
        worker->socket_ >= 0 ? silentMs(worker->socket_) : std::nullopt;
    lock.unlock();
    // Nothing has come since the job began (and asked the server something).
    if (silent && *silent * 1000 >= now - jobStarted) worker->giveUp(GiveUp::silentServer);
  }
  const std::int64_t idleUs = now - worker->lastActivityUs_.load(std::memory_order_relaxed);
  // A busy worker keeps its keepalives going from its waits.
  if (idleUs >= 900000) {
    // Traffic on an idle line keeps middle boxes from dropping it, and its
    // answers show that the server is still there.
    worker->post([](SessionWorker& self) {
      if (!self.session_ || !ssh_is_connected(self.session_.get())) return;
      try {
        self.keepAlive();
      } catch (const SshError&) {
        // Later jobs fail with the same text.
      }
    });
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace prellix
