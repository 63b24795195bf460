#pragma once

#include <string>

#include "services/secret_store.h"

namespace prellix::test {

// Secrets kept in memory, for programs that run without a desktop session
// or are not about the keyring.
class MemorySecretStore : public SecretStore {
 public:
  Task<SecretMap> loadAll() override { co_return secrets_; }
  Task<void> store(SecretKey key, std::string, std::string secret) override {
    secrets_[key] = std::move(secret);
    co_return;
  }
  Task<void> remove(SecretKey key) override {
    secrets_.erase(key);
    co_return;
  }

 private:
  SecretMap secrets_;
};

}  // namespace prellix::test
