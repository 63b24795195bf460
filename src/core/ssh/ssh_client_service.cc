#include "ssh/ssh_client_service.h"

#include <glib.h>

#include <chrono>
#include <tuple>
#include <vector>

#include "async/errors.h"
#include "async/executor.h"
#include "models/data_folder.h"
#include "ssh/counting_prompter.h"
#include "ssh/exec_channel.h"
#include "ssh/server_limits.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_config_login.h"
#include "ssh/ssh_connector.h"
#include "ssh/ssh_error.h"
#include "ssh/worker_resource_ref.h"

namespace prellix {

namespace {

// How long one turn of a running command may hold its session's worker.
constexpr std::chrono::milliseconds kCommandSlice{50};

std::string latin1ToUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text.push_back(char(c));
    } else {
      text.push_back(char(0xC0 | (c >> 6)));
      text.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

// The browsing session's key was accepted; a second connection that meets
// another one may have been diverted, so nothing is signed in over it.
std::string laneHostKeyNotice(const ServerConnection& connection) {
  const std::string server =
      connection.host + (connection.port == 22 ? "" : ":" + std::to_string(connection.port));
  return "A second connection to " + server +
         " was answered with another host key. It may be intercepted: transfers go on over the first "
         "connection only.";
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// One server's authenticated connection (with the worker thread all its
// library calls run on) and, once asked for, its SFTP client.
class SshClientService::ServerSession {
 public:
  ServerSession(std::shared_ptr<SessionWorker> client, ServerConnection connection, bool lanesShareConnection)
      : client(std::move(client)),
        connection(std::move(connection)),
        lanesShareConnection(lanesShareConnection) {}

  std::shared_ptr<SessionWorker> client;
  // What the session logged in with, for extra lanes to the same server.
  ServerConnection connection;
  // The user answered sign-in prompts, or the login went through jump hosts:
  // lanes are channels of this connection, not logins of their own.
  bool lanesShareConnection;
  std::vector<std::weak_ptr<SessionWorker>> channelLanes;
  std::size_t channelLanesOpening = 0;
  // Lanes with connections of their own: they close with this session, not
  // when the transfers let go of them.
  std::vector<std::weak_ptr<SessionWorker>> loginLanes;
  // A lane met another host key than this session; the user has been told.
  bool laneKeyToldOf = false;
  std::shared_ptr<SftpClient> sftp;
  // Set while the SFTP client is being opened, for the callers that come meanwhile.
  std::optional<SharedResult<std::shared_ptr<SftpClient>>> sftpOpening;
};

std::string SshClientService::defaultKnownHostsPath() {
  return resolveDataFolder() + "/known_hosts";
}

std::string SshClientService::defaultUserKnownHostsPath() {
  return std::string(g_get_home_dir()) + "/.ssh/known_hosts";
}

SshClientOptions SshClientService::defaultOptions() {
  SshClientOptions options;
  options.knownHostsPath = defaultKnownHostsPath();
  options.userKnownHostsPath = defaultUserKnownHostsPath();
  options.sshConfigPath = std::string(g_get_home_dir()) + "/.ssh/config";
  return options;
}

SshClientService::SshClientService(SshClientOptions options) : options_(std::move(options)) {
  if (options_.knownHostsPath.empty()) options_.knownHostsPath = defaultKnownHostsPath();
}

SshClientService::~SshClientService() {
  *alive_ = false;
  disconnectAll();
}

Task<std::shared_ptr<SessionWorker>> SshClientService::login(ServerConnection connection,
                                                             std::optional<std::string> keyText,
                                                             SshTimeouts timeouts,
                                                             std::shared_ptr<LoginPrompter> prompter,
                                                             std::shared_ptr<ServerLimits> limits) {
  const std::string knownHostsPath = options_.knownHostsPath;
  if (connection.authMethod == SshAuthMethod::privateKey && !keyText) {
    keyText = co_await connection.readPrivateKey();
  }
  if (connection.authMethod == SshAuthMethod::privateKey && (!keyText || keyText->empty())) {
    throw StateError("Private key file is missing or empty at " + connection.privateKeyPath.value_or(""));
  }
  LoginRequest request;
  request.host = connection.host;
  request.port = connection.port;
  request.username = connection.username;
  request.authMethod = connection.authMethod;
  if (connection.authMethod == SshAuthMethod::password) request.password = connection.password;
  request.keyText = std::move(keyText);
  if (connection.authMethod == SshAuthMethod::privateKey)
    request.keyPath = connection.privateKeyPath.value_or("");
  request.passphrase = connection.passphrase;
  request.timeouts = timeouts;
  request.prompter = std::move(prompter);
  request.userKnownHostsPath = options_.userKnownHostsPath;
  // A key file chosen for an agent login names the agent's key to offer first.
  if (connection.authMethod == SshAuthMethod::agent && connection.privateKeyPath) {
    request.identityFiles.push_back(*connection.privateKeyPath);
  }
  request.resolver = options_.resolver;
  request.jumpHosts = connection.jumpHosts.value_or("");
  request.sshConfigPath = options_.sshConfigPath;
  if (connection.sshConfigHost && !options_.sshConfigPath.empty()) {
    auto configured = [request, timeouts, path = options_.sshConfigPath,
                       alias = *connection.sshConfigHost]() mutable {
      applySshConfig(path, alias, request, timeouts);
      return std::pair{request, timeouts};
    };
    std::tie(request, timeouts) = co_await runInBackground(std::move(configured));
  }
  auto worker = SessionWorker::create(timeouts, std::move(limits));
  // On failure the worker is dropped, which closes whatever was opened.
  auto logIn = [request, knownHostsPath](SessionWorker& w) { w.login(request, knownHostsPath); };
  co_await worker->run(std::move(logIn));
  co_return worker;
}

Task<void> SshClientService::connect(ServerConnection connection) {
  const std::string id = connection.id;
  if (sessions_.count(id)) co_return;
  if (auto pending = connecting_.find(id); pending != connecting_.end()) {
    const SharedResult<bool> attempt = pending->second;
    co_await attempt.wait();
    co_return;
  }
  SharedResult<bool> attempt;
  connecting_.emplace(id, attempt);
  const auto alive = alive_;
  std::exception_ptr error;
  std::shared_ptr<SessionWorker> worker;
  auto counter = options_.prompter ? std::make_shared<CountingPrompter>(options_.prompter) : nullptr;
  // Each lane login would go through every hop again, and the hops' own
  // prompts with it, where channels of this connection serve as well.
  bool jumped = false;
  try {
    auto limits = limitsOf(id);
    worker = co_await login(connection, std::nullopt, options_.timeouts, counter, std::move(limits));
    auto jumpedJob = [](SessionWorker& w) { return w.throughJumpHosts(); };
    jumped = co_await worker->run(std::move(jumpedJob));
  } catch (...) {
    error = std::current_exception();
  }
  if (!*alive) {
    // The pool went away meanwhile; the connection closes with the worker.
    attempt.fail(std::make_exception_ptr(StateError("The SSH client service was closed")));
    throw StateError("The SSH client service was closed");
  }
  connecting_.erase(id);
  if (error) {
    attempt.fail(error);
    std::rethrow_exception(error);
  }
  const bool asked = counter && counter->askedForAnswers();
  sessions_[id] = std::make_shared<ServerSession>(std::move(worker), std::move(connection), asked || jumped);
  attempt.set(true);
}

std::shared_ptr<SshClientService::ServerSession> SshClientService::sessionFor(
    const std::string& serverId) const {
  auto found = sessions_.find(serverId);
  if (found == sessions_.end()) throw StateError("No SSH session for server " + serverId);
  return found->second;
}

std::shared_ptr<ServerLimits> SshClientService::limitsOf(const std::string& serverId) {
  auto& limits = limits_[serverId];
  if (!limits) limits = std::make_shared<ServerLimits>();
  return limits;
}

bool SshClientService::hasSession(const std::string& serverId) const {
  return sessions_.count(serverId) > 0;
}

Task<std::string> SshClientService::runCommand(std::string serverId, std::string command) {
  auto worker = sessionFor(serverId)->client;
  auto start = [command](SessionWorker& w) {
    return w.adopt(std::make_unique<ExecChannel>(w.session(), command));
  };
  const std::uint64_t id = co_await worker->run(std::move(start));
  WorkerResourceRef channel(worker, id);
  // One short turn at a time, so that listings and transfers of the same
  // server are not held up by a long command.
  bool finished = false;
  while (!finished) {
    finished = co_await worker->run(
        [id](SessionWorker& w) { return w.resource<ExecChannel>(id).pump(kCommandSlice); });
  }
  CommandOutcome outcome = co_await worker->run([id](SessionWorker& w) {
    CommandOutcome taken = w.resource<ExecChannel>(id).takeOutcome();
    w.release(id);
    return taken;
  });
  channel.forget();

  const std::string output = latin1ToUtf8(outcome.output);
  std::string error = trimmed(latin1ToUtf8(outcome.error));
  const bool failed = (outcome.exitStatus && *outcome.exitStatus != 0) ||
                      (!outcome.exitStatus && (!error.empty() || outcome.exitSignal));
  if (failed) {
    // A command killed by a signal reports no exit status; it has not succeeded.
    if (error.empty() && outcome.exitSignal) error = "Terminated by signal " + *outcome.exitSignal;
    const std::string status = outcome.exitStatus ? std::to_string(*outcome.exitStatus) : "null";
    throw GeneralError("Command failed (exit " + status + "): " + (error.empty() ? "Unknown error" : error));
  }
  co_return output;
}

Task<std::shared_ptr<SftpClient>> SshClientService::getSftpClient(std::string serverId) {
  auto session = sessionFor(serverId);
  if (session->sftp) co_return session->sftp;
  if (session->sftpOpening) {
    const SharedResult<std::shared_ptr<SftpClient>> opening = *session->sftpOpening;
    co_return co_await opening.wait();
  }
  SharedResult<std::shared_ptr<SftpClient>> opening;
  session->sftpOpening = opening;
  std::exception_ptr error;
  try {
    co_await session->client->run([](SessionWorker& w) { w.openSftp(); });
  } catch (...) {
    error = std::current_exception();
  }
  session->sftpOpening.reset();
  if (error) {
    opening.fail(error);
    std::rethrow_exception(error);
  }
  session->sftp = std::make_shared<SftpClient>(session->client);
  opening.set(session->sftp);
  co_return session->sftp;
}

void SshClientService::disconnect(const std::string& serverId) {
  auto found = sessions_.find(serverId);
  if (found == sessions_.end()) return;
  std::shared_ptr<ServerSession> session = std::move(found->second);
  sessions_.erase(found);
  // Each lane holds a login of its own on the server until it closes.
  for (const auto& weak : session->loginLanes) {
    if (auto lane = weak.lock()) lane->close();
  }
  // Closes the SFTP client, then the connection, on the session's worker.
  session->client->close();
}

void SshClientService::disconnectAll() {
  std::vector<std::string> ids;
  for (const auto& [id, session] : sessions_) ids.push_back(id);
  for (const std::string& id : ids) disconnect(id);
}

Task<std::shared_ptr<SftpClient>> SshClientService::openLane(ServerConnection connection) {
  // Nobody is asked anything for a lane: the browsing session has already
  // settled the host key, and a lane that would need answers is not opened.
  auto limits = limitsOf(connection.id);
  auto worker = co_await login(connection, std::nullopt, options_.timeouts, nullptr, std::move(limits));
  // A server that limits connections per host or user may let the login
  // through and close the connection right after (ProFTPD's
  // MaxClientsPerHost): the lane's main channel, opened now, is the round
  // trip that shows it before the lane is lent.
  auto openMain = [](SessionWorker& w) { w.openSftp(); };
  co_await worker->run(std::move(openMain));
  co_return std::make_shared<SftpClient>(worker);
}

Task<std::shared_ptr<SftpClient>> SshClientService::openLane(std::string serverId) {
  auto session = sessionFor(serverId);
  if (session->lanesShareConnection) {
    // Two lanes of a few channels each leave the connection's other channels
    // (OpenSSH allows 10) to browsing.
    constexpr std::size_t kChannelLanes = 2;
    std::erase_if(session->channelLanes, [](const auto& weak) {
      auto lane = weak.lock();
      return !lane || lane->isClosed();
    });
    if (session->channelLanes.size() + session->channelLanesOpening >= kChannelLanes) {
      throw StateError("The connection to " + session->connection.host + " already carries its lanes");
    }
    // Counted while it opens: lanes are asked for several at once.
    ++session->channelLanesOpening;
    std::shared_ptr<SessionWorker> lane;
    std::exception_ptr error;
    try {
      auto open = [](SessionWorker& w) { return w.openChannelLane(); };
      lane = co_await session->client->run(std::move(open));
    } catch (...) {
      error = std::current_exception();
    }
    --session->channelLanesOpening;
    if (error) std::rethrow_exception(error);
    session->channelLanes.push_back(lane);
    co_return std::make_shared<SftpClient>(std::move(lane));
  }
  ServerConnection connection = session->connection;
  const auto alive = alive_;
  std::shared_ptr<SftpClient> lane;
  std::exception_ptr error;
  try {
    auto opening = openLane(std::move(connection));
    lane = co_await std::move(opening);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (*alive && sshErrorKind(error) == SshErrorKind::hostKey && !session->laneKeyToldOf) {
      session->laneKeyToldOf = true;
      notice_.emit(laneHostKeyNotice(session->connection));
    }
    std::rethrow_exception(error);
  }
  const auto current = *alive ? sessions_.find(serverId) : sessions_.end();
  if (current == sessions_.end() || current->second != session) {
    // Disconnected while the lane logged in: it must not outlive the session.
    lane->worker()->close();
    throw StateError("No SSH session for server " + serverId);
  }
  std::erase_if(session->loginLanes, [](const auto& weak) { return weak.expired(); });
  session->loginLanes.push_back(lane->worker());
  co_return lane;
}

Task<void> SshClientService::testLogin(ServerConnection connection, std::optional<std::string> keyText,
                                       SshTimeouts timeouts) {
  // A test login learns nothing for the pool's connections.
  std::shared_ptr<ServerLimits> unknown;
  auto worker = co_await login(std::move(connection), std::move(keyText), timeouts, options_.prompter,
                               std::move(unknown));
  co_await worker->run([](SessionWorker& w) { w.close(); });
}

}  // namespace prellix
