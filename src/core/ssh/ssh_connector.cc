#include "ssh/ssh_connector.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "async/errors.h"
#include "ssh/host_key_store.h"
#include "ssh/libssh_error.h"
#include "ssh/login_driver.h"
#include "ssh/private_key_loader.h"
#include "ssh/prompt_bridge.h"
#include "ssh/sign_in.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

using Clock = std::chrono::steady_clock;

// aes128-gcm costs the server noticeably less CPU than chacha20 on bulk
// transfers; the rest is libssh's own default order.
const char* const cipherPreference =
    "aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,"
    "aes128-ctr";

std::string seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(duration.count()) / 1000.0);
  return text;
}

std::string endpoint(const LoginRequest& request) {
  return request.host + ":" + std::to_string(request.port);
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::max<long long>(0, left));
}

// A peer that stops answering is declared dead by the kernel: keepalive probes
// when the line is idle, and a limit on unacknowledged data when it is not.
void enableKeepalive(int fd, const SshTimeouts& timeouts) {
  const int on = 1;
  const int idle = int(std::max<long long>(1, timeouts.keepaliveInterval.count()));
  const int count = 3;
  const int interval = int(std::max<long long>(1, (timeouts.deadPeerTimeout.count() - idle) / count));
  const unsigned userTimeoutMs = unsigned(std::max<long long>(1, timeouts.deadPeerTimeout.count()) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// Drives libssh's non-blocking steps against the deadline of key exchange and
// login, which starts once the socket is connected. Time spent waiting for the
// user does not count.
class LoginSteps : public LoginDriver {
 public:
  LoginSteps(const LoginRequest& request, ssh_session session, const PromptBridge& prompts)
      : request_(request),
        session_(session),
        prompts_(prompts),
        deadline_(Clock::now() + request.timeouts.authentication) {}

  // Repeats a non-blocking libssh step until it stops asking to be called again.
  // A server that hangs up mid-step leaves libssh asking to be called again:
  // that ends the step as an error at once, with the server's reason.
  int repeat(const std::function<int()>& step, int again) override {
    int rc;
    while ((rc = step()) == again) {
      if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) return SSH_ERROR;
      waitForSocket();
    }
    return rc;
  }

  void waitForSocket() {
    const int left = remainingMs(deadline_ + prompts_.waited());
    if (left <= 0) {
      throw SshError::general(SshErrorKind::connect, "Login to " + endpoint(request_) + " timed out after " +
                                                         seconds(request_.timeouts.authentication) +
                                                         " seconds");
    }
    const socket_t fd = ssh_get_fd(session_);
    if (fd < 0) return;
    short events = POLLIN;
    if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) events |= POLLOUT;
    pollfd waiting{fd, events, 0};
    // Short slices: libssh may have work to do that the socket does not show.
    poll(&waiting, 1, std::min(left, 50));
  }

  const LoginRequest& request_;
  ssh_session session_;
  const PromptBridge& prompts_;
  Clock::time_point deadline_;
};

// The connected socket of the login: every address of the host, in turn,
// within the TCP time limit (name lookup included).
UniqueFd connectSocket(const LoginRequest& request) {
  const auto deadline = Clock::now() + request.timeouts.tcpConnect;
  try {
    const HostResolver& resolver = request.resolver ? request.resolver : HostResolver(resolveWithSystem);
    const auto addresses = TcpConnector::resolve(resolver, request.host, request.port, deadline);
    return TcpConnector::connectFirst(addresses, deadline);
  } catch (const TcpTimedOut&) {
    throw SshError::general(SshErrorKind::connect, "Connection to " + endpoint(request) +
                                                       " timed out after " +
                                                       seconds(request.timeouts.tcpConnect) + " seconds");
  }
}

// Whether libssh's first ssh_connect took the socket handed to it
// (SSH_OPTIONS_FD): from then on the session handle closes it, or libssh does
// on its error paths (libssh_handles.h). Only the checks before that step
// leave it with us; they are recognised by their texts, as the library offers
// no other sign.
bool libsshTookSocket(ssh_session session, socket_t fd, int rc) {
  if (ssh_get_fd(session) == fd || rc != SSH_ERROR) return true;
  const std::string_view error = ssh_get_error(session);
  return error != "Couldn't apply options" && error != "Hostname required" &&
         error != "Failed to process system configuration files";
}

void check(ssh_session session, int rc) {
  if (rc < 0) throw libraryFailure(session, SshErrorKind::connect, "The SSH connection failed");
}

}  // namespace

SshSessionPtr SshConnector::open(const LoginRequest& request, const std::string& knownHostsPath) {
  std::vector<SshKeyPtr> keys;
  if (request.authMethod == SshAuthMethod::privateKey) {
    keys = PrivateKeyLoader::parse(request.keyText.value_or(""), request.passphrase);
  }

  SshSessionPtr session(ssh_new());
  if (!session) throw SshError(SshErrorKind::connect, "Could not create an SSH session");
  const HostKeyStore hostKeys = request.configuredKnownHostsFiles.empty()
                                    ? HostKeyStore(knownHostsPath, request.userKnownHostsPath)
                                    : HostKeyStore(knownHostsPath, request.configuredKnownHostsFiles);
  PromptBridge prompts(request.prompter);
  const bool processConfig = false;
  const int verbosity = SSH_LOG_NOLOG;
  const unsigned port = unsigned(request.port);
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig));
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity));
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_HOST, request.host.c_str()));
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port));
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_USER, request.username.c_str()));
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_CIPHERS_C_S, cipherPreference));
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_CIPHERS_S_C, cipherPreference));
  // Some libssh calls wait inside themselves (a public-key attempt after the
  // server hung up does); their own limit keeps them from waiting for ever.
  const long timeoutSeconds = long(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(request.timeouts.authentication).count()));
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeoutSeconds));
  hostKeys.configure(session.get());

  UniqueFd socket = request.openSocket ? request.openSocket() : connectSocket(request);
  socket_t fd = socket.get();
  check(session.get(), ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd));
  ssh_set_blocking(session.get(), 0);
  LoginSteps steps(request, session.get(), prompts);
  int rc = ssh_connect(session.get());
  if (libsshTookSocket(session.get(), fd, rc)) socket.release();
  while (rc == SSH_AGAIN) {
    steps.waitForSocket();
    rc = ssh_connect(session.get());
  }
  check(session.get(), rc);
  if (request.hostKeyAlias.empty()) {
    hostKeys.verify(session.get(), request.host, request.port, prompts);
  } else {
    hostKeys.verify(session.get(), request.hostKeyAlias, 22, prompts);
  }
  SignIn(request, session.get(), steps, prompts, keys).run();
  ssh_set_blocking(session.get(), 1);
  const int on = 1;
  setsockopt(ssh_get_fd(session.get()), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  enableKeepalive(ssh_get_fd(session.get()), request.timeouts);
  return session;
}

}  // namespace prellix
