/*
 * Tries public keys against the server one after another until an answer other than
 * SSH_AUTH_DENIED comes back. run goes through the record's loaded keys, then the configured
 * files; offerFile filters and loads a file, and offer signs in with its key, plain first and then
 * with a certificate. SSH_AUTH_DENIED doubles as "go on to the next", so skipped files return it
 * too. offered_ keeps the keys from files that were tried, so the same key under another path is
 * not sent again.
 */
#include "ssh/identity_file_keys.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "ssh/login_driver.h"
#include "ssh/private_key_loader.h"
#include "ssh/prompt_bridge.h"
#include "ssh/ssh_connector.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// All but the session handle are held by reference, so the arguments must outlive this object;
// recordKeys is not copied.
IdentityFileKeys::IdentityFileKeys(const LoginRequest& request, ssh_session session, LoginDriver& driver,
                                   PromptBridge& prompts, const std::vector<SshKeyPtr>& recordKeys)
    : request_(request), session_(session), driver_(driver), prompts_(prompts), recordKeys_(recordKeys) {}

std::vector<std::string> IdentityFileKeys::certificatesFor(const std::string& keyPath) const {
  std::vector<std::string> certificates = request_.certificateFiles;
  if (!keyPath.empty()) certificates.push_back(keyPath + "-cert.pub");
  return certificates;
}

int IdentityFileKeys::offer(ssh_key key, const std::string& keyPath) {
  int rc = driver_.repeat([&] { return ssh_userauth_publickey(session_, nullptr, key); }, SSH_AUTH_AGAIN);
  if (rc != SSH_AUTH_DENIED) return rc;
  for (const std::string& path : certificatesFor(keyPath)) {
    if (!exists(path)) continue;
    ssh_key raw = nullptr;
    if (ssh_pki_import_cert_file(path.c_str(), &raw) != SSH_OK) continue;
    SshKeyPtr certificate(raw);
    // Refused when the certificate is for another key; a key takes one.
    if (ssh_pki_copy_cert_to_privkey(certificate.get(), key) != SSH_OK) continue;
    // The first certificate that fits is the last one tried; the server's answer to it stands.
    return driver_.repeat([&] { return ssh_userauth_publickey(session_, nullptr, key); }, SSH_AUTH_AGAIN);
  }
  return SSH_AUTH_DENIED;
}

// Compares public halves only, so a key read from a .pub file can be found among private ones;
// ssh_key_cmp gives 0 for equal keys.
bool IdentityFileKeys::alreadyOffered(ssh_key key) const {
  for (const SshKeyPtr& other : recordKeys_)
    if (ssh_key_cmp(other.get(), key, SSH_KEY_CMP_PUBLIC) == 0) return true;
  for (const SshKeyPtr& other : offered_)
    if (ssh_key_cmp(other.get(), key, SSH_KEY_CMP_PUBLIC) == 0) return true;
  return false;
}

SshKeyPtr IdentityFileKeys::readKey(const std::string& path) {
  const std::string text = readText(path);
  try {
    auto keys = PrivateKeyLoader::parse(text, request_.passphrase);
    if (!keys.empty()) return std::move(keys.front());
    return nullptr;
  } catch (const SshError& error) {
    // Only a key that wants another passphrase is worth asking about.
    const std::string what = error.what();
    // Told apart by the start of the message, so these two prefixes must stay in step with the
    // texts PrivateKeyLoader throws.
    if (what.rfind("The private key is encrypted", 0) != 0 && what.rfind("Could not decrypt", 0) != 0)
      return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!prompts_.canAsk()) return nullptr;
  PromptRound round;
  round.host = request_.host;
  round.port = request_.port;
  round.username = request_.username;
  round.prompts = {{"Passphrase for key " + path + ": ", false}};
  const auto answers = prompts_.answerPrompts(round);
  if (!answers || answers->empty() || answers->front().empty()) return nullptr;
  // One more try: a wrong answer ends in nullptr, and the file is skipped without asking again.
  try {
    auto keys = PrivateKeyLoader::parse(text, answers->front());
    if (!keys.empty()) return std::move(keys.front());
  } catch (const std::exception&) {
  }
  return nullptr;
}

int IdentityFileKeys::offerFile(const std::string& path) {
  if (!exists(path) || path == request_.keyPath) return SSH_AUTH_DENIED;
  // Ask the server about the public half first, as OpenSSH does, so that a
  // key it would refuse costs no passphrase. With a certificate about, the
  // key itself is needed anyway.
  bool hasCertificate = false;
  for (const std::string& certificate : certificatesFor(path))
    hasCertificate = hasCertificate || exists(certificate);
  ssh_key rawPublic = nullptr;
  if (!hasCertificate && ssh_pki_import_pubkey_file((path + ".pub").c_str(), &rawPublic) == SSH_OK) {
    SshKeyPtr publicKey(rawPublic);
    if (alreadyOffered(publicKey.get())) return SSH_AUTH_DENIED;
    const int rc = driver_.repeat(
        [&] { return ssh_userauth_try_publickey(session_, nullptr, publicKey.get()); }, SSH_AUTH_AGAIN);
    // SSH_AUTH_SUCCESS here means that the server would accept the key, not that the user is
    // signed in; the signature follows in offer.
    if (rc != SSH_AUTH_SUCCESS) return rc == SSH_AUTH_ERROR ? rc : SSH_AUTH_DENIED;
  }
  SshKeyPtr key = readKey(path);
  // Checked here as well, since the test above is passed over when there is a certificate or no
  // readable .pub file.
  if (!key || alreadyOffered(key.get())) return SSH_AUTH_DENIED;
  const int rc = offer(key.get(), path);
  // Moved only after the offer, which uses the raw pointer; kept even when the key was denied.
  offered_.push_back(std::move(key));
  return rc;
}

int IdentityFileKeys::run() {
  for (const SshKeyPtr& key : recordKeys_) {
    const int rc = offer(key.get(), request_.keyPath);
    if (rc != SSH_AUTH_DENIED) return rc;
  }
  for (const std::string& path : request_.identityFiles) {
    const int rc = offerFile(path);
    if (rc != SSH_AUTH_DENIED) return rc;
  }
  return SSH_AUTH_DENIED;
}

}  // namespace prellix
