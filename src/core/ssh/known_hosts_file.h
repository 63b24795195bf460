#pragma once

#include <string>
#include <vector>

namespace prellix {

// What a known-hosts file says about one server's key.
enum class KnownHostVerdict {
  absent,         // no line names the host
  match,          // a line names the host with this very key
  changed,        // lines name the host, but with other keys
  revoked,        // the key is marked @revoked (for this host or for all)
  certAuthority,  // only @cert-authority lines name the host; we cannot check certificates
};

struct KnownHostLookup {
  KnownHostVerdict verdict = KnownHostVerdict::absent;
  // For changed: the keys on record for the host, as "type base64".
  std::vector<std::string> recordedKeys;
};

// Reads a file in OpenSSH's known-hosts format: plain and hashed ("|1|salt|hash")
// host names, comma-separated patterns with "*", "?" and "!" negation, hosts on
// other ports written "[host]:port", and the @revoked and @cert-authority
// markers. Reading only; a missing or unreadable file names no host.
class KnownHostsFile {
 public:
  explicit KnownHostsFile(std::string path) : path_(std::move(path)) {}

  // keyType is the key's algorithm name ("ssh-ed25519"), keyBase64 its public
  // blob as a known-hosts line writes it.
  KnownHostLookup lookup(const std::string& host, int port, const std::string& keyType,
                         const std::string& keyBase64) const;
  static KnownHostLookup lookupInText(const std::string& text, const std::string& host, int port,
                                      const std::string& keyType, const std::string& keyBase64);

  // The name a line is keyed by: "host" on port 22, "[host]:port" otherwise.
  static std::string hostEntryName(const std::string& host, int port);

  // Rewrites the file with the host's plain lines replaced by one line for
  // this key (atomically, mode 0600). Throws SshError (hostKey) when it cannot.
  void record(const std::string& host, int port, const std::string& keyType,
              const std::string& keyBase64) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// OpenSSH's fingerprint of a public key blob given in base64: "SHA256:" and the
// unpadded base64 of its SHA-256 digest. Empty for text that is not base64.
std::string sha256Fingerprint(const std::string& keyBase64);

}  // namespace prellix
