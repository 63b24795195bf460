#pragma once

#include <compare>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "async/task.h"

namespace prellix {

// Which secret of a saved server an item holds.
enum class SecretKind { password, passphrase };

// "password" or "passphrase": the item attribute and the label word.
const char* secretKindName(SecretKind kind);

// One item per connection and kind.
struct SecretKey {
  std::string connectionId;
  SecretKind kind = SecretKind::password;
  auto operator<=>(const SecretKey&) const = default;
};

using SecretMap = std::map<SecretKey, std::string>;

// The secret store did not answer (no service on the bus, a time limit passed,
// a refused prompt, a D-Bus error). Carries the library's text.
class SecretStoreUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the passwords and passphrases of saved servers live instead of files.
// Calls are made and resumed on the UI thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Every secret of ours the store holds.
  virtual Task<SecretMap> loadAll() = 0;
  // Writes or replaces the item of key.
  virtual Task<void> store(SecretKey key, std::string label, std::string secret) = 0;
  // Removes the item of key; removing a missing item is not an error.
  virtual Task<void> remove(SecretKey key) = 0;

  // False once secrets can only be kept in memory for the rest of this run.
  virtual bool persistent() const { return true; }
  // True exactly once, after persistence was lost, so the window tells the user once.
  virtual bool takeUnavailableNotice() { return false; }
};

// The process-wide store every StorageService uses unless given another: the
// desktop's Secret Service, falling back to memory for the run when it does
// not answer.
std::shared_ptr<SecretStore> defaultSecretStore();

}  // namespace prellix
