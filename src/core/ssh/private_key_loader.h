#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ssh/libssh_handles.h"

namespace prellix {

// Turns the text of a key file into key pairs for public-key login. Accepts the
// OpenSSH private-key format (ed25519, ECDSA, RSA) and PEM-encoded PKCS#1 RSA
// keys, one or more blocks per text, decrypted with the passphrase when one is
// given. Refuses every other form, PKCS#8 in particular, which libssh would
// otherwise take.
class PrivateKeyLoader {
 public:
  static std::vector<SshKeyPtr> parse(const std::string& text, const std::optional<std::string>& passphrase);
};

}  // namespace prellix
