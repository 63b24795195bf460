#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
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
// so any number of instances, in any number of processes, may exist. All
// operations run their file work off the UI thread and resume on it.
// Operations on one data folder run one after another: in call order within
// the process, and under an advisory lock (flock on kLockFile) across
// processes. Each change re-reads the file it changes, changes its one record
// and writes the file back, so changes made at once by two windows both
// survive. A returned task may outlive the service.
//
// Loaders never fail: a missing file or one that is not a list reads as empty.
// A list file is read entry by entry: entries that cannot be read are left
// out, a copy of the whole file is kept as "<name>.corrupt-<time>", the file
// is written back with the readable entries, and takeNotice() says so once.
// A file damaged as a whole is kept aside the same way before a save replaces
// it. Saves are atomic (temporary file, flush, rename). Bookmark and import
// writes report a failure; the other savers ignore it.
class StorageService {
 public:
  static constexpr const char* kConnectionsFile = "saved_connections.json";
  static constexpr const char* kBookmarksFile = "bookmarks.json";
  static constexpr const char* kSettingsFile = "app_settings.json";
  // Beside the data files: held (flock) by the process changing them.
  static constexpr const char* kLockFile = ".storage.lock";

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
  // This service's data folder, created when missing.
  Task<std::string> dataFolder();

  // Connections in file order, secrets filled in from the secret store.
  Task<std::vector<ServerConnection>> loadConnections();
  Task<void> saveConnections(std::vector<ServerConnection> connections);
  // Replaces the first stored connection with the same host, port and username
  // in place, or appends.
  Task<void> saveConnection(ServerConnection connection);
  Task<void> removeConnection(std::string id);

  // The stored bookmarks that are valid bookmarks (Bookmark::fromJson), as stored.
  Task<std::vector<nlohmann::ordered_json>> loadBookmarks();
  // Replaces the whole list. Fails when the file cannot be written.
  Task<void> saveBookmarks(std::vector<nlohmann::ordered_json> bookmarks);
  // Appends the bookmark unless one of the same server and path is stored;
  // removes every bookmark with that id. Each completes with the stored list
  // after the change, and fails when the file cannot be written.
  Task<std::vector<nlohmann::ordered_json>> addBookmark(nlohmann::ordered_json bookmark);
  Task<std::vector<nlohmann::ordered_json>> removeBookmark(std::string id);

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
  // Entries of a section that cannot be read are left out (takeNotice() says
  // how many). The backup is foreign: a server whose id is already stored
  // for another host, port or user gets a new id, so that it can never read
  // the stored server's secrets, and the backup's bookmarks follow it.
  Task<void> importData(std::string text);

  // What the user should be told, once, about entries of this data folder or
  // of a backup that could not be read; nothing when there is nothing new.
  // Shared by every service of the folder in this process.
  std::optional<std::string> takeNotice();

  // False once secrets are kept in memory only for the rest of this run.
  bool secretsPersistent() const;
  // True exactly once per run after secrets stopped being persistent.
  bool takeSecretsUnavailableNotice();

 private:
  std::shared_ptr<detail::StorageContext> context_;
};

}  // namespace prellix
