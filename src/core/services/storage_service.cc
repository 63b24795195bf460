#include "services/storage_service.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "async/errors.h"
#include "async/executor.h"
#include "models/data_folder.h"
#include "services/async_mutex.h"
#include "services/atomic_file.h"
#include "services/secret_store.h"

namespace prellix {

namespace {

using Json = nlohmann::ordered_json;

// Bounds for what a file or a backup may make us hold in memory. The real
// files are a few kilobytes; these only stop garbage from exhausting memory
// or the stack.
constexpr std::size_t kMaxFileBytes = std::size_t(32) << 20;
constexpr int kMaxDepth = 128;
constexpr std::size_t kMaxValues = 1'000'000;

constexpr SecretKind kKinds[] = {SecretKind::password, SecretKind::passphrase};

Json parseBounded(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and would accept
  // whatever precedes one; JSON text never holds a raw NUL.
  if (text.find('\0') != std::string_view::npos) throw GeneralError("JSON text holds a NUL byte");
  std::size_t values = 0;
  Json::parser_callback_t limit = [&values](int depth, Json::parse_event_t event, Json&) {
    if (depth > kMaxDepth) throw GeneralError("JSON is nested too deeply");
    if (event != Json::parse_event_t::key && event != Json::parse_event_t::object_end &&
        event != Json::parse_event_t::array_end && ++values > kMaxValues)
      throw GeneralError("JSON has too many values");
    return true;
  };
  return Json::parse(text.begin(), text.end(), limit);
}

std::vector<ServerConnection> parseConnections(const std::string& text) {
  const Json json = parseBounded(text);
  if (!json.is_array()) throw GeneralError("saved connections are not a list");
  std::vector<ServerConnection> list;
  list.reserve(json.size());
  for (const auto& element : json) list.push_back(ServerConnection::fromJson(element));
  return list;
}

std::vector<Json> parseBookmarks(const std::string& text) {
  Json json = parseBounded(text);
  if (!json.is_array()) throw GeneralError("bookmarks are not a list");
  std::vector<Json> list;
  list.reserve(json.size());
  for (auto& element : json) {
    if (!element.is_object()) throw GeneralError("a bookmark is not an object");
    list.push_back(std::move(element));
  }
  return list;
}

Json parseSettings(const std::string& text) {
  Json json = parseBounded(text);
  if (!json.is_object()) throw GeneralError("settings are not an object");
  return json;
}

std::optional<std::string>& field(ServerConnection& connection, SecretKind kind) {
  return kind == SecretKind::password ? connection.password : connection.passphrase;
}
const std::optional<std::string>& field(const ServerConnection& connection, SecretKind kind) {
  return kind == SecretKind::password ? connection.password : connection.passphrase;
}

// ---- Blocking file work (worker threads only) --------------------------------

struct OldFile {
  std::optional<std::string> text;  // nothing: no file
  bool unreadable = false;
};

OldFile readOld(const std::string& path) {
  OldFile old;
  try {
    old.text = AtomicFile::read(path, kMaxFileBytes);
  } catch (const std::exception&) {
    old.unreadable = true;
  }
  return old;
}

// A file that exists but does not hold its shape is kept aside before it is
// replaced; an empty one holds nothing worth keeping.
void keepIfDamaged(const std::string& path, const OldFile& old, bool parsed) {
  if (parsed || (!old.unreadable && (!old.text || old.text->empty()))) return;
  AtomicFile::setAside(path);
}

std::string pathIn(const std::string& dataHome, const char* name) {
  return ensureDataFolder(dataHome) + "/" + name;
}

std::vector<ServerConnection> readConnectionsFile(const std::string& dataHome) {
  try {
    const auto text = AtomicFile::read(pathIn(dataHome, StorageService::kConnectionsFile), kMaxFileBytes);
    return text ? parseConnections(*text) : std::vector<ServerConnection>{};
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<Json> readBookmarksFile(const std::string& dataHome) {
  try {
    const auto text = AtomicFile::read(pathIn(dataHome, StorageService::kBookmarksFile), kMaxFileBytes);
    return text ? parseBookmarks(*text) : std::vector<Json>{};
  } catch (const std::exception&) {
    return {};
  }
}

Json readSettingsFile(const std::string& dataHome) {
  try {
    const auto text = AtomicFile::read(pathIn(dataHome, StorageService::kSettingsFile), kMaxFileBytes);
    return text ? parseSettings(*text) : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

// Writes the list with the secrets left out and returns the ids the replaced
// file held. Secrets stay out of the file, with one exception: when secrets can
// only be kept in memory, a secret the old file already held in the clear is
// left there rather than lost at exit.
std::vector<std::string> writeConnectionsFile(const std::string& dataHome,
                                              const std::vector<ServerConnection>& list, bool persistent) {
  const std::string path = pathIn(dataHome, StorageService::kConnectionsFile);
  const OldFile old = readOld(path);
  std::vector<ServerConnection> oldList;
  bool parsed = false;
  if (old.text && !old.unreadable) {
    try {
      oldList = parseConnections(*old.text);
      parsed = true;
    } catch (const std::exception&) {
    }
  }
  std::map<std::string, const ServerConnection*> oldById;
  for (const auto& c : oldList) oldById.emplace(c.id, &c);

  Json json = Json::array();
  for (const auto& c : list) {
    Json element = c.toJson();
    for (SecretKind kind : kKinds) {
      const char* key = secretKindName(kind);
      element[key] = nullptr;
      const auto& secret = field(c, kind);
      const auto it = oldById.find(c.id);
      if (!persistent && secret && it != oldById.end() && field(*it->second, kind) == secret)
        element[key] = *secret;
    }
    json.push_back(std::move(element));
  }
  const std::string content = json.dump();
  keepIfDamaged(path, old, parsed);
  AtomicFile::write(path, content);

  std::vector<std::string> oldIds;
  for (const auto& c : oldList) oldIds.push_back(c.id);
  return oldIds;
}

void writeBookmarksFile(const std::string& dataHome, const std::vector<Json>& list) {
  const std::string path = pathIn(dataHome, StorageService::kBookmarksFile);
  Json json = Json::array();
  // Anything but an object could never be read back, and would cost the whole list.
  for (const auto& element : list)
    if (element.is_object()) json.push_back(element);
  const std::string content = json.dump();
  const OldFile old = readOld(path);
  bool parsed = false;
  if (old.text && !old.unreadable) {
    try {
      parseBookmarks(*old.text);
      parsed = true;
    } catch (const std::exception&) {
    }
  }
  keepIfDamaged(path, old, parsed);
  AtomicFile::write(path, content);
}

void writeSettingsFile(const std::string& dataHome, const Json& settings) {
  const std::string path = pathIn(dataHome, StorageService::kSettingsFile);
  const std::string content = settings.dump();
  const OldFile old = readOld(path);
  bool parsed = false;
  if (old.text && !old.unreadable) {
    try {
      parseSettings(*old.text);
      parsed = true;
    } catch (const std::exception&) {
    }
  }
  keepIfDamaged(path, old, parsed);
  AtomicFile::write(path, content);
}

std::string timestampNow() {
  GDateTime* now = g_date_time_new_now_local();
  const int micro = g_date_time_get_microsecond(now);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", g_date_time_get_year(now),
                g_date_time_get_month(now), g_date_time_get_day_of_month(now), g_date_time_get_hour(now),
                g_date_time_get_minute(now), g_date_time_get_second(now), micro / 1000);
  g_date_time_unref(now);
  std::string result = text;
  if (micro % 1000 != 0) {
    std::snprintf(text, sizeof text, "%03d", micro % 1000);
    result += text;
  }
  return result;
}

std::string secretLabel(const ServerConnection& connection, SecretKind kind) {
  return std::string("SFTP Prellix ") + secretKindName(kind) + " for " + connection.username + "@" +
         connection.host;
}

std::shared_ptr<AsyncMutex> lockFor(const std::string& dataHome) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<AsyncMutex>> locks;
  std::lock_guard hold(guard);
  auto& lock = locks[dataHome];
  if (!lock) lock = AsyncMutex::create();
  return lock;
}

}  // namespace

// ---- The service ----------------------------------------------------------------

namespace detail {
struct StorageContext {
  std::string dataHome;
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<AsyncMutex> lock;
};
}  // namespace detail

namespace {

using Context = std::shared_ptr<detail::StorageContext>;

// Every operation below runs with the folder's lock held by its caller.

Task<SecretMap> loadSecrets(Context context) {
  try {
    auto loading = context->secrets->loadAll();
    co_return co_await std::move(loading);
  } catch (const std::exception&) {
    co_return SecretMap{};
  }
}

struct StoredConnections {
  std::vector<ServerConnection> list;
  std::optional<SecretMap> secrets;  // what the store held, when it was asked
};

// A null secret in the file is looked up in the secret store; a non-null one
// is accepted as it is and moves to the store at the next save.
Task<StoredConnections> readConnections(Context context) {
  StoredConnections stored;
  auto reading = runInBackground([home = context->dataHome] { return readConnectionsFile(home); });
  stored.list = co_await std::move(reading);
  const bool lacksSecret = std::any_of(stored.list.begin(), stored.list.end(), [](const ServerConnection& c) {
    return !c.password || !c.passphrase;
  });
  if (!lacksSecret) co_return stored;
  auto loading = loadSecrets(context);
  stored.secrets = co_await std::move(loading);
  for (auto& c : stored.list) {
    for (SecretKind kind : kKinds) {
      auto& secret = field(c, kind);
      if (secret) continue;
      const auto it = stored.secrets->find(SecretKey{c.id, kind});
      if (it != stored.secrets->end()) secret = it->second;
    }
  }
  co_return stored;
}

// Secrets go to the store before the file stops holding them, and items are
// removed only after the file no longer names them, so a crash at any point
// loses no secret. Throws when the file cannot be written.
Task<void> writeConnections(Context context, std::vector<ServerConnection> list,
                            std::optional<SecretMap> known) {
  SecretMap existing;
  if (known) {
    existing = std::move(*known);
  } else {
    auto loading = loadSecrets(context);
    existing = co_await std::move(loading);
  }
  for (const auto& c : list) {
    for (SecretKind kind : kKinds) {
      const auto& secret = field(c, kind);
      if (!secret) continue;
      const SecretKey key{c.id, kind};
      const auto it = existing.find(key);
      if (it != existing.end() && it->second == *secret) continue;
      auto storing = context->secrets->store(key, secretLabel(c, kind), *secret);
      co_await std::move(storing);
      existing[key] = *secret;
    }
  }

  const bool persistent = context->secrets->persistent();
  auto writing = runInBackground(
      [home = context->dataHome, list, persistent] { return writeConnectionsFile(home, list, persistent); });
  const std::vector<std::string> oldIds = co_await std::move(writing);

  // Only items of connections this folder knew: other folders may share the keyring.
  std::set<std::string> owned(oldIds.begin(), oldIds.end());
  for (const auto& c : list) owned.insert(c.id);
  for (const auto& [key, value] : existing) {
    if (!owned.count(key.connectionId)) continue;
    const bool stillHeld = std::any_of(list.begin(), list.end(), [&key = key](const ServerConnection& c) {
      return c.id == key.connectionId && field(c, key.kind).has_value();
    });
    if (stillHeld) continue;
    auto removing = context->secrets->remove(key);
    co_await std::move(removing);
  }
}

Task<std::vector<Json>> readBookmarks(Context context) {
  auto reading = runInBackground([home = context->dataHome] { return readBookmarksFile(home); });
  co_return co_await std::move(reading);
}

Task<void> writeBookmarks(Context context, std::vector<Json> list) {
  auto writing =
      runInBackground([home = context->dataHome, list = std::move(list)] { writeBookmarksFile(home, list); });
  co_await std::move(writing);
}

Task<Json> readSettings(Context context) {
  auto reading = runInBackground([home = context->dataHome] { return readSettingsFile(home); });
  co_return co_await std::move(reading);
}

Task<void> writeSettings(Context context, Json settings) {
  auto writing = runInBackground(
      [home = context->dataHome, settings = std::move(settings)] { writeSettingsFile(home, settings); });
  co_await std::move(writing);
}

Task<AsyncMutex::Guard> lock(const Context& context) {
  return context->lock->lock();
}

// ---- The public operations, as free coroutines so they may outlive the service.

Task<std::vector<ServerConnection>> loadConnectionsTask(Context context) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto reading = readConnections(context);
    auto stored = co_await std::move(reading);
    co_return std::move(stored.list);
  } catch (const std::exception&) {
    co_return std::vector<ServerConnection>{};
  }
}

Task<void> saveConnectionsTask(Context context, std::vector<ServerConnection> list) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto writing = writeConnections(context, std::move(list), std::nullopt);
    co_await std::move(writing);
  } catch (const std::exception&) {
  }
}

Task<void> saveConnectionTask(Context context, ServerConnection connection) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto reading = readConnections(context);
    auto stored = co_await std::move(reading);
    auto same =
        std::find_if(stored.list.begin(), stored.list.end(),
                     [&connection](const ServerConnection& c) { return c.isSameServerAs(connection); });
    if (same != stored.list.end()) {
      *same = std::move(connection);
    } else {
      stored.list.push_back(std::move(connection));
    }
    auto writing = writeConnections(context, std::move(stored.list), std::move(stored.secrets));
    co_await std::move(writing);
  } catch (const std::exception&) {
  }
}

Task<void> removeConnectionTask(Context context, std::string id) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto reading = readConnections(context);
    auto stored = co_await std::move(reading);
    std::erase_if(stored.list, [&id](const ServerConnection& c) { return c.id == id; });
    auto writing = writeConnections(context, std::move(stored.list), std::move(stored.secrets));
    co_await std::move(writing);
  } catch (const std::exception&) {
  }
}

Task<std::vector<Json>> loadBookmarksTask(Context context) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto reading = readBookmarks(context);
    co_return co_await std::move(reading);
  } catch (const std::exception&) {
    co_return std::vector<Json>{};
  }
}

Task<void> saveBookmarksTask(Context context, std::vector<Json> list) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto writing = writeBookmarks(context, std::move(list));
    co_await std::move(writing);
  } catch (const std::exception&) {
  }
}

Task<Json> loadSettingsTask(Context context) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto reading = readSettings(context);
    co_return co_await std::move(reading);
  } catch (const std::exception&) {
    co_return Json::object();
  }
}

Task<void> saveSettingsTask(Context context, Json settings) {
  if (!settings.is_object()) co_return;
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto writing = writeSettings(context, std::move(settings));
    co_await std::move(writing);
  } catch (const std::exception&) {
  }
}

Task<void> updateSettingTask(Context context, std::string key, Json value) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  try {
    auto reading = readSettings(context);
    Json settings = co_await std::move(reading);
    settings[key] = std::move(value);
    auto writing = writeSettings(context, std::move(settings));
    co_await std::move(writing);
  } catch (const std::exception&) {
  }
}

Task<std::string> exportDataTask(Context context) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  auto building = runInBackground([home = context->dataHome] {
    Json connections = Json::array();
    for (const auto& c : readConnectionsFile(home)) {
      Json element = c.toJson();
      element["password"] = nullptr;
      element["passphrase"] = nullptr;
      connections.push_back(std::move(element));
    }
    Json bookmarks = Json::array();
    for (auto& b : readBookmarksFile(home)) bookmarks.push_back(std::move(b));
    Json backup = Json::object();
    backup["connections"] = std::move(connections);
    backup["settings"] = readSettingsFile(home);
    backup["bookmarks"] = std::move(bookmarks);
    backup["export_version"] = 2;
    backup["timestamp"] = timestampNow();
    return backup.dump();
  });
  co_return co_await std::move(building);
}

[[noreturn]] void invalidBackup(const std::string& why) {
  throw GeneralError("Invalid backup: " + why);
}

Task<void> importDataTask(Context context, std::string text) {
  if (text.size() > kMaxFileBytes) invalidBackup("the text is too large");
  Json backup;
  try {
    backup = parseBounded(text);
  } catch (const std::exception& error) {
    invalidBackup(std::string("not JSON (") + error.what() + ")");
  }
  if (!backup.is_object()) invalidBackup("the top level is not an object");

  auto locking = lock(context);
  auto guard = co_await std::move(locking);

  // Each section is checked just before it is merged: sections merged before
  // a failing one stay saved, the failing one and those after it change nothing.
  if (auto it = backup.find("connections"); it != backup.end() && !it->is_null()) {
    if (!it->is_array()) invalidBackup("\"connections\" is not a list");
    std::vector<ServerConnection> imported;
    for (const auto& element : *it) imported.push_back(ServerConnection::fromJson(element));
    auto reading = readConnections(context);
    auto stored = co_await std::move(reading);
    for (auto& c : imported) {
      const bool known = std::any_of(stored.list.begin(), stored.list.end(),
                                     [&c](const ServerConnection& s) { return s.isSameServerAs(c); });
      if (!known) stored.list.push_back(std::move(c));
    }
    auto writing = writeConnections(context, std::move(stored.list), std::move(stored.secrets));
    co_await std::move(writing);
  }

  if (auto it = backup.find("settings"); it != backup.end() && !it->is_null()) {
    if (!it->is_object()) invalidBackup("\"settings\" is not an object");
    auto reading = readSettings(context);
    Json settings = co_await std::move(reading);
    for (const auto& [key, value] : it->items()) settings[key] = value;
    auto writing = writeSettings(context, std::move(settings));
    co_await std::move(writing);
  }

  if (auto it = backup.find("bookmarks"); it != backup.end() && !it->is_null()) {
    if (!it->is_array()) invalidBackup("\"bookmarks\" is not a list");
    for (const auto& element : *it)
      if (!element.is_object()) invalidBackup("a bookmark is not an object");
    auto reading = readBookmarks(context);
    auto bookmarks = co_await std::move(reading);
    const auto valueOf = [](const Json& object, const char* key) {
      const auto found = object.find(key);
      return found == object.end() ? Json(nullptr) : *found;
    };
    for (const auto& element : *it) {
      const bool known = std::any_of(bookmarks.begin(), bookmarks.end(), [&](const Json& b) {
        return valueOf(b, "serverId") == valueOf(element, "serverId") &&
               valueOf(b, "path") == valueOf(element, "path");
      });
      if (!known) bookmarks.push_back(element);
    }
    auto writing = writeBookmarks(context, std::move(bookmarks));
    co_await std::move(writing);
  }
}

}  // namespace

StorageService::StorageService() : StorageService(defaultSecretStore()) {}

StorageService::StorageService(std::shared_ptr<SecretStore> secrets)
    : StorageService(std::move(secrets), dataHomeFromEnvironment()) {}

StorageService::StorageService(std::shared_ptr<SecretStore> secrets, std::string dataHome) {
  auto context = std::make_shared<detail::StorageContext>();
  context->dataHome = std::move(dataHome);
  context->secrets = std::move(secrets);
  context->lock = lockFor(context->dataHome);
  context_ = std::move(context);
}

StorageService::~StorageService() = default;

std::string StorageService::resolveDataFolder() {
  return prellix::resolveDataFolder();
}

Task<std::vector<ServerConnection>> StorageService::loadConnections() {
  return loadConnectionsTask(context_);
}
Task<void> StorageService::saveConnections(std::vector<ServerConnection> connections) {
  return saveConnectionsTask(context_, std::move(connections));
}
Task<void> StorageService::saveConnection(ServerConnection connection) {
  return saveConnectionTask(context_, std::move(connection));
}
Task<void> StorageService::removeConnection(std::string id) {
  return removeConnectionTask(context_, std::move(id));
}
Task<std::vector<nlohmann::ordered_json>> StorageService::loadBookmarks() {
  return loadBookmarksTask(context_);
}
Task<void> StorageService::saveBookmarks(std::vector<nlohmann::ordered_json> bookmarks) {
  return saveBookmarksTask(context_, std::move(bookmarks));
}
Task<nlohmann::ordered_json> StorageService::loadSettings() {
  return loadSettingsTask(context_);
}
Task<void> StorageService::saveSettings(nlohmann::ordered_json settings) {
  return saveSettingsTask(context_, std::move(settings));
}
Task<void> StorageService::updateSetting(std::string key, nlohmann::ordered_json value) {
  return updateSettingTask(context_, std::move(key), std::move(value));
}
Task<std::string> StorageService::exportData() {
  return exportDataTask(context_);
}
Task<void> StorageService::importData(std::string text) {
  return importDataTask(context_, std::move(text));
}

bool StorageService::secretsPersistent() const {
  return context_->secrets->persistent();
}
bool StorageService::takeSecretsUnavailableNotice() {
  return context_->secrets->takeUnavailableNotice();
}

}  // namespace prellix
