#include "ssh/jump_chain.h"

#include <glib.h>
#include <sys/socket.h>

#include <algorithm>

#include "async/errors.h"
#include "ssh/libssh_error.h"
#include "ssh/proxy_command.h"
#include "ssh/session_opener.h"
#include "ssh/ssh_config.h"
#include "ssh/ssh_config_login.h"
#include "ssh/ssh_connector.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// However the configuration chains them; OpenSSH itself has no limit and
// would start ssh processes without end.
constexpr std::size_t kMostHops = 16;

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " -> ") + name;
  return text;
}

// As OpenSSH builds the chain: it reaches the last hop with `ssh -J <the hops
// before it> -W ...`, and a -J on the command line overrides that hop's own
// ProxyJump or ProxyCommand, so only the first hop, logged into as a login of
// its own, follows its configuration. Puts the hops its ProxyJump names in
// front, then does the same for the new first hop; gives the ProxyCommand the
// first hop is reached through, "" for a direct connection.
std::string followFirstHop(const SshConfig& config, std::vector<JumpHop>& hops) {
  std::vector<std::string> followed;
  while (true) {
    const std::string alias = hops.front().host;
    if (std::find(followed.begin(), followed.end(), alias) != followed.end()) {
      followed.push_back(alias);
      throw SshError(
          SshErrorKind::connect,
          "Jump host loop: the ProxyJump settings of the SSH configuration go " + joined(followed));
    }
    followed.push_back(alias);
    const SshHostSettings settings = config.resolve(alias);
    const std::vector<JumpHop> before = parseJumpHosts(settings.proxyJump);
    if (before.empty()) return settings.proxyCommand == "none" ? "" : settings.proxyCommand;
    hops.insert(hops.begin(), before.begin(), before.end());
    if (hops.size() > kMostHops) {
      throw SshError(SshErrorKind::connect,
                     "Too many jump hosts: the ProxyJump settings of the SSH configuration "
                     "make more than " +
                         std::to_string(kMostHops) + ", going " + joined(followed));
    }
  }
}

}  // namespace

struct JumpChain::Hop {
  std::string label;
  // The first hop's way there when its configuration names a ProxyCommand.
  std::unique_ptr<ProxyCommand> proxy;
  SshSessionPtr session;
  // Set once the hop carries the next connection; it then owns the session's thread.
  std::unique_ptr<ChannelPump> pump;

  ~Hop() {
    // The pump stops before its session goes, the session before its command.
    pump.reset();
    session.reset();
    proxy.reset();
  }
};

std::unique_ptr<JumpChain> JumpChain::open(const LoginRequest& request, const std::string& knownHostsPath) {
  std::vector<JumpHop> hops = parseJumpHosts(request.jumpHosts);
  if (hops.empty()) return nullptr;
  // Resolved before anything is connected, so that a loop fails at once.
  std::string firstProxyCommand;
  if (!request.sshConfigPath.empty()) {
    firstProxyCommand =
        followFirstHop(SshConfig(request.sshConfigPath, g_get_home_dir(), g_get_user_name()), hops);
  }
  std::unique_ptr<JumpChain> chain(new JumpChain());
  for (const JumpHop& hop : hops) {
    LoginRequest hopRequest = request;
    hopRequest.jumpHosts.clear();
    hopRequest.host = hop.host;
    hopRequest.port = hop.port > 0 ? hop.port : 22;
    // As with OpenSSH's -J, a hop named without a user is logged into as the
    // local user (or the configuration's User), not as the target's user.
    hopRequest.username = hop.user.empty() ? std::string(g_get_user_name()) : hop.user;
    // The server's saved password is for the server alone: a jump host that
    // wants one gets a password the user types for it.
    hopRequest.password.reset();
    // What the configuration says about the target is not about the hop.
    hopRequest.hostKeyAlias.clear();
    hopRequest.proxyCommand.clear();
    hopRequest.configAlias.clear();
    hopRequest.certificateFiles.clear();
    hopRequest.configuredKnownHostsFiles.clear();
    if (!request.sshConfigPath.empty()) {
      // A hop named by alias is what the configuration makes of it, as with
      // OpenSSH's -J: its HostName, Port, User and keys.
      const SshHostSettings settings =
          SshConfig(request.sshConfigPath, g_get_home_dir(), g_get_user_name()).resolve(hop.host);
      hopRequest.host = settings.hostName;
      if (hop.port <= 0) hopRequest.port = settings.port;
      if (hop.user.empty()) hopRequest.username = settings.user;
      hopRequest.identityFiles.clear();
      SshTimeouts ignored = hopRequest.timeouts;
      applySshConfig(request.sshConfigPath, hop.host, hopRequest, ignored);
      // A hop is reached through the hop before it; the first one directly
      // or through its ProxyCommand (followFirstHop).
      hopRequest.jumpHosts.clear();
      hopRequest.proxyCommand.clear();
      if (chain->hops_.empty() && !firstProxyCommand.empty()) {
        hopRequest.proxyCommand = firstProxyCommand;
        hopRequest.configAlias = hop.host;
      }
      for (const std::string& file : request.identityFiles) hopRequest.identityFiles.push_back(file);
    }
    if (!chain->hops_.empty()) {
      JumpChain* self = chain.get();
      const std::string host = hopRequest.host;
      const int port = hopRequest.port;
      hopRequest.openSocket = [self, host, port] { return self->forwardTo(host, port); };
    }
    auto next = std::make_unique<Hop>();
    next->label = hopRequest.username + "@" + hopRequest.host + ":" + std::to_string(hopRequest.port);
    try {
      if (!hopRequest.proxyCommand.empty()) {
        next->proxy = ProxyCommand::start(hopRequest);
        ProxyCommand* command = next->proxy.get();
        hopRequest.openSocket = [command] { return command->takeSocket(); };
      }
      next->session = openSession(hopRequest, knownHostsPath);
    } catch (const SshError& error) {
      // The hop's failure keeps its kind: a changed host key of a jump host
      // is a host-key failure all the same.
      throw SshError::general(error.kind(), "Jump host " + next->label + ": " + error.what());
    } catch (const std::exception& error) {
      throw GeneralError("Jump host " + next->label + ": " + error.what());
    }
    chain->hops_.push_back(std::move(next));
  }
  return chain;
}

JumpChain::~JumpChain() {
  while (!hops_.empty()) hops_.pop_back();
}

UniqueFd JumpChain::forwardTo(const std::string& host, int port) {
  Hop& last = *hops_.back();
  if (last.pump) throw StateError("The jump host " + last.label + " already carries a connection");
  ssh_session session = last.session.get();
  SshChannelPtr channel(ssh_channel_new(session));
  if (!channel)
    throw SshError(SshErrorKind::connect,
                   "Jump host " + last.label + ": " + libraryError(session, "could not open a channel"));
  // The originator is informational for the server; OpenSSH's -W sends this too.
  if (ssh_channel_open_forward(channel.get(), host.c_str(), port, "127.0.0.1", 0) != SSH_OK) {
    throw SshError(SshErrorKind::connect, "Jump host " + last.label + " could not reach " + host + ":" +
                                              std::to_string(port) + ": " +
                                              libraryError(session, "the channel was refused"));
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw SshError::general(SshErrorKind::connect,
                            "Could not set up the connection through jump host " + last.label);
  }
  last.pump = std::make_unique<ChannelPump>(session, std::move(channel), UniqueFd(ends[0]));
  return UniqueFd(ends[1]);
}

}  // namespace prellix
