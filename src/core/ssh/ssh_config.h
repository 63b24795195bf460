#pragma once

#include <string>
#include <vector>

namespace prellix {

// What OpenSSH's client configuration says about one host, as `ssh -G` shows
// it: values from the first block that sets them, IdentityFile collected
// from every block in order and kept unexpanded (see expandPath).
struct SshHostSettings {
  std::string alias;     // the name the user chose, as typed
  std::string hostName;  // HostName, or the alias; lower-cased as ssh does
  int port = 22;
  std::string user;  // User, or the local user
  std::vector<std::string> identityFiles;
  bool identitiesOnly = false;
  int serverAliveInterval = 0;  // seconds; 0: none
  std::string proxyJump;        // "" or "none" when there is none
  // The rest of the line, unexpanded; "" or "none" when there is none. Of
  // ProxyJump and ProxyCommand, the one read first is kept, as with OpenSSH,
  // except that "ProxyJump none" leaves a later ProxyCommand in force.
  std::string proxyCommand;
  std::vector<std::string> certificateFiles;     // like identityFiles
  std::vector<std::string> userKnownHostsFiles;  // unexpanded; empty: OpenSSH's default
  std::string hostKeyAlias;
};

// Reads ~/.ssh/config the way OpenSSH does: keywords in any case, "key value"
// or "key=value", quoted arguments, Host patterns with "*", "?" and "!",
// Include (relative paths below ~/.ssh, wildcards, nested, also inside a Host
// block), and Match with all, host, originalhost, user, localuser,
// localnetwork (the machine's interface addresses), final and canonical (both
// hold in OpenSSH's final pass, a second reading made when a Match asks for
// final, in which Host lines match the HostName; names are never
// canonicalised). Match exec never matches: it would run commands named in
// the file. The first value read for a keyword wins. libssh's own parser differs (it reverses
// IdentityFile, ignores IdentitiesOnly and ServerAliveInterval, never matches
// originalhost); this one follows OpenSSH. Includes nested deeper than 16
// files, or a file that includes itself, fail as OpenSSH does ("Too many
// recursive configuration includes").
class SshConfig {
 public:
  // A missing file is an empty configuration.
  SshConfig(std::string path, std::string homeDir, std::string localUser);
  // The user's ~/.ssh/config.
  static SshConfig forCurrentUser();

  // The names of Host lines that name one host (no wildcard, no negation), in
  // the order they appear, Includes followed.
  std::vector<std::string> aliases() const;

  SshHostSettings resolve(const std::string& alias) const;

  // ~ and the tokens %d %u %l %h %r %p %% of a path, for the resolved host.
  std::string expandPath(const std::string& path, const SshHostSettings& host) const;

 private:
  struct Context;
  void readFile(const std::string& path, Context& context, int depth) const;
  std::vector<std::string> includedFiles(const std::string& pattern) const;

  std::string path_;
  std::string homeDir_;
  std::string localUser_;
};

// OpenSSH's -J list ("user@host:port", comma-separated) as hops, first hop
// first. "none" and "" give no hops.
struct JumpHop {
  std::string user;  // empty: the default for that host
  std::string host;
  int port = 0;  // 0: the default for that host
};
std::vector<JumpHop> parseJumpHosts(const std::string& text);

}  // namespace prellix
