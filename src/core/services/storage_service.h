#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "async/task.h"
#include "models/server_connection.h"

namespace prellix {

class SecretStore;
namespace detail {
struct StorageContext;
}

// What the window tells the user, once, when secrets cannot be stored.
inline constexpr const char* kSecretsUnavailableMessage =
    "Secrets cannot be saved on this desktop: passwords are kept only until SFTP Prellix closes";

// Keeps saved servers, bookmarks and settings as JSON files in the application's
// data folder, secrets in the secret store, and turns everything into one
// backup text and back.
//
// Holds no data of its own: every operation reads or writes the files afresh,
// so any number of instances may exist. All operations run their file work off
// the UI thread and resume on it. Operations on one data folder run one after
// another in call order, across all instances, so interleaved read-modify-write
// calls never lose an update. A returned task may outlive the service.
//
// Loaders never fail (missing or damaged files read as empty); savers report
// nothing. Saves are atomic (temporary file, flush, rename); a damaged file is
// kept aside as "<name>.corrupt-<time>" before a save replaces it.
class StorageService {
 public:
  static constexpr const char* kConnectionsFile = "saved_connections.json";
  static constexpr const char* kBookmarksFile = "bookmarks.json";
  static constexpr const char* kSettingsFile = "app_settings.json";

  // The data folder of the user's data home and the process-wide secret store.
  StorageService();
  explicit StorageService(std::shared_ptr<SecretStore> secrets);
  // The data folder below dataHome (as $XDG_DATA_HOME would give it), without
  // reading the environment.
  StorageService(std::shared_ptr<SecretStore> secrets, std::string dataHome);
  ~StorageService();
  StorageService(const StorageService&) = default;
  StorageService& operator=(const StorageService&) = default;

  // The folder the files live in (created with its parents on first use).
  // Reads the environment and checks folders: blocking, call off the UI thread.
  static std::string resolveDataFolder();

  // Connections in file order, secrets filled in from the secret store.
  Task<std::vector<ServerConnection>> loadConnections();
  Task<void> saveConnections(std::vector<ServerConnection> connections);
  // Replaces the first stored connection with the same host, port and username
  // in place, or appends.
  Task<void> saveConnection(ServerConnection connection);
  Task<void> removeConnection(std::string id);

  Task<std::vector<nlohmann::ordered_json>> loadBookmarks();
  Task<void> saveBookmarks(std::vector<nlohmann::ordered_json> bookmarks);

  Task<nlohmann::ordered_json> loadSettings();
  Task<void> saveSettings(nlohmann::ordered_json settings);
  // Sets one key and keeps every other as stored, in one step: prefer it over
  // loadSettings + saveSettings, which another writer may interleave with.
  Task<void> updateSetting(std::string key, nlohmann::ordered_json value);

  // The backup text: connections (without secrets), settings, bookmarks.
  Task<std::string> exportData();
  // Merges a backup in. Fails with an error for text that is not JSON, a top
  // level that is not an object, a present section of the wrong shape, or a
  // section that could not be written; sections saved before stay saved.
  Task<void> importData(std::string text);

  // False once secrets are kept in memory only for the rest of this run.
  bool secretsPersistent() const;
  // True exactly once per run after secrets stopped being persistent.
  bool takeSecretsUnavailableNotice();

 private:
  std::shared_ptr<detail::StorageContext> context_;
};

}  // namespace prellix
