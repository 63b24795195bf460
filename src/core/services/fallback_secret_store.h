#pragma once

#include <memory>

#include "services/secret_store.h"

namespace prellix {

// Uses a persistent store while it answers. The first time it does not, it
// keeps secrets in memory for the rest of this run (never in a file) and
// raises a one-time notice, so the window can say that secrets will not be
// remembered.
class FallbackSecretStore : public SecretStore {
 public:
  explicit FallbackSecretStore(std::shared_ptr<SecretStore> primary);

  Task<SecretMap> loadAll() override;
  Task<void> store(SecretKey key, std::string label, std::string secret) override;
  Task<void> remove(SecretKey key) override;

  bool persistent() const override { return !memoryOnly_; }
  bool takeUnavailableNotice() override;

 private:
  void switchToMemory();

  std::shared_ptr<SecretStore> primary_;
  bool memoryOnly_ = false;
  bool noticeTaken_ = false;
  SecretMap memory_;
};

}  // namespace prellix
