#include "services/secret_store.h"

#include "services/fallback_secret_store.h"
#include "services/libsecret_store.h"

namespace prellix {

const char* secretKindName(SecretKind kind) {
  return kind == SecretKind::password ? "password" : "passphrase";
}

std::shared_ptr<SecretStore> defaultSecretStore() {
  // One per process: the in-memory fallback and its notice belong to the run,
  // not to one StorageService.
  static const auto store = std::make_shared<FallbackSecretStore>(std::make_shared<LibsecretStore>());
  return store;
}

}  // namespace prellix
