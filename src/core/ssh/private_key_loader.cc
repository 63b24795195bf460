/*
 * Splits key text into its BEGIN/END blocks, rejects unfinished or unaccepted ones by label, and
 * has libssh import the rest. parse runs in two passes: the first checks the form of all blocks,
 * the second decrypts and decodes, so a bad later block is reported before the passphrase matters.
 * Whether a block is encrypted is worked out here from its bytes, because the answer picks the
 * error message. A failure in one block throws, so the caller gets keys for all blocks or none.
 */
#include "ssh/private_key_loader.h"

#include <glib.h>

#include <cstring>

#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// text stays empty when the block is unfinished or its label spans lines; parse takes that as the
// mark of a block without an end.
struct PemBlock {
  std::string label;
  std::string text;  // the whole block, markers included
  std::string body;  // between the markers
};

std::vector<PemBlock> findBlocks(const std::string& text) {
  static const std::string begin = "-----BEGIN ";
  static const std::string dashes = "-----";
  std::vector<PemBlock> blocks;
  std::size_t at = 0;
  while ((at = text.find(begin, at)) != std::string::npos) {
    const std::size_t labelStart = at + begin.size();
    const std::size_t labelEnd = text.find(dashes, labelStart);
    if (labelEnd == std::string::npos) break;
    const std::string label = text.substr(labelStart, labelEnd - labelStart);
    // The end marker has to repeat the label: a block opened as "RSA PRIVATE KEY" is not closed by
    // "-----END PRIVATE KEY-----".
    const std::string endMarker = "-----END " + label + dashes;
    const std::size_t end = text.find(endMarker, labelEnd);
    if (end == std::string::npos || label.find('\n') != std::string::npos) {
      blocks.push_back({label, {}, {}});
      break;
    }
    const std::size_t bodyStart = labelEnd + dashes.size();
    blocks.push_back({label, text.substr(at, end + endMarker.size() - at) + "\n",
                      text.substr(bodyStart, end - bodyStart)});
    at = end + endMarker.size();
  }
  return blocks;
}

std::string withoutWhitespace(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!g_ascii_isspace(c)) out.push_back(c);
  return out;
}

// The OpenSSH container names its cipher right after the magic; "none" means
// the key is stored in the clear.
bool opensshKeyIsEncrypted(const std::string& body) {
  const std::string base64 = withoutWhitespace(body);
  gsize length = 0;
  guchar* raw = g_base64_decode(base64.c_str(), &length);
  static const char magic[] = "openssh-key-v1";
  bool encrypted = false;
  // sizeof counts the closing NUL, which the format stores too: 14 characters plus 1 make 15, and
  // 4 more bytes must follow for the name length, so fewer than 19 decoded bytes cannot be judged
  // and count as unencrypted.
  if (length >= sizeof magic + 4 && std::memcmp(raw, magic, sizeof magic) == 0) {
    const guchar* p = raw + sizeof magic;
    const std::uint32_t nameLength = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                     (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    // A name running past the decoded bytes is not read. For "none" the length is 4, so at least
    // 23 bytes must be there. A container cut short counts as unencrypted and is left for libssh's
    // import to judge.
    if (sizeof magic + 4 + nameLength <= length) {
      encrypted = std::string(reinterpret_cast<const char*>(p + 4), nameLength) != "none";
    }
  }
  g_free(raw);
  return encrypted;
}

bool isEncrypted(const PemBlock& block) {
  if (block.label == "OPENSSH PRIVATE KEY") return opensshKeyIsEncrypted(block.body);
  // A PEM RSA key announces its encryption in a header line inside the body, ahead of the base64
  // data.
  return block.body.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

const char* const supportedForms = "use an OpenSSH key (ed25519, ECDSA or RSA) or a PEM RSA key";

void checkForm(const PemBlock& block) {
  if (block.label == "OPENSSH PRIVATE KEY" || block.label == "RSA PRIVATE KEY") return;
  if (block.label == "PRIVATE KEY" || block.label == "ENCRYPTED PRIVATE KEY") {
    throw SshError::general(SshErrorKind::authentication,
                            "PKCS#8 private keys (\"BEGIN " + block.label +
                                "\") are not supported: " + supportedForms +
                                " (ssh-keygen -p -f <key file> converts it to the OpenSSH format)");
  }
  throw SshError::general(SshErrorKind::authentication, "Unsupported private key format (\"BEGIN " +
                                                            block.label + "\"): " + supportedForms);
}

// Checked after the import, because the label of an OpenSSH block does not tell which type of key
// it holds.
bool isSupportedType(ssh_keytypes_e type) {
  switch (type) {
    case SSH_KEYTYPE_ED25519:
    case SSH_KEYTYPE_RSA:
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<SshKeyPtr> PrivateKeyLoader::parse(const std::string& text,
                                               const std::optional<std::string>& passphrase) {
  const std::vector<PemBlock> blocks = findBlocks(text);
  if (blocks.empty())
    throw SshError(SshErrorKind::authentication,
                   "Could not read the private key: no private key block found");
  for (const PemBlock& block : blocks) {
    if (block.text.empty())
      throw SshError(SshErrorKind::authentication,
                     "Could not read the private key: the \"BEGIN " + block.label + "\" block has no end");
    checkForm(block);
  }
  // An empty passphrase counts as none, so an encrypted key then gets the message asking for one.
  const bool hasPassphrase = passphrase && !passphrase->empty();
  std::vector<SshKeyPtr> keys;
  for (const PemBlock& block : blocks) {
    const bool encrypted = isEncrypted(block);
    if (encrypted && !hasPassphrase)
      throw SshError(SshErrorKind::authentication, "The private key is encrypted: a passphrase is needed");
    ssh_key raw = nullptr;
    const int rc = ssh_pki_import_privkey_base64(
        block.text.c_str(), hasPassphrase ? passphrase->c_str() : nullptr, nullptr, nullptr, &raw);
    // Owned from here on, so the throws below free the key.
    SshKeyPtr key(raw);
    if (rc != SSH_OK || !key) {
      throw SshError(SshErrorKind::authentication,
                     encrypted ? "Could not decrypt the private key: wrong passphrase"
                               : "Could not read the private key: the key data is damaged");
    }
    if (!isSupportedType(ssh_key_type(key.get()))) {
      throw SshError::general(SshErrorKind::authentication,
                              std::string("Unsupported private key type ") +
                                  ssh_key_type_to_char(ssh_key_type(key.get())) + ": " + supportedForms);
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace prellix
