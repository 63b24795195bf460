// A known-hosts file of any content: looked up for a host and key taken from
// the input, and recorded into and looked up again, which must then match
// (or stay revoked, when the file revokes that very key).
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_folder.h"
#include "ssh/known_hosts_file.h"
#include "ssh/ssh_error.h"

namespace {

using namespace prellix;

void check(bool holds) {
  if (!holds) std::abort();
}

// A word of the input's bytes mapped onto alphabet, so that it stays one
// field of a line.
std::string wordFrom(const std::uint8_t*& at, const std::uint8_t* end, std::size_t most,
                     const char* alphabet) {
  const std::size_t letters = std::char_traits<char>::length(alphabet);
  std::string word;
  while (at < end && word.size() < most && *at != 0) word += alphabet[*at++ % letters];
  if (at < end) ++at;
  return word.empty() ? std::string(1, alphabet[0]) : word;
}

const std::string& scratchFile() {
  static const std::string path = scratchFolder("known-hosts") + "/known_hosts";
  return path;
}

// Whether a @revoked line of text names this host with this key, as the
// lookup reads lines.
bool revokes(const std::string& text, const std::string& host, int port, const std::string& type,
             const std::string& key) {
  return KnownHostsFile::lookupInText(text, host, port, type, key).verdict == KnownHostVerdict::revoked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first fields name the host, port and key; the rest is the file.
  const std::uint8_t* at = data;
  const std::uint8_t* end = data + size;
  const std::string host = wordFrom(at, end, 40, "abcdefghijklmnopqrstuvwxyzABCDEF0123456789.-:");
  const int port = at < end ? (*at++ % 3 == 0 ? 22 : 1 + (size % 65535)) : 22;
  const std::string type = wordFrom(at, end, 24, "ssh-ed25519rsacdaept0123456789@.");
  const std::string key =
      wordFrom(at, end, 80, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
  const std::string text(reinterpret_cast<const char*>(at), std::size_t(end - at));

  const KnownHostLookup found = KnownHostsFile::lookupInText(text, host, port, type, key);
  check(found.verdict == KnownHostVerdict::changed || found.recordedKeys.empty());
  sha256Fingerprint(text);
  sha256Fingerprint(key);

  // A line for the host added at the end decides, unless the key is revoked.
  const std::string withLine =
      text + "\n" + KnownHostsFile::hostEntryName(host, port) + " " + type + " " + key + "\n";
  const KnownHostVerdict added = KnownHostsFile::lookupInText(withLine, host, port, type, key).verdict;
  check(added ==
        (revokes(text, host, port, type, key) ? KnownHostVerdict::revoked : KnownHostVerdict::match));

  // Recording replaces the host's plain lines with one line for the key.
  { std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc) << text; }
  const KnownHostsFile file(scratchFile());
  try {
    file.record(host, port, type, key);
  } catch (const SshError&) {
    std::abort();
  }
  const KnownHostLookup recorded = file.lookup(host, port, type, key);
  check(recorded.verdict ==
        (revokes(text, host, port, type, key) ? KnownHostVerdict::revoked : KnownHostVerdict::match));
  check(recorded.recordedKeys.empty());
  const KnownHostLookup other = file.lookup(host, port, type, key + "A");
  check(other.verdict != KnownHostVerdict::match && other.verdict != KnownHostVerdict::absent);
  return 0;
}
