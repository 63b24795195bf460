#include "services/fallback_secret_store.h"

namespace prellix {

FallbackSecretStore::FallbackSecretStore(std::shared_ptr<SecretStore> primary)
    : primary_(std::move(primary)) {}

Task<SecretMap> FallbackSecretStore::loadAll() {
  if (!memoryOnly_) {
    try {
      auto call = primary_->loadAll();
      // Mirrored, so that a later switch to memory starts from what was known.
      memory_ = co_await std::move(call);
      co_return memory_;
    } catch (const std::exception&) {
      switchToMemory();
    }
  }
  co_return memory_;
}

Task<void> FallbackSecretStore::store(SecretKey key, std::string label, std::string secret) {
  if (!memoryOnly_) {
    try {
      auto call = primary_->store(key, label, secret);
      co_await std::move(call);
    } catch (const std::exception&) {
      switchToMemory();
    }
  }
  memory_[key] = std::move(secret);
}

Task<void> FallbackSecretStore::remove(SecretKey key) {
  memory_.erase(key);
  if (memoryOnly_) co_return;
  try {
    auto call = primary_->remove(key);
    co_await std::move(call);
  } catch (const std::exception&) {
    switchToMemory();
  }
}

bool FallbackSecretStore::takeUnavailableNotice() {
  if (!memoryOnly_ || noticeTaken_) return false;
  noticeTaken_ = true;
  return true;
}

void FallbackSecretStore::switchToMemory() {
  // For the rest of the run: retrying would pay the time limit on every call.
  memoryOnly_ = true;
}

}  // namespace prellix
