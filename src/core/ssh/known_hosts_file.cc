/*
 * Looks up, records and fingerprints server keys in known-hosts text. Both lookupInText and record
 * turn the host and port into one entry name, split each line with parseLine and test its host
 * field with hostFieldMatches, so they agree on which lines belong to a host. A lookup scans the
 * text and reduces the matching lines to one verdict, while record copies the lines it keeps and
 * appends the new one. No file content is held between calls; each call reads the file again.
 */
#include "ssh/known_hosts_file.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

#include "async/glib_handles.h"
#include "ssh/host_pattern.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  std::string word;
  while (in >> word) result.push_back(word);
  return result;
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// hashedNameMatches relies on this for the empty piece before the first bar.
std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

std::string decodeBase64(const std::string& text) {
  gsize length = 0;
  GFreePtr<guchar> bytes(g_base64_decode(text.c_str(), &length));
  // The length is passed along because decoded bytes may contain zeros.
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

// "|1|salt|hash": HMAC-SHA1 of the entry name keyed with the salt.
bool hashedNameMatches(const std::string& field, const std::string& entryName) {
  const auto parts = splitAt(field, '|');
  // "|1|salt|hash" splits into four parts: an empty one, "1", the salt and the hash.
  if (parts.size() != 4 || !parts[0].empty() || parts[1] != "1") return false;
  const std::string salt = decodeBase64(parts[2]);
  if (salt.empty()) return false;
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(salt.data()), salt.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(entryName.data()), gssize(entryName.size()));
  guint8 digest[20];
  // Goes in as the buffer's size and comes back as the number of bytes written.
  gsize length = sizeof digest;
  g_hmac_get_digest(hmac, digest, &length);
  g_hmac_unref(hmac);
  GFreePtr<gchar> encoded(g_base64_encode(digest, length));
  // The computed digest is encoded and compared as text, so the stored hash is never decoded.
  return parts[3] == encoded.get();
}

bool hostFieldMatches(const std::string& field, const std::string& entryName) {
  if (field.rfind("|1|", 0) == 0) return hashedNameMatches(field, entryName);
  bool matched = false;
  for (const std::string& piece : splitAt(field, ',')) {
    const bool negated = !piece.empty() && piece[0] == '!';
    const std::string pattern = lowered(negated ? piece.substr(1) : piece);
    if (pattern.empty() || !hostPatternMatches(pattern, entryName)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

struct KnownHostLine {
  std::string marker;
  std::string hosts;
  std::string keyType;
  std::string keyBase64;
};

bool parseLine(const std::string& raw, KnownHostLine& line) {
  const auto fields = words(raw);
  if (fields.empty() || fields[0][0] == '#') return false;
  std::size_t next = 0;
  // A marker shifts the other fields by one, so a marked line needs at least four words and a
  // plain one three. Words after the key are ignored.
  if (fields[0][0] == '@') line.marker = fields[next++];
  if (fields.size() < next + 3) return false;
  line.hosts = fields[next];
  line.keyType = fields[next + 1];
  line.keyBase64 = fields[next + 2];
  return true;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The host is lowered before it is compared or hashed: "Example.org" on port 2222 becomes
// "[example.org]:2222".
std::string KnownHostsFile::hostEntryName(const std::string& host, int port) {
  const std::string name = lowered(host);
  return port == 22 ? name : "[" + name + "]:" + std::to_string(port);
}

// The verdicts rank revoked, match, changed, certAuthority, absent. A match is only noted during
// the scan, because a later line may still revoke the same key.
KnownHostLookup KnownHostsFile::lookupInText(const std::string& text, const std::string& host, int port,
                                             const std::string& keyType, const std::string& keyBase64) {
  const std::string entryName = hostEntryName(host, port);
  KnownHostLookup result;
  bool matched = false;
  bool certAuthority = false;
  std::istringstream lines(text);
  std::string raw;
  while (std::getline(lines, raw)) {
    KnownHostLine line;
    if (!parseLine(raw, line) || !hostFieldMatches(line.hosts, entryName)) continue;
    const bool sameKey = line.keyType == keyType && line.keyBase64 == keyBase64;
    if (line.marker == "@revoked") {
      // A revoked key stays refused whatever other lines say.
      if (sameKey) return {KnownHostVerdict::revoked, {}};
    } else if (line.marker == "@cert-authority") {
      certAuthority = true;
    } else if (line.marker.empty()) {
      if (sameKey) {
        matched = true;
      } else {
        // A key of another type counts as a different key too.
        result.recordedKeys.push_back(line.keyType + " " + line.keyBase64);
      }
    }
  }
  if (matched) return {KnownHostVerdict::match, {}};
  if (!result.recordedKeys.empty()) {
    result.verdict = KnownHostVerdict::changed;
  } else if (certAuthority) {
    result.verdict = KnownHostVerdict::certAuthority;
  }
  return result;
}

KnownHostLookup KnownHostsFile::lookup(const std::string& host, int port, const std::string& keyType,
                                       const std::string& keyBase64) const {
  if (path_.empty()) return {};
  return lookupInText(readWhole(path_), host, port, keyType, keyBase64);
}

void KnownHostsFile::record(const std::string& host, int port, const std::string& keyType,
                            const std::string& keyBase64) const {
  const std::string entryName = hostEntryName(host, port);
  std::istringstream lines(readWhole(path_));
  std::string kept;
  std::string raw;
  while (std::getline(lines, raw)) {
    KnownHostLine line;
    // Lines with a marker are kept, as are comments and lines that do not parse, so recording a
    // key does not lift a revocation.
    const bool replaced =
        parseLine(raw, line) && line.marker.empty() && hostFieldMatches(line.hosts, entryName);
    if (!replaced) kept += raw + "\n";
  }
  kept += entryName + " " + keyType + " " + keyBase64 + "\n";

  GFreePtr<gchar> folder(g_path_get_dirname(path_.c_str()));
  // The result is not checked here: if the folder is still missing, the write below fails and
  // throws.
  g_mkdir_with_parents(folder.get(), 0700);
  GError* error = nullptr;
  if (!g_file_set_contents_full(path_.c_str(), kept.data(), gssize(kept.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    // Copied first, because g_clear_error frees the message.
    const std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw SshError::general(SshErrorKind::hostKey,
                            "Could not record the host key in " + path_ + ": " + message);
  }
}

// A 32-byte digest encodes to 44 base64 characters, the last a "=", so 43 remain after the prefix.
std::string sha256Fingerprint(const std::string& keyBase64) {
  const std::string blob = decodeBase64(keyBase64);
  if (blob.empty()) return {};
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(blob.data()), gssize(blob.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  std::string encoded = GFreePtr<gchar>(g_base64_encode(digest, length)).get();
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "SHA256:" + encoded;
}

}  // namespace prellix
