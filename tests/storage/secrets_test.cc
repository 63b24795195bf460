/*
 * These tests check where the secrets of a connection end up. Each one saves, loads, imports or
 * removes connections through a StorageService, then looks at the result from outside: in the
 * keyring through a separate LibsecretStore, and in the plain files of a temporary data home. The
 * first group needs a working Secret Service on the session bus. The second builds a
 * FallbackSecretStore over a bus name with no owner, or with an owner that stays silent, and
 * expects secrets to live in memory. The data folder is new for each test but the keyring is
 * shared, so items are told apart by random ids.
 */
#include <gio/gio.h>

#include "services/fallback_secret_store.h"
#include "services/libsecret_store.h"
#include "storage/storage_fixture.h"

namespace prellix::test {
namespace {

// Reads the keyring directly, past every cache of ours.
SecretMap keyring() {
  LibsecretStore store;
  return runTask(store.loadAll());
}

// Gives nullopt for a missing item, so a test can tell "removed" from "stored as an empty text".
// The key is the pair of id and kind: the password and the passphrase of one connection are two
// separate items.
std::optional<std::string> inKeyring(const std::string& id, SecretKind kind) {
  const auto all = keyring();
  const auto it = all.find(SecretKey{id, kind});
  // The explicit optional is needed because nullopt and a plain string have no common type for the
  // conditional operator.
  return it == all.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Fails when any file under the data home holds text.
void expectNoFileContains(const std::string& folder, const std::string& text) {
  // A missing or empty folder gives no names and passes, so call this after something has been
  // saved.
  for (const auto& name : listFolder(folder)) {
    const auto content = readText(folder + "/" + name);
    // ASSERT leaves this helper only, not the test that called it: an unreadable file ends the
    // search, is reported by name, and the test goes on.
    ASSERT_TRUE(content) << name;
    EXPECT_EQ(content->find(text), std::string::npos) << name << " holds a secret";
  }
}

class SecretsTest : public DataHomeTest {};

TEST_F(SecretsTest, RoundTripThroughTheKeyring) {
  const std::string id = newId();
  // Random texts make the search through the files conclusive: a hit can't be a chance match or a
  // leftover of another test.
  const std::string password = "pw-" + newId();
  const std::string passphrase = "phrase-" + newId();
  {
    // The service is gone before the keyring is read, so the items found below don't depend on it
    // being alive.
    StorageService storage;
    ServerConnection c(id, "keyring.example", 22, "alice", std::nullopt, SshAuthMethod::password, password,
                       "/k", passphrase);
    runTask(storage.saveConnection(c));
    // Still true after a save means that the store did not fall back to memory on the way.
    EXPECT_TRUE(storage.secretsPersistent());
  }
  EXPECT_EQ(inKeyring(id, SecretKind::password), password);
  EXPECT_EQ(inKeyring(id, SecretKind::passphrase), passphrase);
  expectNoFileContains(folder(), password);
  expectNoFileContains(folder(), passphrase);

  // A new service (as after a restart) finds them by the connection's id.
  StorageService later;
  // The files were just shown to hold neither text, so both values must come from the keyring.
  const auto loaded = runTask(later.loadConnections());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].password, password);
  EXPECT_EQ(loaded[0].passphrase, passphrase);

  // Backups never carry them either.
  EXPECT_EQ(runTask(later.exportData()).find(password), std::string::npos);

  // Dropping one secret removes only that item; removing the connection removes the rest.
  ServerConnection changed = loaded[0];
  // The id, host, port and user stay the same, so this save replaces the entry. An unset optional
  // means "no such secret", and the old item has to go; the untouched password must stay.
  changed.passphrase.reset();
  runTask(later.saveConnection(changed));
  EXPECT_EQ(inKeyring(id, SecretKind::passphrase), std::nullopt);
  EXPECT_EQ(inKeyring(id, SecretKind::password), password);
  runTask(later.removeConnection(id));
  EXPECT_EQ(inKeyring(id, SecretKind::password), std::nullopt);
  EXPECT_TRUE(runTask(later.loadConnections()).empty());
}

TEST_F(SecretsTest, ReplacingAConnectionRemovesTheSecretsOfTheOldOne) {
  StorageService storage;
  const std::string oldId = newId();
  // The underscore keeps the variable from hiding the newId() function.
  const std::string newId_ = newId();
  runTask(storage.saveConnection(
      ServerConnection(oldId, "h", 22, "u", std::nullopt, SshAuthMethod::password, "old")));
  // Same host, port and user under another id: the save replaces the stored entry, after which no
  // connection carries oldId. Its keyring item could no longer be reached through any connection,
  // so it has to be removed in the same save.
  runTask(storage.saveConnection(
      ServerConnection(newId_, "h", 22, "u", std::nullopt, SshAuthMethod::password, "new")));
  EXPECT_EQ(inKeyring(oldId, SecretKind::password), std::nullopt);
  EXPECT_EQ(inKeyring(newId_, SecretKind::password), "new");
  // A changed secret replaces the item.
  runTask(storage.saveConnection(
      ServerConnection(newId_, "h", 22, "u", std::nullopt, SshAuthMethod::password, "newer")));
  // The id and kind are the same as before, so there is still one item under this key, now with
  // the later text.
  EXPECT_EQ(inKeyring(newId_, SecretKind::password), "newer");
  EXPECT_EQ(runTask(storage.loadConnections()).at(0).password, "newer");
}

TEST_F(SecretsTest, ASecretFoundInTheFileIsAcceptedAndMovedToTheKeyring) {
  const std::string id = newId();
  const std::string password = "legacy-" + newId();
  // The file is written by hand with the password in clear, and without displayName or the key
  // fields, which the loader must accept as absent.
  plant("saved_connections.json", R"([{"id":")" + id +
                                      R"(","host":"h","port":22,"username":"u","authMethod":0,"password":")" +
                                      password + R"("}])");
  StorageService storage;
  const auto loaded = runTask(storage.loadConnections());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].password, password);
  EXPECT_EQ(inKeyring(id, SecretKind::password), std::nullopt) << "loading alone moves nothing";

  // The saved server is a different one. Saving rewrites the whole list, though, and the planted
  // entry is part of it, so its password moves to the keyring with this write.
  runTask(storage.saveConnection(server(newId(), "other", "u")));
  EXPECT_EQ(inKeyring(id, SecretKind::password), password);
  expectNoFileContains(folder(), password);
  // Index 0 is still the planted entry, as the new server was appended. Its password no longer
  // stands in the file, so this load has to fetch it from the keyring.
  EXPECT_EQ(runTask(storage.loadConnections()).at(0).password, password);
}

TEST_F(SecretsTest, ImportedSecretsGoToTheKeyring) {
  const std::string id = newId();
  const std::string password = "imported-" + newId();
  StorageService storage;
  // No stored server has this id yet, so the import keeps it and the password is filed under it.
  // When the id is already taken, as in the next test, the imported server gets another.
  runTask(storage.importData(R"({"connections":[{"id":")" + id +
                             R"(","host":"imp","port":22,"username":"u","authMethod":0,"password":")" +
                             password + R"("}]})"));
  EXPECT_EQ(inKeyring(id, SecretKind::password), password);
  expectNoFileContains(folder(), password);
  EXPECT_EQ(runTask(storage.loadConnections()).at(0).password, password);
}

// A backup is foreign input: an entry that reuses a stored server's id for
// another machine must never be able to read that server's secrets.
TEST_F(SecretsTest, ACraftedBackupCannotBorrowAStoredSecret) {
  const std::string id = newId();
  const std::string password = "mine-" + newId();
  StorageService storage;
  runTask(storage.saveConnection(
      ServerConnection(id, "home.example", 22, "alice", std::nullopt, SshAuthMethod::password, password)));
  // This bookmark is stored first, so it keeps index 0 and the imported one lands at index 1.
  runTask(storage.saveBookmarks({Json{{"id", "b0"}, {"serverId", id}, {"path", "/mine"}, {"host", "home"}}}));

  // Builds one backup entry that always carries the stored server's id. A null secret becomes a
  // JSON null, any other is put in quotes as it is, so it must not contain quotes or backslashes.
  const auto entry = [&id](const std::string& host, int port, const std::string& user, const char* secret) {
    return R"({"id":")" + id + R"(","host":")" + host + R"(","port":)" + std::to_string(port) +
           R"(,"username":")" + user + R"(","authMethod":0,"password":)" +
           (secret ? "\"" + std::string(secret) + "\"" : std::string("null")) + "}";
  };
  // Four entries with one id: the first differs from the stored server in host, the second in
  // port, the third in user, the fourth in nothing. One stored server plus three additions makes
  // the four expected below.
  runTask(storage.importData(
      R"({"connections":[)" + entry("evil.example", 22, "alice", nullptr) + "," +
      entry("home.example", 2222, "alice", "own") + "," + entry("home.example", 22, "mallory", nullptr) +
      "," + entry("home.example", 22, "alice", nullptr) + R"(],"bookmarks":[{"id":"b1","serverId":")" + id +
      R"(","path":"/loot","host":"evil"}]})"));

  const auto loaded = runTask(storage.loadConnections());
  ASSERT_EQ(loaded.size(), 4u) << "the same host and user is skipped, the others are added";
  EXPECT_EQ(loaded[0].id, id);
  EXPECT_EQ(loaded[0].password, password);
  // Starting the set with the stored id makes the insert fail for an imported server that kept it,
  // not just for two imported servers that share one.
  std::set<std::string> seen{id};
  for (std::size_t i = 1; i < loaded.size(); ++i) {
    SCOPED_TRACE(loaded[i].host + ":" + std::to_string(loaded[i].port) + " " + loaded[i].username);
    EXPECT_TRUE(seen.insert(loaded[i].id).second) << "every imported server gets an id of its own";
    // An unset password differs from any text, so this holds both for entries without a secret and
    // for the one that brought its own.
    EXPECT_NE(loaded[i].password, password);
  }
  EXPECT_EQ(loaded[1].host, "evil.example");
  EXPECT_EQ(loaded[1].password, std::nullopt);
  EXPECT_EQ(loaded[2].port, 2222);
  EXPECT_EQ(loaded[2].password, "own") << "the secret the file carries is kept";
  EXPECT_EQ(loaded[3].username, "mallory");
  EXPECT_EQ(loaded[3].password, std::nullopt);
  // The entry with "own" arrived under this id. Its secret must be filed under the new id and
  // leave the stored server's item as it was.
  EXPECT_EQ(inKeyring(id, SecretKind::password), password);

  // The backup's bookmark follows the server it named (the first of that id
  // in the backup), not the stored one.
  const auto bookmarks = runTask(storage.loadBookmarks());
  ASSERT_EQ(bookmarks.size(), 2u);
  EXPECT_EQ(bookmarks[1].at("path"), "/loot");
  // The backup used one id for several servers, so the link is ambiguous: the first of them,
  // evil.example at index 1, is the one that counts. Keeping the old id would attach the bookmark
  // to home.example.
  EXPECT_EQ(bookmarks[1].at("serverId"), loaded[1].id);
}

// Another data folder on the same keyring keeps its secrets: a save only
// removes items of connections its own file named.
TEST_F(SecretsTest, SavesLeaveOtherFoldersSecretsAlone) {
  const std::string foreign = newId();
  {
    LibsecretStore store;
    // The item goes straight into the keyring, so no file in this test's folder ever names its id.
    runTask(store.store(SecretKey{foreign, SecretKind::password}, "foreign", "kept"));
  }
  StorageService storage;
  runTask(storage.saveConnections(
      {ServerConnection(newId(), "h", 22, "u", std::nullopt, SshAuthMethod::password, "x")}));
  // Saving an empty list is the hardest case: a cleanup that dropped each item without a matching
  // connection would take the foreign one too.
  runTask(storage.saveConnections({}));
  EXPECT_EQ(inKeyring(foreign, SecretKind::password), "kept");
  LibsecretStore store;
  // The keyring outlives the data folder, so an item stored by hand has to be removed by hand.
  runTask(store.remove(SecretKey{foreign, SecretKind::password}));
  EXPECT_EQ(inKeyring(foreign, SecretKind::password), std::nullopt);
}

// ---- No Secret Service ----------------------------------------------------------

// A bus name nobody owns stands for a desktop without a Secret Service.
std::shared_ptr<FallbackSecretStore> storeWithoutService() {
  // Each call makes a store with an empty memory, which stands for a new run of the program.
  // Services that share one returned pointer belong to the same run.
  return std::make_shared<FallbackSecretStore>(
      std::make_shared<LibsecretStore>(LibsecretStore::Options{"io.prellix.test.NoSecretService", 5000}));
}

TEST_F(SecretsTest, WithoutASecretServiceSecretsStayInMemoryForTheRun) {
  auto run = storeWithoutService();
  StorageService storage(run);
  const std::string id = newId();
  const std::string password = "memory-" + newId();
  // Nothing has been asked of the missing service yet, so the store still counts as persistent and
  // has no notice. The first save finds out and changes both.
  EXPECT_TRUE(storage.secretsPersistent());
  EXPECT_FALSE(storage.takeSecretsUnavailableNotice());

  runTask(storage.saveConnection(
      ServerConnection(id, "h", 22, "u", std::nullopt, SshAuthMethod::password, password)));
  EXPECT_FALSE(storage.secretsPersistent());
  EXPECT_TRUE(storage.takeSecretsUnavailableNotice());
  EXPECT_FALSE(storage.takeSecretsUnavailableNotice()) << "the notice is shown once";
  expectNoFileContains(folder(), password);
  // inKeyring uses the default options and so asks the session's own service, not the unowned
  // name. It shows that the password did not reach the real keyring by another way.
  EXPECT_EQ(inKeyring(id, SecretKind::password), std::nullopt);

  // Another service of the same run still knows it...
  StorageService sameRun(run);
  // The file holds no password, so it can only come from the store both services share.
  EXPECT_EQ(runTask(sameRun.loadConnections()).at(0).password, password);
  // The state of the notice belongs to the run, not to the service: it was taken through the first
  // one, so the second has nothing to tell.
  EXPECT_FALSE(sameRun.takeSecretsUnavailableNotice());
  // ...the next run does not.
  StorageService nextRun(storeWithoutService());
  const auto loaded = runTask(nextRun.loadConnections());
  // The connection itself is in the file and survives; what the new run lacks is the password.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].password, std::nullopt);
}

TEST_F(SecretsTest, WithoutASecretServiceAFileSecretIsNotDestroyed) {
  const std::string id = newId();
  plant(
      "saved_connections.json",
      R"([{"id":")" + id + R"(","host":"h","port":22,"username":"u","authMethod":0,"password":"in-file"}])");
  StorageService storage(storeWithoutService());
  // Saving another server rewrites the file with the planted entry in it. The keyring can't take
  // over that entry's password here, so dropping it from the file would lose it for good, while
  // the new server's password stays in memory.
  runTask(storage.saveConnection(
      ServerConnection(newId(), "new", 22, "u", std::nullopt, SshAuthMethod::password, "typed-" + id)));
  const auto text = readText(file("saved_connections.json"));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("in-file"), std::string::npos) << "a secret that only the file holds must survive";
  EXPECT_EQ(text->find("typed-" + id), std::string::npos) << "a new secret never goes to a file";
  StorageService nextRun(storeWithoutService());
  // A store with an empty memory still gives the password, so it was read from the file.
  EXPECT_EQ(runTask(nextRun.loadConnections()).at(0).password, "in-file");
}

// A service that takes the name but never answers (a hung keyring, a prompt
// nobody sees) costs the time limit once, then the run goes on in memory.
class StalledService {
 public:
  // Opens a private connection instead of the process-wide shared one, so that the filter below
  // drops calls to this service alone and closing it disturbs no other user of the bus. On failure
  // the test is marked as failed and connection_ stays null, which the destructor allows for.
  explicit StalledService(const char* name) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // Swallow every call addressed to us: no reply, no error.
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          // Only incoming method calls are dropped. The outgoing RequestName call and the reply to
          // it pass, or the constructor itself would wait in vain.
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            // A filter owns the message it is given: returning it passes it on, returning null
            // drops it, and then the reference must be released here.
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    } else {
      g_variant_unref(reply);
    }
  }
  ~StalledService() {
    if (connection_) {
      // Closing the connection makes the bus release the name, so it is free again after the test.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

TEST_F(SecretsTest, AServiceThatNeverAnswersCostsTheTimeLimitOnce) {
  // Declared before the stores, so it is destroyed after them and the name has a silent owner
  // during the whole test.
  StalledService stalled("io.prellix.test.Stalled");
  auto run = std::make_shared<FallbackSecretStore>(
      std::make_shared<LibsecretStore>(LibsecretStore::Options{"io.prellix.test.Stalled", 500}));
  StorageService storage(run);
  const std::string id = newId();
  const std::string password = "stalled-" + newId();
  // The monotonic clock is not affected by changes of the system time. It counts microseconds,
  // hence the division by 1000 below.
  const gint64 start = g_get_monotonic_time();
  runTask(storage.saveConnection(
      ServerConnection(id, "h", 22, "u", std::nullopt, SshAuthMethod::password, password)));
  // This load and the save after it also need secrets. If each of them waited for the silent
  // service again, the waits would add up in the measured time.
  EXPECT_EQ(runTask(storage.loadConnections()).at(0).password, password);
  runTask(storage.saveConnection(
      ServerConnection(id, "h", 22, "u", std::nullopt, SshAuthMethod::password, password + "-2")));
  const gint64 elapsedMs = (g_get_monotonic_time() - start) / 1000;
  EXPECT_LT(elapsedMs, 5000) << "the time limit must apply, and only once";
  EXPECT_FALSE(storage.secretsPersistent());
  EXPECT_TRUE(storage.takeSecretsUnavailableNotice());
  expectNoFileContains(folder(), password);
}

}  // namespace
}  // namespace prellix::test
