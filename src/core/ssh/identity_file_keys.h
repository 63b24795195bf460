#pragma once

#include <libssh/libssh.h>

#include <functional>
#include <string>
#include <vector>

#include "ssh/libssh_handles.h"

namespace prellix {

struct LoginRequest;
class LoginDriver;
class PromptBridge;

// Public-key sign-in with the record's key and then every IdentityFile of the
// configuration in order, as OpenSSH offers them. A file whose ".pub" the
// server refuses is not opened (nobody is asked for its passphrase); an
// encrypted key the saved passphrase does not open is asked about, hidden,
// and skipped when nobody answers. Each key is offered plain and then with
// its certificate (the configuration's CertificateFile entries, or the
// key's own "-cert.pub"), which libssh sends in the key's place.
class IdentityFileKeys {
 public:
  IdentityFileKeys(const LoginRequest& request, ssh_session session, LoginDriver& driver,
                   PromptBridge& prompts, const std::vector<SshKeyPtr>& recordKeys);

  // SSH_AUTH_SUCCESS, SSH_AUTH_PARTIAL, SSH_AUTH_DENIED or SSH_AUTH_ERROR.
  int run();

 private:
  int offer(ssh_key key, const std::string& keyPath);
  int offerFile(const std::string& path);
  SshKeyPtr readKey(const std::string& path);
  bool alreadyOffered(ssh_key key) const;
  std::vector<std::string> certificatesFor(const std::string& keyPath) const;

  const LoginRequest& request_;
  ssh_session session_;
  LoginDriver& driver_;
  PromptBridge& prompts_;
  const std::vector<SshKeyPtr>& recordKeys_;
  std::vector<SshKeyPtr> offered_;
};

}  // namespace prellix
