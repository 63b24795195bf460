#include "services/storage_service.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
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
#include "async/glib_handles.h"
#include "async/unique_fd.h"
#include "models/bookmark.h"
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

// A list file read entry by entry.
struct ListKind {
  const char* file;
  const char* what;            // for errors: "saved connections are not a list"
  void (*check)(const Json&);  // throws for an entry this version cannot read
  const char* one;
  const char* many;
};

const ListKind kConnectionList{StorageService::kConnectionsFile, "saved connections",
                               [](const Json& entry) { (void)ServerConnection::fromJson(entry); },
                               "saved server", "saved servers"};
const ListKind kBookmarkList{StorageService::kBookmarksFile, "bookmarks",
                             [](const Json& entry) { (void)Bookmark::fromJson(entry); }, "bookmark",
                             "bookmarks"};

struct ListEntries {
  Json entries = Json::array();  // the readable ones, as stored
  std::size_t unreadable = 0;
};

// Throws when the text is not a JSON list.
ListEntries parseList(const std::string& text, const ListKind& kind) {
  Json json = parseBounded(text);
  if (!json.is_array()) throw GeneralError(std::string(kind.what) + " are not a list");
  ListEntries list;
  for (auto& entry : json) {
    try {
      kind.check(entry);
      list.entries.push_back(std::move(entry));
    } catch (const std::exception&) {
      ++list.unreadable;
    }
  }
  return list;
}

std::string countOf(std::size_t n, const ListKind& kind) {
  return std::to_string(n) + " " + (n == 1 ? kind.one : kind.many);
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

// Bookmarks are the same folder when server and path agree; the path is
// compared as the bytes it stands for. Nothing for an entry that is no bookmark.
using FolderKey = std::pair<std::string, std::string>;
std::optional<FolderKey> folderKey(const Json& bookmark) {
  try {
    Bookmark read = Bookmark::fromJson(bookmark);
    return FolderKey{std::move(read.serverId), std::move(read.path)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::set<FolderKey> folderKeys(const std::vector<Json>& bookmarks) {
  std::set<FolderKey> keys;
  for (const auto& bookmark : bookmarks)
    if (auto key = folderKey(bookmark)) keys.insert(std::move(*key));
  return keys;
}

// ---- Blocking file work (worker threads only) --------------------------------

std::string pathIn(const std::string& dataHome, const char* name) {
  return ensureDataFolder(dataHome) + "/" + name;
}

// Held while one process reads, changes and writes the folder's files; released
// when closed. Nothing (and no cross-process exclusion) where the folder does
// not take a lock file: loading must still work from a read-only folder.
UniqueFd lockFolder(const std::string& dataHome) {
  UniqueFd fd;
  try {
    fd = UniqueFd(::open(pathIn(dataHome, StorageService::kLockFile).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  } catch (const std::exception&) {
    return fd;
  }
  if (fd.get() < 0) return fd;
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return UniqueFd();
  }
  return fd;
}

struct ListRead {
  Json entries = Json::array();
  std::optional<std::string> notice;  // set when entries were left out
};

// The readable entries of a list file. When some cannot be read, a copy of
// the whole file is kept and the file is written back without them, so that
// they are reported once and the next change cannot be refused for them.
// A file that is not a list at all reads as empty and is kept aside by the
// next save.
ListRead readListFile(const std::string& dataHome, const ListKind& kind) {
  ListRead read;
  const std::string path = pathIn(dataHome, kind.file);
  ListEntries list;
  try {
    const auto text = AtomicFile::read(path, kMaxFileBytes);
    if (!text) return read;
    list = parseList(*text, kind);
  } catch (const std::exception&) {
    return read;
  }
  read.entries = std::move(list.entries);
  if (list.unreadable == 0) return read;
  try {
    AtomicFile::setAside(path);
  } catch (const std::exception&) {
    // Without a copy the file stays as it is: nothing is dropped unkept.
    read.notice = countOf(list.unreadable, kind) + " could not be read";
    return read;
  }
  read.notice = countOf(list.unreadable, kind) + " could not be read; a copy of the file was kept";
  try {
    AtomicFile::write(path, read.entries.dump());
  } catch (const std::exception&) {
  }
  return read;
}

struct ConnectionsRead {
  std::vector<ServerConnection> list;
  std::optional<std::string> notice;
};

ConnectionsRead readConnectionsFile(const std::string& dataHome) {
  ListRead read = readListFile(dataHome, kConnectionList);
  ConnectionsRead result;
  for (const auto& entry : read.entries) result.list.push_back(ServerConnection::fromJson(entry));
  result.notice = std::move(read.notice);
  return result;
}

Json readSettingsFile(const std::string& dataHome) {
  try {
    const auto text = AtomicFile::read(pathIn(dataHome, StorageService::kSettingsFile), kMaxFileBytes);
    return text ? parseSettings(*text) : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

// The file a save is about to replace. Whatever of it could not be read is
// kept aside first: an empty file holds nothing worth keeping.
Json keepUnreadablePart(const std::string& path, const ListKind* kind) {
  std::optional<std::string> text;
  bool damaged = false;
  Json entries = Json::array();
  try {
    text = AtomicFile::read(path, kMaxFileBytes);
  } catch (const std::exception&) {
    damaged = true;
  }
  if (text && !text->empty()) {
    try {
      if (kind) {
        ListEntries list = parseList(*text, *kind);
        entries = std::move(list.entries);
        damaged = list.unreadable > 0;
      } else {
        parseSettings(*text);
      }
    } catch (const std::exception&) {
      damaged = true;
    }
  }
  if (damaged) AtomicFile::setAside(path);
  return entries;
}

// Writes the list with the secrets left out and returns the ids the replaced
// file held. Secrets stay out of the file, with one exception: when secrets can
// only be kept in memory, a secret the old file already held in the clear is
// left there rather than lost at exit.
std::vector<std::string> writeConnectionsFile(const std::string& dataHome,
                                              const std::vector<ServerConnection>& list, bool persistent) {
  const std::string path = pathIn(dataHome, StorageService::kConnectionsFile);
  std::vector<ServerConnection> oldList;
  for (const auto& entry : keepUnreadablePart(path, &kConnectionList))
    oldList.push_back(ServerConnection::fromJson(entry));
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
  AtomicFile::write(path, json.dump());

  std::vector<std::string> oldIds;
  for (const auto& c : oldList) oldIds.push_back(c.id);
  return oldIds;
}

// Throws when the list cannot be written, text that is not UTF-8 included.
void writeBookmarksFile(const std::string& dataHome, const std::vector<Json>& list) {
  const std::string path = pathIn(dataHome, StorageService::kBookmarksFile);
  Json json = Json::array();
  // Anything but an object could never be read back.
  for (const auto& element : list)
    if (element.is_object()) json.push_back(element);
  const std::string content = json.dump();
  keepUnreadablePart(path, &kBookmarkList);
  AtomicFile::write(path, content);
}

void writeSettingsFile(const std::string& dataHome, const Json& settings) {
  const std::string path = pathIn(dataHome, StorageService::kSettingsFile);
  const std::string content = settings.dump();
  keepUnreadablePart(path, nullptr);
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

}  // namespace

// ---- The service ----------------------------------------------------------------

namespace detail {
// What every service of one data folder in this process shares.
struct FolderShared {
  std::shared_ptr<AsyncMutex> lock = AsyncMutex::create();
  std::vector<std::string> notices;  // touched on the UI thread only
};

struct StorageContext {
  std::string dataHome;
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<FolderShared> shared;
};
}  // namespace detail

namespace {

using Context = std::shared_ptr<detail::StorageContext>;

std::shared_ptr<detail::FolderShared> sharedFor(const std::string& dataHome) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<detail::FolderShared>> folders;
  std::lock_guard hold(guard);
  auto& shared = folders[dataHome];
  if (!shared) shared = std::make_shared<detail::FolderShared>();
  return shared;
}

void note(const Context& context, std::optional<std::string> notice) {
  if (notice) context->shared->notices.push_back(std::move(*notice));
}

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
  ConnectionsRead read = co_await std::move(reading);
  note(context, std::move(read.notice));
  stored.list = std::move(read.list);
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
  auto reading = runInBackground([home = context->dataHome] { return readListFile(home, kBookmarkList); });
  ListRead read = co_await std::move(reading);
  note(context, std::move(read.notice));
  co_return std::vector<Json>(std::make_move_iterator(read.entries.begin()),
                              std::make_move_iterator(read.entries.end()));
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

// The folder to ourselves: first among this process's operations, then
// among processes. Released in the opposite order when it goes out of scope.
struct FolderGuard {
  AsyncMutex::Guard inProcess;
  UniqueFd acrossProcesses;
};

Task<FolderGuard> lock(Context context) {
  FolderGuard guard;
  auto locking = context->shared->lock->lock();
  guard.inProcess = co_await std::move(locking);
  // flock waits for the other process: never on the UI thread.
  auto taking = runInBackground([home = context->dataHome] { return lockFolder(home); });
  guard.acrossProcesses = co_await std::move(taking);
  co_return guard;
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
  auto writing = writeBookmarks(context, std::move(list));
  co_await std::move(writing);
}

Task<std::vector<Json>> addBookmarkTask(Context context, Json bookmark) {
  const Bookmark read = Bookmark::fromJson(bookmark);
  const FolderKey key{read.serverId, read.path};
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  auto reading = readBookmarks(context);
  std::vector<Json> list = co_await std::move(reading);
  if (!folderKeys(list).contains(key)) {
    list.push_back(std::move(bookmark));
    auto writing = writeBookmarks(context, list);
    co_await std::move(writing);
  }
  co_return list;
}

Task<std::vector<Json>> removeBookmarkTask(Context context, std::string id) {
  auto locking = lock(context);
  auto guard = co_await std::move(locking);
  auto reading = readBookmarks(context);
  std::vector<Json> list = co_await std::move(reading);
  const auto removed = std::erase_if(list, [&id](const Json& b) {
    const auto found = b.find("id");
    return found != b.end() && *found == id;
  });
  if (removed > 0) {
    auto writing = writeBookmarks(context, list);
    co_await std::move(writing);
  }
  co_return list;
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
  struct Export {
    std::string text;
    std::optional<std::string> connectionsNotice, bookmarksNotice;
  };
  auto building = runInBackground([home = context->dataHome] {
    Export result;
    ConnectionsRead stored = readConnectionsFile(home);
    Json connections = Json::array();
    for (const auto& c : stored.list) {
      Json element = c.toJson();
      element["password"] = nullptr;
      element["passphrase"] = nullptr;
      connections.push_back(std::move(element));
    }
    ListRead bookmarks = readListFile(home, kBookmarkList);
    Json backup = Json::object();
    backup["connections"] = std::move(connections);
    backup["settings"] = readSettingsFile(home);
    backup["bookmarks"] = std::move(bookmarks.entries);
    backup["export_version"] = 2;
    backup["timestamp"] = timestampNow();
    result.text = backup.dump();
    result.connectionsNotice = std::move(stored.notice);
    result.bookmarksNotice = std::move(bookmarks.notice);
    return result;
  });
  Export result = co_await std::move(building);
  note(context, std::move(result.connectionsNotice));
  note(context, std::move(result.bookmarksNotice));
  co_return std::move(result.text);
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
  // The id each imported server ended up with, by its id in the backup (the
  // first server of an id wins, as it would in a list): the backup's
  // bookmarks follow their servers.
  std::map<std::string, std::string> renamed;
  if (auto it = backup.find("connections"); it != backup.end() && !it->is_null()) {
    if (!it->is_array()) invalidBackup("\"connections\" is not a list");
    std::vector<ServerConnection> imported;
    std::size_t unreadable = 0;
    for (const auto& element : *it) {
      try {
        imported.push_back(ServerConnection::fromJson(element));
      } catch (const std::exception&) {
        ++unreadable;
      }
    }
    auto reading = readConnections(context);
    auto stored = co_await std::move(reading);
    for (auto& c : imported) {
      const auto same = std::find_if(stored.list.begin(), stored.list.end(),
                                     [&c](const ServerConnection& s) { return s.isSameServerAs(c); });
      if (same != stored.list.end()) {
        renamed.emplace(c.id, same->id);
        continue;
      }
      // Secrets are found by id: a foreign entry reusing a stored id for
      // another machine would read that server's password and send it there.
      const bool idTaken = std::any_of(stored.list.begin(), stored.list.end(),
                                       [&c](const ServerConnection& s) { return s.id == c.id; });
      if (idTaken) {
        const std::string fresh = newUuid();
        renamed.emplace(c.id, fresh);
        c.id = fresh;
      } else {
        renamed.emplace(c.id, c.id);
      }
      stored.list.push_back(std::move(c));
    }
    auto writing = writeConnections(context, std::move(stored.list), std::move(stored.secrets));
    co_await std::move(writing);
    if (unreadable > 0)
      note(context, countOf(unreadable, kConnectionList) + " of the backup could not be read");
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
    auto reading = readBookmarks(context);
    auto bookmarks = co_await std::move(reading);
    std::set<FolderKey> known = folderKeys(bookmarks);
    std::size_t unreadable = 0;
    for (Json element : *it) {
      if (auto server = element.find("serverId"); server != element.end() && server->is_string()) {
        if (auto to = renamed.find(server->get<std::string>()); to != renamed.end()) *server = to->second;
      }
      auto key = folderKey(element);
      if (!key) {
        ++unreadable;
        continue;
      }
      if (known.insert(std::move(*key)).second) bookmarks.push_back(std::move(element));
    }
    auto writing = writeBookmarks(context, std::move(bookmarks));
    co_await std::move(writing);
    if (unreadable > 0)
      note(context, countOf(unreadable, kBookmarkList) + " of the backup could not be read");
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
  context->shared = sharedFor(context->dataHome);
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
Task<std::string> StorageService::dataFolder() {
  return runInBackground([home = context_->dataHome] { return ensureDataFolder(home); });
}
Task<std::vector<nlohmann::ordered_json>> StorageService::addBookmark(nlohmann::ordered_json bookmark) {
  return addBookmarkTask(context_, std::move(bookmark));
}
Task<std::vector<nlohmann::ordered_json>> StorageService::removeBookmark(std::string id) {
  return removeBookmarkTask(context_, std::move(id));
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

std::optional<std::string> StorageService::takeNotice() {
  auto& notices = context_->shared->notices;
  if (notices.empty()) return std::nullopt;
  std::string text;
  for (const auto& notice : notices) text += (text.empty() ? "" : "\n") + notice;
  notices.clear();
  return text;
}

bool StorageService::secretsPersistent() const {
  return context_->secrets->persistent();
}
bool StorageService::takeSecretsUnavailableNotice() {
  return context_->secrets->takeUnavailableNotice();
}

}  // namespace prellix
