/*
 * Resolves an OpenSSH client configuration for one alias, and turns jump-host lists into hops.
 * resolve and aliases both drive readFile, which walks the file line by line, calls itself for
 * Include, and keeps its state in one Context: whether the current block applies, which keywords
 * already have a value, and which files are open. The first value accepted for a keyword stays, so
 * reading order decides the result. resolve reads everything a second time, with the same Context,
 * when a Match asks for the final pass. Paths and proxy commands are stored as written; expandPath
 * fills in the tokens of a path later, from the resolved host.
 */
#include "ssh/ssh_config.h"

#include <arpa/inet.h>
#include <glib.h>
#include <glob.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>

#include "ssh/host_pattern.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// OpenSSH stops with an error below this depth; a file that includes
// itself, even through others, reaches it every time (and, included twice a
// time, would take exponential time before it).
constexpr int kDeepestInclude = 16;

// Thrown both for nesting that is too deep and for a file met again while it is still being read.
// It passes through readFile to the caller of resolve or aliases, which then gets no partial
// result.
[[noreturn]] void tooManyIncludes(const std::string& path) {
  throw SshError(SshErrorKind::connect, "Too many recursive configuration includes (" + path + ")");
}

// A file as the file system knows it, whatever path names it.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path) {
  // stat follows symbolic links, so a link to a file that is already open counts as that same
  // file. A path that can't be examined gives nothing, which readFile treats as an empty file.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

std::string lowered(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte can have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// A list of patterns matches when one matches and no negated one does.
bool patternsMatch(const std::vector<std::string>& patterns, const std::string& name) {
  bool matched = false;
  for (const std::string& piece : patterns) {
    const bool negated = !piece.empty() && piece[0] == '!';
    const std::string pattern = negated ? piece.substr(1) : piece;
    if (!hostPatternMatches(pattern, name)) continue;
    // A negated match decides at once, wherever it stands: for "*.lan !db.lan" the name db.lan
    // first sets matched, then fails here. A list with nothing but negated patterns never matches,
    // since they don't set matched.
    if (negated) return false;
    matched = true;
  }
  return matched;
}

// Empty pieces are kept, so the callers have to cope with them: "a,,b" gives "a", "", "b", "a,"
// gives "a" and "", and an empty text gives one empty piece.
std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  while (start <= text.size()) {
    const auto end = text.find(',', start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return pieces;
}

// Splits a line into its keyword and arguments; double quotes group.
bool splitLine(const std::string& line, std::string& keyword, std::vector<std::string>& args) {
  std::size_t at = line.find_first_not_of(" \t\r");
  if (at == std::string::npos || line[at] == '#') return false;
  // Stopping at "=" as well lets "Port=22", "Port = 22" and "Port 22" all yield "port" and "22".
  // One "=" after the keyword is skipped; later ones belong to the arguments.
  const std::size_t end = line.find_first_of(" \t\r=", at);
  keyword = lowered(line.substr(at, end - at));
  at = end == std::string::npos ? line.size() : end;
  at = line.find_first_not_of(" \t\r", at);
  if (at != std::string::npos && line[at] == '=') at = line.find_first_not_of(" \t\r", at + 1);
  args.clear();
  while (at != std::string::npos && at < line.size()) {
    std::string arg;
    if (line[at] == '"') {
      // A quote left open takes the rest of the line as its argument. Quotes group only at the
      // start of an argument; inside one they are ordinary characters.
      const auto close = line.find('"', at + 1);
      arg = line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
      at = close == std::string::npos ? line.size() : close + 1;
    } else {
      const auto stop = line.find_first_of(" \t\r", at);
      arg = line.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
      at = stop == std::string::npos ? line.size() : stop;
    }
    args.push_back(arg);
    at = line.find_first_not_of(" \t\r", at);
  }
  return true;
}

// What follows the keyword, as written: a ProxyCommand is a command line.
std::string restOfLine(const std::string& line) {
  // Relies on splitLine having accepted the line with at least one argument. The keyword and one
  // optional "=" are skipped again here because the split arguments have lost their quotes and
  // spacing, which a command line needs.
  std::size_t at = line.find_first_not_of(" \t\r");
  at = line.find_first_of(" \t\r=", at);
  at = line.find_first_not_of(" \t\r", at);
  if (at != std::string::npos && line[at] == '=') at = line.find_first_not_of(" \t\r", at + 1);
  if (at == std::string::npos) return "";
  const auto end = line.find_last_not_of(" \t\r");
  return line.substr(at, end + 1 - at);
}

// Keeps the order of first appearance. A final pass reads the files again, and without this check
// an IdentityFile that applies in both readings would be listed twice.
void addOnce(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// One address family's address as bytes, for prefix comparison.
std::optional<std::vector<unsigned char>> addressBytes(const sockaddr* address) {
  // getifaddrs also lists interfaces without an address, whose pointer is null, and entries of
  // other families; both give nothing and are skipped by the caller.
  if (!address) return std::nullopt;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    return std::vector<unsigned char>(bytes, bytes + 4);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in6->sin6_addr);
    return std::vector<unsigned char>(bytes, bytes + 16);
  }
  return std::nullopt;
}

bool inNetwork(const std::vector<unsigned char>& address, const std::string& cidr) {
  const auto slash = cidr.find('/');
  const std::string base = cidr.substr(0, slash);
  unsigned char network[16];
  std::size_t size = 0;
  if (inet_pton(AF_INET, base.c_str(), network) == 1) {
    size = 4;
  } else if (inet_pton(AF_INET6, base.c_str(), network) == 1) {
    size = 16;
  } else {
    return false;
  }
  // An IPv4 address is never compared with an IPv6 network: 4 bytes against 16 fail here.
  if (address.size() != size) return false;
  // Without a "/length" all bits count, so the network is a single address.
  int bits = int(size * 8);
  if (slash != std::string::npos) {
    const std::string length = cidr.substr(slash + 1);
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::atoi(length.c_str());
    if (bits > int(size * 8)) return false;
  }
  for (std::size_t i = 0; i < size && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((address[i] & mask) != (network[i] & mask)) return false;
  }
  return true;
}

// Whether an address of this machine's interfaces lies in one of the
// comma-separated networks (OpenSSH's Match localnetwork).
bool localNetworkMatches(const std::string& networks) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  bool found = false;
  // The loop ends through found rather than a return, so that the list is freed on this path too.
  for (const ifaddrs* at = interfaces; at && !found; at = at->ifa_next) {
    const auto address = addressBytes(at->ifa_addr);
    if (!address) continue;
    for (const std::string& cidr : commaList(networks)) {
      if (inNetwork(*address, cidr)) {
        found = true;
        break;
      }
    }
  }
  freeifaddrs(interfaces);
  return found;
}

bool yes(const std::string& value) {
  return lowered(value) == "yes" || lowered(value) == "true";
}

}  // namespace

// The state of one resolve or aliases call, shared by all nested readFile calls. Exactly one of
// host and aliases is set, and the methods below dereference host, so they may be called only
// while resolving.
struct SshConfig::Context {
  // What is being resolved, or nothing when only the aliases are collected.
  SshHostSettings* host = nullptr;
  std::vector<std::string>* aliases = nullptr;
  // Whether the lines being read apply. It starts true so that settings before the first Host or
  // Match line hold for every host.
  bool active = true;
  // Each flag marks a keyword whose value is settled; they outlive the first reading, which is
  // what protects its values in the final pass.
  bool hasHostName = false, hasPort = false, hasUser = false, hasIdentitiesOnly = false,
       hasServerAlive = false, hasKnownHosts = false, hasHostKeyAlias = false;
  // OpenSSH's pair: a ProxyCommand, or a ProxyJump other than "none", rules
  // out a later ProxyCommand; either rules out a later ProxyJump.
  bool hasProxyJump = false, hasProxyCommand = false;

  // The second reading that OpenSSH makes when a Match asks for the final
  // pass: Host lines then match the HostName, Match final and canonical match,
  // and what the first reading set stays.
  bool finalPass = false;
  // Set by a Match line during the first reading and looked at by resolve afterwards, so the final
  // pass happens once at most.
  bool wantFinalPass = false;

  // The files being read, the outermost first.
  std::vector<std::pair<dev_t, ino_t>> reading;

  // Match host sees HostName as set so far.
  std::string currentHostName() const {
    if (!hasHostName) return host->alias;
    return host->hostName;
  }
  // Not lower-cased in the first reading, so there the case of the alias matters on Host lines.
  std::string hostLineName() const { return finalPass ? host->hostName : host->alias; }
};

SshConfig::SshConfig(std::string path, std::string homeDir, std::string localUser)
    : path_(std::move(path)), homeDir_(std::move(homeDir)), localUser_(std::move(localUser)) {}

SshConfig SshConfig::forCurrentUser() {
  const std::string home = g_get_home_dir();
  return SshConfig(home + "/.ssh/config", home, g_get_user_name());
}

std::vector<std::string> SshConfig::includedFiles(const std::string& pattern) const {
  std::string full = pattern;
  if (full.rfind("~/", 0) == 0) {
    full = homeDir_ + full.substr(1);
  } else if (full.empty() || full[0] != '/') {
    full = homeDir_ + "/.ssh/" + full;
  }
  std::vector<std::string> files;
  glob_t found{};
  // A pattern that matches nothing makes glob fail, and the empty list lets the Include pass
  // without an error.
  if (glob(full.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) files.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return files;  // glob sorts
}

// Reads one file into context, recursing for Include. The file is on context.reading for as long
// as its lines are being read, and context.active carries over from the including file.
void SshConfig::readFile(const std::string& path, Context& context, int depth) const {
  // The top file has depth 0, so a chain of 16 nested files is still read and the next one throws.
  if (depth > kDeepestInclude) tooManyIncludes(path);
  const auto identity = fileIdentity(path);
  if (!identity) return;
  // Only files still open count, so including the same file twice in succession is allowed, while
  // a cycle stops at its first repetition.
  if (std::find(context.reading.begin(), context.reading.end(), *identity) != context.reading.end())
    tooManyIncludes(path);
  context.reading.push_back(*identity);
  std::ifstream in(path);
  std::string line;
  std::string keyword;
  std::vector<std::string> args;
  const bool outerActive = context.active;
  while (std::getline(in, line)) {
    if (!splitLine(line, keyword, args) || args.empty()) continue;
    if (keyword == "host") {
      if (context.aliases) {
        for (const std::string& name : args) {
          if (name.find_first_of("*?!") == std::string::npos &&
              std::find(context.aliases->begin(), context.aliases->end(), name) == context.aliases->end()) {
            context.aliases->push_back(name);
          }
        }
      }
      if (context.host) context.active = patternsMatch(args, context.hostLineName());
      continue;
    }
    if (keyword == "match") {
      // Collecting aliases needs no Match, and there is no host to test one against.
      if (!context.host) continue;
      bool all = true;
      // All criteria must hold, but the loop goes on after one has failed: its arguments must
      // still be stepped over, and a later "final" must still ask for the final pass.
      for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string criterion = lowered(args[i]);
        const bool negate = !criterion.empty() && criterion[0] == '!';
        const std::string name = negate ? criterion.substr(1) : criterion;
        bool result = false;
        if (name == "all") {
          result = true;
        } else if (i + 1 < args.size() &&
                   (name == "host" || name == "originalhost" || name == "user" || name == "localuser")) {
          // Host names compare without regard to case, user names with.
          const bool isHost = name == "host" || name == "originalhost";
          const std::string list = args[++i];
          const std::vector<std::string> patterns = commaList(isHost ? lowered(list) : list);
          // user sees the User set so far and falls back to the local user, so a User line further
          // down has no influence on this Match.
          const std::string subject = name == "host"           ? lowered(context.currentHostName())
                                      : name == "originalhost" ? lowered(context.host->alias)
                                      : name == "user" ? (context.hasUser ? context.host->user : localUser_)
                                                       : localUser_;
          result = patternsMatch(patterns, subject);
        } else if (name == "canonical" || name == "final") {
          // Names are never canonicalised here, so canonical, like final,
          // holds in the final pass alone, which a plain final asks for.
          if (name == "final" && !negate) context.wantFinalPass = true;
          result = context.finalPass;
        } else if (name == "localnetwork" && i + 1 < args.size()) {
          result = localNetworkMatches(args[++i]);
        } else {
          // exec is never run: it would run a command written in a file, for
          // every login, without the user asking for it here.
          if (i + 1 < args.size()) ++i;
          result = false;
        }
        all = all && (negate ? !result : result);
      }
      context.active = all;
      continue;
    }
    if (keyword == "include") {
      for (const std::string& pattern : args) {
        // Each file starts with the state of the block around the Include, because readFile
        // restores it on return. Lines before the first Host of an included file therefore apply
        // just when that block does.
        for (const std::string& file : includedFiles(pattern)) readFile(file, context, depth + 1);
      }
      continue;
    }
    if (!context.host || !context.active) continue;
    SshHostSettings& host = *context.host;
    const std::string& value = args[0];
    if (keyword == "hostname" && !context.hasHostName) {
      context.hasHostName = true;
      std::string name = value;
      // The search resumes behind the inserted alias, so an alias that itself contains "%h" can't
      // loop forever. With alias db, "%h.lan" becomes "db.lan".
      for (auto at = name.find("%h"); at != std::string::npos; at = name.find("%h", at + host.alias.size())) {
        name.replace(at, 2, host.alias);
      }
      host.hostName = lowered(name);
    } else if (keyword == "port" && !context.hasPort) {
      // A port outside 1 to 65535, or text that reads as 0, leaves hasPort unset, so a later valid
      // Port line still counts.
      const int port = std::atoi(value.c_str());
      if (port > 0 && port < 65536) {
        context.hasPort = true;
        host.port = port;
      }
    } else if (keyword == "user" && !context.hasUser) {
      context.hasUser = true;
      host.user = value;
    } else if (keyword == "identityfile") {
      addOnce(host.identityFiles, value);
    } else if (keyword == "certificatefile") {
      addOnce(host.certificateFiles, value);
    } else if (keyword == "userknownhostsfile" && !context.hasKnownHosts) {
      context.hasKnownHosts = true;
      // The one keyword here that keeps all its arguments, since a line may name several files.
      host.userKnownHostsFiles = args;
    } else if (keyword == "hostkeyalias" && !context.hasHostKeyAlias) {
      context.hasHostKeyAlias = true;
      host.hostKeyAlias = value;
    } else if (keyword == "proxycommand" && !context.hasProxyCommand) {
      context.hasProxyCommand = true;
      host.proxyCommand = restOfLine(line);
    } else if (keyword == "identitiesonly" && !context.hasIdentitiesOnly) {
      context.hasIdentitiesOnly = true;
      host.identitiesOnly = yes(value);
    } else if (keyword == "serveraliveinterval" && !context.hasServerAlive) {
      context.hasServerAlive = true;
      host.serverAliveInterval = std::max(0, std::atoi(value.c_str()));
    } else if (keyword == "proxyjump" && !context.hasProxyJump && !context.hasProxyCommand) {
      context.hasProxyJump = true;
      const bool none = lowered(value) == "none";
      host.proxyJump = none ? "none" : value;
      // Marking ProxyCommand as settled is what makes a later one ignored; after "none" it stays
      // open.
      if (!none) context.hasProxyCommand = true;
    }
  }
  // Balances the push above. An exception skips this, which does no harm because the Context is
  // discarded with it.
  context.reading.pop_back();
  // An Include inside a block returns to that block.
  if (depth > 0) context.active = outerActive;
}

std::vector<std::string> SshConfig::aliases() const {
  std::vector<std::string> names;
  Context context;
  context.aliases = &names;
  readFile(path_, context, 0);
  return names;
}

SshHostSettings SshConfig::resolve(const std::string& alias) const {
  SshHostSettings host;
  // Host lines compare with the name exactly as typed, as OpenSSH's do.
  host.alias = alias;
  Context context;
  context.host = &host;
  readFile(path_, context, 0);
  // Filled in after the first reading, since until then Match host falls back to the alias by
  // itself. The final pass needs the name in place for its Host lines.
  if (!context.hasHostName) host.hostName = lowered(host.alias);
  if (context.wantFinalPass) {
    context.finalPass = true;
    // Fixes the name, be it from HostName or the alias, so that a HostName line met in the second
    // reading can't replace it.
    context.hasHostName = true;
    // The first reading leaves the state of its last block behind; without this reset, the
    // settings at the top of the file could be skipped.
    context.active = true;
    readFile(path_, context, 0);
  }
  // The default waits until both readings are over, as the final pass may still set User.
  if (!context.hasUser) host.user = localUser_;
  return host;
}

// Works in one pass, so inserted text isn't searched for tokens again. For user ana and host db,
// "~/.ssh/%r_%h" gives the home directory plus "/.ssh/ana_db". "~name/" is left as it stands.
std::string SshConfig::expandPath(const std::string& path, const SshHostSettings& host) const {
  std::string text = path;
  if (text.rfind("~/", 0) == 0 || text == "~") text = homeDir_ + text.substr(1);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" at the very end has no token letter and is copied as it is.
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case '%':
        out += '%';
        break;
      case 'd':
        out += homeDir_;
        break;
      case 'u':
        out += localUser_;
        break;
      case 'l': {
        char name[256] = {};
        // The zeroed buffer and the size less one keep the name terminated even when it is cut
        // short.
        gethostname(name, sizeof name - 1);
        out += name;
        break;
      }
      case 'h':
        out += host.hostName;
        break;
      case 'n':
        out += host.alias;
        break;
      case 'r':
        out += host.user;
        break;
      case 'p':
        out += std::to_string(host.port);
        break;
      default:
        // Unknown tokens stay in the path unchanged, with their "%".
        out += '%';
        out += text[i];
        break;
    }
  }
  return out;
}

std::vector<JumpHop> parseJumpHosts(const std::string& text) {
  std::vector<JumpHop> hops;
  if (text.empty() || lowered(text) == "none") return hops;
  for (std::string piece : commaList(text)) {
    // For a blank piece both searches give npos: the first erase empties it, and the second, with
    // npos + 1 being 0, has nothing left to remove. The piece is then skipped.
    piece.erase(0, piece.find_first_not_of(" \t"));
    piece.erase(piece.find_last_not_of(" \t") + 1);
    if (piece.empty()) continue;
    if (piece.rfind("ssh://", 0) == 0) piece = piece.substr(6);
    JumpHop hop;
    // The last "@" separates, so a user name may contain one: "a@corp@gate:2222" gives user
    // "a@corp", host "gate", port 2222.
    const auto at = piece.rfind('@');
    if (at != std::string::npos) {
      hop.user = piece.substr(0, at);
      piece = piece.substr(at + 1);
    }
    if (!piece.empty() && piece[0] == '[') {
      const auto close = piece.find(']');
      // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:2200" gives host
      // "::1" and port 2200.
      hop.host = piece.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      if (close != std::string::npos && close + 1 < piece.size() && piece[close + 1] == ':') {
        hop.port = std::atoi(piece.c_str() + close + 2);
      }
    } else if (const auto colon = piece.find(':');
               colon != std::string::npos && piece.find(':', colon + 1) == std::string::npos) {
      // Only a single colon introduces a port; text with two or more, such as "::1", is an
      // unbracketed IPv6 address and becomes the host whole. A port that isn't a number reads as
      // 0, the default.
      hop.host = piece.substr(0, colon);
      hop.port = std::atoi(piece.c_str() + colon + 1);
    } else {
      hop.host = piece;
    }
    hops.push_back(hop);
  }
  return hops;
}

}  // namespace prellix
