/*
 * Signs in with agent keys by first asking the server about each public key and signing only with
 * the first one it accepts. run() fetches the agent's keys, has offerOrder() sort them, and offers
 * them from agentKeysToSkip on. That index and the count in AgentKeysRefused refer to the same
 * order, which is how a sign-in can go on over a new connection. An accepted key goes to
 * signWith(), which lets libssh sign through an AgentKeyProxy.
 */
#include "ssh/agent_sign_in.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "ssh/agent_key_proxy.h"
#include "ssh/libssh_handles.h"
#include "ssh/login_driver.h"
#include "ssh/ssh_connector.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// The public blob of an IdentityFile, from the ".pub" file beside it.
std::string publicBlobOf(const std::string& identityFile) {
  // Only the first two words count, the key type and the base64 blob. A missing or shorter file
  // gives an empty blob, which offerOrder() matches with no key.
  std::ifstream in(identityFile + ".pub");
  std::string type;
  std::string base64;
  if (!(in >> type >> base64)) return {};
  gsize length = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &length);
  std::string blob(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return blob;
}

// A blob starts with its key type's name as an SSH string.
SshKeyPtr importBlob(const std::string& blob) {
  if (blob.size() < 4) return nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  // The length is four bytes, high byte first: 00 00 00 0b gives 11, so an "ssh-ed25519" name is
  // the 11 characters from offset 4.
  const std::size_t nameLength =
      std::size_t(bytes[0]) << 24 | std::size_t(bytes[1]) << 16 | std::size_t(bytes[2]) << 8 | bytes[3];
  // Compared by subtraction, which cannot wrap after the size check above, so a huge length is
  // turned down before substr.
  if (nameLength > blob.size() - 4) return nullptr;
  const std::string typeName = blob.substr(4, nameLength);
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(blob.data()), blob.size());
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_pubkey_base64(base64, ssh_key_type_from_name(typeName.c_str()), &key);
  g_free(base64);
  return rc == SSH_OK ? SshKeyPtr(key) : nullptr;
}

}  // namespace

AgentSignIn::AgentSignIn(const LoginRequest& request, ssh_session session, LoginDriver& driver)
    : request_(request), session_(session), driver_(driver) {}

// With agent keys A, B, C and files for C and A, the order is C, A, B, or just C, A with
// identitiesOnly.
std::vector<AgentIdentity> AgentSignIn::offerOrder(std::vector<AgentIdentity> keys,
                                                   const std::vector<std::string>& identityFiles,
                                                   bool identitiesOnly) {
  std::vector<AgentIdentity> ordered;
  for (const std::string& file : identityFiles) {
    const std::string blob = publicBlobOf(file);
    for (auto it = keys.begin(); !blob.empty() && it != keys.end(); ++it) {
      if (it->blob != blob) continue;
      ordered.push_back(std::move(*it));
      // Taking the key out keeps it from being offered twice, by a repeated file or by the
      // remainder appended below. The erase invalidates the iterator, so the loop has to end here.
      keys.erase(it);
      break;
    }
  }
  if (!identitiesOnly) ordered.insert(ordered.end(), keys.begin(), keys.end());
  return ordered;
}

int AgentSignIn::signWith(SshAgentConnection& agent, const AgentIdentity& key) {
  // Must live until the call below has finished, since its thread answers libssh's agent requests
  // during it.
  AgentKeyProxy proxy(agent, key);
  if (ssh_set_agent_socket(session_, proxy.libraryEnd()) != SSH_OK) {
    throw SshError::general(SshErrorKind::authentication, "Could not hand the SSH agent to the connection");
  }
  return driver_.repeat([&] { return ssh_userauth_agent(session_, nullptr); }, SSH_AUTH_AGAIN);
}

int AgentSignIn::run() {
  SshAgentConnection agent(request_.agentSocket);
  const auto keys = offerOrder(agent.identities(), request_.identityFiles, request_.identitiesOnly);
  if (keys.empty()) {
    throw SshError::general(SshErrorKind::authentication,
                            request_.identitiesOnly ? "None of the IdentityFile keys is in the SSH agent"
                                                    : "The SSH agent holds no keys");
  }
  // The agent may hold fewer keys than on the connection before; the loop then has nothing to
  // offer and the final error follows.
  std::size_t offered = std::min(request_.agentKeysToSkip, keys.size());
  for (std::size_t i = offered; i < keys.size(); ++i) {
    const AgentIdentity& key = keys[i];
    SshKeyPtr publicKey = importBlob(key.blob);
    // Counted before the import is checked, so that a key libssh cannot read is passed over on the
    // next connection too.
    ++offered;
    if (!publicKey) continue;
    const int rc = driver_.repeat(
        [&] { return ssh_userauth_try_publickey(session_, nullptr, publicKey.get()); }, SSH_AUTH_AGAIN);
    if (rc == SSH_AUTH_DENIED) continue;
    if (rc == SSH_AUTH_ERROR) {
      // This key was not answered: the next connection starts with it.
      --offered;
      const std::string reason = ssh_get_error(session_);
      // Reconnecting needs progress, or it could go on forever. With 6 keys, none skipped and the
      // error on the sixth, offered is 5 and the next run starts at keys[5]. If that fails at
      // once, 5 is not above the 5 skipped and the login ends.
      if (offered > request_.agentKeysToSkip && offered < keys.size())
        throw AgentKeysRefused(offered, reason);
      throw SshError::general(SshErrorKind::authentication,
                              "The server closed the connection after refusing " + std::to_string(offered) +
                                  " of the agent's keys (" + reason +
                                  "). Name the right key with IdentityFile in ~/.ssh/config");
    }
    // The first accepted key decides the result: if its signature is refused, no later key is
    // tried.
    return signWith(agent, key);
  }
  // Every key was refused, over one connection or several.
  throw SshError::general(SshErrorKind::authentication,
                          "The server refused every one of the agent's " + std::to_string(keys.size()) +
                              " keys. Name the right key with IdentityFile in ~/.ssh/config");
}

}  // namespace prellix
