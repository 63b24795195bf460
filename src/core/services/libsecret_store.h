#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/shared_result.h"
#include "services/secret_store.h"

typedef struct _SecretService SecretService;

namespace prellix {

// The freedesktop Secret Service through libsecret's asynchronous calls. Every
// call has a cancellable and a time limit (an unlock prompt or a hung service
// must not hold the program up); any failure is SecretStoreUnavailable.
//
// Items carry the schema named after the application id with the attributes
// "connection-id" and "kind", and go to the default collection.
class LibsecretStore : public SecretStore {
 public:
  struct Options {
    // The service's bus name, for tests; empty for the desktop's own service.
    // Setting it briefly changes the process environment while the service opens.
    std::string busName;
    int timeoutMs = 15000;
  };

  LibsecretStore();
  explicit LibsecretStore(Options options);
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  Task<SecretMap> loadAll() override;
  Task<void> store(SecretKey key, std::string label, std::string secret) override;
  Task<void> remove(SecretKey key) override;

 private:
  using ServicePtr = std::shared_ptr<SecretService>;
  Task<ServicePtr> service();
  static Task<void> open(Options options, SharedResult<ServicePtr> result);

  Options options_;
  std::optional<SharedResult<ServicePtr>> opening_;
};

}  // namespace prellix
