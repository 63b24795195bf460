#pragma once

#include <sigc++/signal.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "async/shared_result.h"
#include "async/task.h"
#include "models/server_connection.h"
#include "ssh/ssh_timeouts.h"
#include "ssh/tcp_connector.h"

namespace prellix {

class LoginPrompter;
class SessionWorker;
class SftpClient;
struct ServerLimits;

struct SshClientOptions {
  // Our own known-hosts file (OpenSSH format, "[host]:port" keys), the only
  // one ever written.
  std::string knownHostsPath;
  // The user's own known-hosts file, only read (~/.ssh/known_hosts by
  // default); empty: none is read.
  std::string userKnownHostsPath;
  // Asks about unknown and changed host keys and answers sign-in questions
  // on the UI thread; none: unknown keys are trusted on first use, changed
  // ones refused, and questions fail the login.
  std::shared_ptr<LoginPrompter> prompter;
  // The user's OpenSSH client configuration (~/.ssh/config by default), read
  // for servers saved with a Host alias; empty: none is read.
  std::string sshConfigPath;
  SshTimeouts timeouts;
  // How host names become addresses; empty: the system's resolver.
  HostResolver resolver;
};

// The pool of authenticated SSH sessions, at most one per saved server, keyed
// by ServerConnection::id.
//
// Every session owns one serial worker thread and makes all its library calls
// there; the coroutines here resume on the UI thread. Errors travel as
// exceptions: StateError ("Bad state: ..."), GeneralError ("Exception: ...") and
// SshError, whose kind (ssh_error.h) is what callers decide by: the library's
// own text, or, for a refused host key, a timed-out login and the like, a
// sentence that reads like GeneralError.
//
// Host keys are checked on every connection as HostKeyStore describes: a host
// seen for the first time is shown to the prompter (or, without one, recorded
// and accepted); a different key, or a server that now offers only a key type
// not recorded for it, is refused with an error naming the host and saying
// that its host key has changed, unless the user replaces the record.
//
// A dead server is noticed through keepalives it must answer (SshTimeouts):
// once nothing has come from it for the dead-peer limit, the operation
// waiting on it fails with "The server stopped answering: ...", later ones
// fail the same way until the server is disconnected and connected again.
//
// What a server allows (ServerLimits: one channel per connection) is found by
// its connections and remembered per server id for as long as the service
// lives, so that its later connections and lanes ask for nothing it refuses.
class SshClientService {
 public:
  // The known-hosts file in the application's data folder.
  static std::string defaultKnownHostsPath();
  // ~/.ssh/known_hosts.
  static std::string defaultUserKnownHostsPath();
  static SshClientOptions defaultOptions();

  explicit SshClientService(SshClientOptions options = defaultOptions());
  // Starts closing every session (disconnectAll).
  ~SshClientService();
  SshClientService(const SshClientService&) = delete;
  SshClientService& operator=(const SshClientService&) = delete;

  // Makes sure the server has an authenticated session. Completes at once when
  // the id already has one (nothing is tested or reopened); a call for an id
  // that is still connecting waits for that attempt and shares its outcome.
  // Key login reads privateKeyPath (StateError "Private key file is missing or
  // empty at " + path when that gives nothing) and accepts OpenSSH keys
  // (ed25519, ECDSA, RSA) and PEM PKCS#1 RSA keys; PKCS#8 and other forms are
  // refused. On any failure nothing is stored and the socket is closed.
  Task<void> connect(ServerConnection connection);

  // Runs command on a new exec channel (no pseudo-terminal, nothing on its
  // standard input) and completes with its standard output decoded as
  // ISO 8859-1. Fails with GeneralError "Command failed (exit N): " + trimmed
  // standard error ("Unknown error" when empty) when the exit status is not 0,
  // or when there is no exit status and standard error is not empty. A command
  // killed by a signal counts as failed (exit null) and names the signal when
  // it wrote nothing to standard error. StateError "No SSH session for server "
  // + id without a session.
  Task<std::string> runCommand(std::string serverId, std::string command);

  // The session's SFTP client, opened on first use; concurrent first calls
  // share one opening. StateError "No SSH session for server " + id without a
  // session.
  Task<std::shared_ptr<SftpClient>> getSftpClient(std::string serverId);

  // Removes the session and starts closing its SFTP client and connection,
  // and every lane opened for it by openLane(serverId), without waiting.
  // Readers, writers and clients still held by others fail from then on. An
  // id without a session is no error.
  void disconnect(const std::string& serverId);
  // disconnect for every id, one after the other.
  void disconnectAll();

  bool hasSession(const std::string& serverId) const;

  const SshClientOptions& options() const { return options_; }

  // An extra connection to the same server, outside the pool: same
  // credentials, same host-key check, its own worker thread and SFTP client,
  // whose main channel is open when it completes (a server over its limit of
  // connections fails it then, not in the middle of a transfer). For
  // parallel transfer lanes; it closes when the last reference to the
  // returned client (and to its readers and writers) is gone.
  Task<std::shared_ptr<SftpClient>> openLane(ServerConnection connection);
  // The same for a server connected in the pool, with what it logged in with.
  // A server whose sign-in asked the user questions, or that is reached
  // through jump hosts, is not logged into again: its lanes are SFTP channels
  // of the pool's connection (SessionWorker::openChannelLane), two at most at
  // a time (StateError beyond that). Every lane closes with the session: a
  // lane that finishes logging in after a disconnect is closed at once and
  // fails with StateError.
  Task<std::shared_ptr<SftpClient>> openLane(std::string serverId);

  // What the user should know that no operation of theirs fails with, as a
  // sentence: a server that answered a lane with another host key than its
  // session's (once per session; the lane is refused before signing in).
  sigc::signal<void(std::string)>& signalNotice() { return notice_; }

  // A login that is made and closed again, independent of the pool: for the
  // connection dialog's test. keyText, when given, is used instead of reading
  // privateKeyPath. Completes when the server accepted the login.
  Task<void> testLogin(ServerConnection connection, std::optional<std::string> keyText, SshTimeouts timeouts);

 private:
  class ServerSession;

  Task<std::shared_ptr<SessionWorker>> login(ServerConnection connection, std::optional<std::string> keyText,
                                             SshTimeouts timeouts, std::shared_ptr<LoginPrompter> prompter,
                                             std::shared_ptr<ServerLimits> limits);
  std::shared_ptr<ServerLimits> limitsOf(const std::string& serverId);
  Task<void> connectAndStore(ServerConnection connection, SharedResult<bool> attempt);
  std::shared_ptr<ServerSession> sessionFor(const std::string& serverId) const;

  SshClientOptions options_;
  std::map<std::string, std::shared_ptr<ServerSession>> sessions_;
  std::map<std::string, SharedResult<bool>> connecting_;
  sigc::signal<void(std::string)> notice_;
  std::map<std::string, std::shared_ptr<ServerLimits>> limits_;
  // Cleared when the pool is destroyed, for connects that finish afterwards.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace prellix
