/*
 * These tests pin down what StorageService writes, reads and refuses: the choice and mode of the
 * data folder, the exact text of the three JSON files, the rules for replacing and merging
 * entries, and the backup format. Most act through the service and then compare the raw files or a
 * second load, so that a result held only in memory would not pass. Damaged files, single bad
 * entries and failing imports are tables of cases, each run by one parameterized test. Order
 * matters inside a test, since each step starts from the files the previous one left.
 */
#include <regex>

#include "models/bookmark.h"
#include "services/secret_store.h"
#include "storage/storage_fixture.h"
#include "support/file_size_limit.h"

namespace prellix::test {
namespace {

class StorageServiceTest : public DataHomeTest {};

TEST_F(StorageServiceTest, FirstStartReadsEverythingAsEmptyAndMakesAPrivateFolder) {
  StorageService storage;
  EXPECT_TRUE(runTask(storage.loadConnections()).empty());
  EXPECT_TRUE(runTask(storage.loadBookmarks()).empty());
  // An empty object, not null: callers can look up keys without checking first.
  EXPECT_EQ(runTask(storage.loadSettings()), Json::object());
  EXPECT_EQ(modeOf(folder()), 0700u);
  // listFolder leaves out the lock file, so that one may exist here.
  EXPECT_TRUE(listFolder(folder()).empty()) << "loading must not create files";
}

TEST_F(StorageServiceTest, DataFolderRule) {
  // XDG_DATA_HOME's missing parents are created.
  const std::string nested = root_ + "/a/b/c";
  // Neither a, b nor c exists yet, so resolving the folder also has to create the whole chain.
  g_setenv("XDG_DATA_HOME", nested.c_str(), TRUE);
  EXPECT_EQ(StorageService::resolveDataFolder(), nested + "/" PRELLIX_APP_ID);
  EXPECT_EQ(modeOf(nested + "/" PRELLIX_APP_ID), 0700u);

  // A folder named after the executable is used when the id folder does not exist.
  const std::string other = root_ + "/other";
  // The last part must equal the name of the test executable, or this branch of the rule is not
  // reached.
  const std::string exeFolder = other + "/test_storage";
  g_mkdir_with_parents(exeFolder.c_str(), 0700);
  g_setenv("XDG_DATA_HOME", other.c_str(), TRUE);
  EXPECT_EQ(StorageService::resolveDataFolder(), exeFolder);
  StorageService storage;
  // Saving through a service shows that it uses the same rule as the static function, and not just
  // that the function returns the right path.
  runTask(storage.saveSettings(Json{{"theme_mode", "light"}}));
  EXPECT_EQ(readText(exeFolder + "/app_settings.json"), R"({"theme_mode":"light"})");
  // ...but the id folder wins once it exists.
  g_mkdir_with_parents((other + "/" PRELLIX_APP_ID).c_str(), 0700);
  // Both folders exist now. The files in the older one are not moved by this; the choice simply
  // changes.
  EXPECT_EQ(StorageService::resolveDataFolder(), other + "/" PRELLIX_APP_ID);

  // Without XDG_DATA_HOME (or with a relative one): .local/share in the home folder.
  const std::string savedHome = g_getenv("HOME") ? g_getenv("HOME") : "";
  g_setenv("HOME", root_.c_str(), TRUE);
  // The cast gives both list elements the type const char*; a bare nullptr would have a type of
  // its own and the list could not be deduced. Null stands for "variable not set".
  for (const char* value : {static_cast<const char*>(nullptr), "relative/data"}) {
    if (value) {
      g_setenv("XDG_DATA_HOME", value, TRUE);
    } else {
      g_unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(StorageService::resolveDataFolder(), root_ + "/.local/share/" PRELLIX_APP_ID);
  }
  g_setenv("HOME", savedHome.c_str(), TRUE);

  // A data home given to the service wins over whatever the environment says.
  const std::string given = root_ + "/given";
  const std::string environment = root_ + "/environment";
  g_setenv("XDG_DATA_HOME", environment.c_str(), TRUE);
  StorageService placed(defaultSecretStore(), given);
  runTask(placed.saveSettings(Json{{"theme_mode", "dark"}}));
  EXPECT_EQ(readText(given + "/" PRELLIX_APP_ID "/app_settings.json"), R"({"theme_mode":"dark"})");
  // The folder from the environment never existed, so finding it now would mean that the service
  // had looked there and created it.
  EXPECT_FALSE(g_file_test(environment.c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(StorageServiceTest, FilesAreCompactPrivateJsonWithoutSecrets) {
  StorageService storage;
  ServerConnection withKey(newId(), "h\xC3\xA9.example", 2222, "root", "Caf\xC3\xA9",
                           SshAuthMethod::privateKey, std::nullopt, "/keys/id", "key-phrase-" + newId());
  runTask(storage.saveConnections({withKey}));
  const auto text = readText(file("saved_connections.json"));
  ASSERT_TRUE(text);
  // Comparing the whole text fixes the key order, the lack of spaces and authMethod as a number.
  // The passphrase was set on the connection, yet the file has null in its place.
  EXPECT_EQ(*text,
            R"([{"id":")" + withKey.id +
                R"(","host":"hé.example","port":2222,"username":"root","displayName":"Café","authMethod":1,)"
                R"("password":null,"privateKeyPath":"/keys/id","passphrase":null}])");
  EXPECT_EQ(modeOf(file("saved_connections.json")), 0600u);

  // "extra" is a key the model doesn't know. It must survive both the write and the load, so
  // bookmarks can't be reduced to their known fields.
  runTask(storage.saveBookmarks(
      {Json{{"id", "b"}, {"serverId", "s"}, {"path", "/"}, {"host", "h"}, {"extra", 1}}}));
  EXPECT_EQ(readText(file("bookmarks.json")),
            R"([{"id":"b","serverId":"s","path":"/","host":"h","extra":1}])");
  EXPECT_EQ(modeOf(file("bookmarks.json")), 0600u);
  EXPECT_EQ(runTask(storage.loadBookmarks()).at(0).dump(),
            R"({"id":"b","serverId":"s","path":"/","host":"h","extra":1})");

  // "zeta" comes first on purpose: keys keep the order they were given in, and a sorted writer
  // would turn them round.
  runTask(storage.saveSettings(Json{{"zeta", true}, {"theme_mode", "system"}}));
  EXPECT_EQ(readText(file("app_settings.json")), R"({"zeta":true,"theme_mode":"system"})");
  EXPECT_EQ(modeOf(file("app_settings.json")), 0600u);
  // The exact list also shows that no temporary file is left. The parentheses keep the macro from
  // splitting the braces at their commas.
  EXPECT_EQ(listFolder(folder()),
            (std::vector<std::string>{"app_settings.json", "bookmarks.json", "saved_connections.json"}));
}

TEST_F(StorageServiceTest, SaveConnectionReplacesSameHostPortAndUserInPlace) {
  StorageService storage;
  runTask(
      storage.saveConnections({server("a", "one", "u"), server("b", "two", "u"), server("c", "two", "v")}));

  // The cases build on each other, so their order can't change. Starting from a, b, c: b2 takes
  // the place of b at index 1, b3 on port 2200 is appended, b4 takes its place at index 3, then d
  // and e are appended. The last one shows that an equal id alone replaces nothing: "a" on host
  // four is added and the list holds that id twice.
  struct Case {
    const char* what;
    ServerConnection saved;
    std::vector<std::string> expectedIds;
  } cases[] = {
      {"other id, same host, port and user", server("b2", "two", "u"), {"a", "b2", "c"}},
      // Another port on one host is another machine: both stay saved.
      {"same host and user, other port", server("b3", "two", "u", 2200), {"a", "b2", "c", "b3"}},
      {"that one again", server("b4", "two", "u", 2200), {"a", "b2", "c", "b4"}},
      {"same host, other user", server("d", "two", "w"), {"a", "b2", "c", "b4", "d"}},
      {"same user, other host", server("e", "three", "u"), {"a", "b2", "c", "b4", "d", "e"}},
      {"same id, other host", server("a", "four", "u"), {"a", "b2", "c", "b4", "d", "e", "a"}},
  };
  for (auto& c : cases) {
    runTask(storage.saveConnection(c.saved));
    const auto loaded = runTask(storage.loadConnections());
    EXPECT_EQ(ids(loaded), c.expectedIds) << c.what;
  }
  const auto loaded = runTask(storage.loadConnections());
  // Index 1 is b2 and index 3 is b4, on the same host and user: each replacement hit the entry
  // with its own port.
  EXPECT_EQ(loaded[1].port, 22);
  EXPECT_EQ(loaded[3].port, 2200);
}

// A file an earlier version wrote (one entry per host and user) still loads,
// and a server on the same host and user under another port is added beside it.
TEST_F(StorageServiceTest, AFileWrittenBeforeKeepsLoadingAndGainsAServerOnAnotherPort) {
  // Written as text and not through the service, so the test stays tied to the old layout even if
  // the writer changes.
  plant("saved_connections.json",
        R"([{"id":"old","host":"h","port":22,"username":"u","displayName":"u@h","authMethod":0,)"
        R"("password":null,"privateKeyPath":null,"passphrase":null}])");
  StorageService storage;
  ASSERT_EQ(ids(runTask(storage.loadConnections())), std::vector<std::string>{"old"});
  // Port 2222 differs from the stored 22, so the old entry is kept and the new one follows it.
  runTask(storage.saveConnection(server("new", "h", "u", 2222)));
  const auto loaded = runTask(storage.loadConnections());
  ASSERT_EQ(ids(loaded), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(loaded[0].port, 22);
  EXPECT_EQ(loaded[1].port, 2222);
}

TEST_F(StorageServiceTest, RemoveConnectionRemovesEveryMatchAndKeepsOrder) {
  StorageService storage;
  // Two entries share the id "a" on different hosts. Removing goes by id, unlike saving, which
  // goes by host, port and user, so one call has to take out both.
  runTask(storage.saveConnections({server("a", "1", "u"), server("b", "2", "u"), server("a", "3", "u")}));
  // An unknown id is no error and leaves the list as it was.
  runTask(storage.removeConnection("missing"));
  EXPECT_EQ(ids(runTask(storage.loadConnections())), (std::vector<std::string>{"a", "b", "a"}));
  runTask(storage.removeConnection("a"));
  EXPECT_EQ(ids(runTask(storage.loadConnections())), (std::vector<std::string>{"b"}));
}

TEST_F(StorageServiceTest, SettingsWritersKeepOtherKeys) {
  StorageService storage;
  // Planted after the service was created: settings are read when a call needs them, not once in
  // the constructor.
  plant("app_settings.json", R"({"future_key":{"x":[1,2]},"theme_mode":"light"})");
  runTask(storage.updateSetting("sidebar_collapsed", true));
  runTask(storage.updateSetting("theme_mode", "dark"));
  // An existing key gets its new value at its old position, a new key goes to the end, and the
  // nested value of the unknown key comes through unchanged.
  EXPECT_EQ(readText(file("app_settings.json")),
            R"({"future_key":{"x":[1,2]},"theme_mode":"dark","sidebar_collapsed":true})");

  // A non-object is never written: it could not be read back.
  runTask(storage.saveSettings(Json::array({1})));
  EXPECT_EQ(runTask(storage.loadSettings())["theme_mode"], "dark");
}

// Two read-modify-write calls started together, from one or two services,
// must both land.
TEST_F(StorageServiceTest, InterleavedWritersLoseNothing) {
  StorageService first;
  StorageService second;
  int done = 0;
  // Wraps a task so that its end can be counted. The task and the pointer are parameters and not
  // captures: a coroutine keeps its parameters in its own frame, while captures would live in the
  // lambda object.
  auto after = [](Task<void> task, int* counter) -> Task<void> {
    co_await std::move(task);
    ++*counter;
  };
  // spawn doesn't wait for the result, so the seven calls overlap: five touch the connections file
  // and two the settings, from two services that share no object here.
  spawn(after(first.saveConnection(server("a", "host-a", "u")), &done));
  spawn(after(second.saveConnection(server("b", "host-b", "u")), &done));
  spawn(after(first.saveConnection(server("c", "host-c", "u")), &done));
  spawn(after(first.updateSetting("theme_mode", "light"), &done));
  spawn(after(second.updateSetting("sidebar_collapsed", true), &done));
  spawn(after(second.removeConnection("a"), &done));
  spawn(after(first.saveConnection(server("d", "host-d", "u")), &done));
  // Seven is the number of calls spawned above; a new one needs this count raised, or the checks
  // could run before it has finished.
  pumpUntil([&done] { return done == 7; });
  // "a" was saved by the first service and removed by the second in a later call. Its absence
  // shows that the calls took effect in the order they were started, across both services, and
  // that b, c and d were not overwritten by a stale list.
  EXPECT_EQ(ids(runTask(first.loadConnections())), (std::vector<std::string>{"b", "c", "d"}));
  // With ordered_json the order of the keys counts in a comparison, so the expected object lists
  // them in the order they were set.
  EXPECT_EQ(runTask(second.loadSettings()), (Json{{"theme_mode", "light"}, {"sidebar_collapsed", true}}));
}

TEST_F(StorageServiceTest, ATaskOutlivesItsService) {
  // The service is destroyed when the lambda returns, and runTask finishes the task after that.
  // The task must therefore hold what it needs itself and not refer back to the service.
  Task<void> saving = [] {
    StorageService temporary;
    return temporary.saveSettings(Json{{"theme_mode", "system"}});
  }();
  runTask(std::move(saving));
  EXPECT_EQ(readText(file("app_settings.json")), R"({"theme_mode":"system"})");
}

// A write that fails half way (here: the file-size limit, as a full disk
// would) leaves the previous file whole and no temporary file behind.
TEST_F(StorageServiceTest, FailedWriteLeavesTheOldFileIntact) {
  StorageService storage;
  runTask(storage.saveConnections({server("a", "host", "u")}));
  runTask(storage.saveBookmarks({Json{{"id", "1"}, {"serverId", "a"}, {"path", "/"}, {"host", "h"}}}));
  // These bytes are the measure for everything below: after the failed writes both files must
  // still equal them.
  const auto oldConnections = readText(file("saved_connections.json"));
  const auto oldBookmarks = readText(file("bookmarks.json"));

  // Each entry takes well over a hundred bytes of JSON, so two hundred of them are far beyond the
  // limit of 1024 bytes and the write has to stop part way.
  std::vector<ServerConnection> many;
  for (int i = 0; i < 200; ++i)
    many.push_back(server("id-" + std::to_string(i), "h" + std::to_string(i), "u"));
  std::vector<Json> manyBookmarks;
  for (int i = 0; i < 200; ++i)
    manyBookmarks.push_back(
        Json{{"id", "x"}, {"serverId", "y"}, {"path", "/p" + std::to_string(i)}, {"host", "z"}});

  {
    // Held for this block only, so the limit covers the three writes that have to fail.
    FileSizeLimit tight(1024);
    // Without the limit the writes would succeed and the checks would test nothing, so the test
    // stops here.
    ASSERT_TRUE(tight.applied());
    // A failed save of connections is silent, while the same failure with bookmarks throws. For
    // this one the unchanged file is the evidence.
    runTask(storage.saveConnections(many));  // reports nothing
    EXPECT_THROW(runTask(storage.saveBookmarks(manyBookmarks)), std::exception);
    EXPECT_THROW(runTask(storage.importData(Json{{"bookmarks", manyBookmarks}}.dump())), std::exception)
        << "an import that could not be written must not report success";
  }

  EXPECT_EQ(readText(file("saved_connections.json")), oldConnections);
  EXPECT_EQ(readText(file("bookmarks.json")), oldBookmarks);
  // Exactly the two old files: no half-written temporary file, and no copy set aside, as nothing
  // was damaged.
  EXPECT_EQ(listFolder(folder()), (std::vector<std::string>{"bookmarks.json", "saved_connections.json"}));
  EXPECT_EQ(ids(runTask(storage.loadConnections())), (std::vector<std::string>{"a"}));
}

// Each damaged shape loads as empty, is kept aside byte for byte at the next
// save, and the save then writes a good file.
struct DamagedCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores, and must
  // not repeat.
  const char* name;
  const char* file;
  // A string with a length and not a C string, because some contents hold zero bytes.
  std::string content;
};

// Makes the same bytes on every run, so a failure can be repeated. The unsigned state wraps around
// by definition, and each byte is taken from bit 16 upwards because the lowest bits of such a
// generator repeat after a short cycle.
std::string garbage(std::size_t size) {
  std::string text(size, '\0');
  guint32 state = 12345;
  for (auto& c : text) c = char((state = state * 1103515245u + 12345u) >> 16);
  return text;
}

class DamagedFileTest : public DataHomeTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, LoadsAsEmptyAndIsKeptAsideBeforeTheNextSave) {
  const auto& c = GetParam();
  plant(c.file, c.content);
  StorageService storage;
  // A std::string, so that the comparisons below compare text and not pointers.
  const std::string name = c.file;
  if (name == "saved_connections.json") {
    EXPECT_TRUE(runTask(storage.loadConnections()).empty());
    // Loading has not touched the file. This is the first write, and it has to move the damaged
    // bytes aside before the new list takes the name.
    runTask(storage.saveConnection(server("new", "h", "u")));
    EXPECT_EQ(ids(runTask(storage.loadConnections())), (std::vector<std::string>{"new"}));
  } else if (name == "bookmarks.json") {
    EXPECT_TRUE(runTask(storage.loadBookmarks()).empty());
    runTask(storage.saveBookmarks({Json{{"id", "b"}, {"serverId", "s"}, {"path", "/"}, {"host", "h"}}}));
    EXPECT_EQ(runTask(storage.loadBookmarks()).size(), 1u);
  } else {
    EXPECT_EQ(runTask(storage.loadSettings()), Json::object());
    // Changing one key has to start from an empty object here, because nothing of the damaged file
    // can be merged.
    runTask(storage.updateSetting("theme_mode", "light"));
    EXPECT_EQ(runTask(storage.loadSettings()), (Json{{"theme_mode", "light"}}));
  }
  const auto names = listFolder(folder());
  // One good file under the usual name and one copy, so a failed or repeated move would show in
  // the count.
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  const std::string aside = names[0] == name ? names[1] : names[0];
  // rfind with position 0 can match only at the start, so this tests for the prefix; what follows
  // it is left open.
  EXPECT_EQ(aside.rfind(name + ".corrupt-", 0), 0u) << aside;
  // EXPECT_TRUE on a comparison and not EXPECT_EQ, which would print both texts on failure, up to
  // 50 MB each.
  EXPECT_TRUE(readText(folder() + "/" + aside) == c.content) << "the damaged bytes must be kept";
  // Once replaced by a good file, nothing more is set aside.
  if (name == "app_settings.json") runTask(storage.updateSetting("sidebar_collapsed", false));
  // For settings a second update has just replaced a good file. A third name would mean that every
  // save makes a copy, not just the one that met damage.
  EXPECT_EQ(listFolder(folder()).size(), 2u);
}

std::vector<DamagedCase> damagedCases() {
  // One complete entry that is used in two broken forms. Cut after 40 characters, it ends inside
  // the key "username"; whole but without the brackets, it is an object where a list is expected.
  const std::string valid =
      R"({"id":"a","host":"h","port":22,"username":"u","displayName":null,"authMethod":0,"password":null,"privateKeyPath":null,"passphrase":null})";
  // The contents go from broken syntax to valid JSON of the wrong kind. In the UTF-8 cases C3
  // opens a two-byte character that 28 can't continue, and ED A0 80 encodes a surrogate, which
  // UTF-8 forbids. The last case gives the length 8 to keep the zero byte after the seven
  // characters of {"a":1}; without it the string would end there and be a valid file.
  std::vector<DamagedCase> cases = {
      {"connectionsNotJson", "saved_connections.json", "{not json"},
      {"connectionsTruncated", "saved_connections.json", "[" + valid.substr(0, 40)},
      {"connectionsObject", "saved_connections.json", valid},
      {"connectionsInvalidUtf8", "saved_connections.json",
       R"([{"id":"a","host":"h)" + std::string("\xC3\x28\xFF") +
           R"(","port":22,"username":"u","authMethod":0}])"},
      {"connectionsGarbage50MB", "saved_connections.json", garbage(50u << 20)},
      {"connectionsGarbage8MB", "saved_connections.json", garbage(8u << 20)},
      {"connectionsDeepNesting", "saved_connections.json", std::string(4u << 20, '[')},
      {"connectionsHugeArray", "saved_connections.json",
       "[" +
           [] {
             // Adds "0," 1,500,000 times; with the final 0 and the brackets that is valid JSON of
             // 3,000,003 bytes. It has no syntax error, so what makes it damaged is that no
             // element is an object.
             std::string s;
             for (int i = 0; i < 1'500'000; ++i) s += "0,";
             return s;
           }() +
           "0]"},
      {"bookmarksNotJson", "bookmarks.json", "]["},
      {"bookmarksObject", "bookmarks.json", R"({"id":"b"})"},
      {"bookmarksInvalidUtf8", "bookmarks.json", "[{\"path\":\"\xED\xA0\x80\"}]"},
      {"settingsArray", "app_settings.json", R"(["theme_mode","light"])"},
      {"settingsNull", "app_settings.json", "null"},
      {"settingsTrailingGarbage", "app_settings.json", R"({"theme_mode":"light"}x)"},
      {"settingsNul", "app_settings.json", std::string("{\"a\":1}\0", 8)},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DamagedFileTest, testing::ValuesIn(damagedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One entry this version cannot read costs only itself: the others load, the
// whole file is kept in a copy, the file keeps the readable ones, and the
// user is told once. The next change keeps what was there.
struct BadEntryCase {
  const char* name;
  const char* file;
  std::string content;
  // The ids expected after loading, in the order of the file.
  std::vector<std::string> loadedIds;
  // The exact text for the user, with the number of unreadable entries and the matching singular
  // or plural.
  const char* notice;
};

class BadEntryTest : public DataHomeTest, public testing::WithParamInterface<BadEntryCase> {};

// at() throws when an entry has no id, so an unreadable bookmark that slipped through the loader
// would fail the test here.
std::vector<std::string> idsOf(const std::vector<Json>& list) {
  std::vector<std::string> result;
  for (const auto& entry : list) result.push_back(entry.at("id").get<std::string>());
  return result;
}

TEST_P(BadEntryTest, LoadsTheRestKeepsACopyAndTellsOnce) {
  const auto& c = GetParam();
  plant(c.file, c.content);
  StorageService storage;
  const bool servers = std::string(c.file) == StorageService::kConnectionsFile;
  // Reads through the service at each call and returns plain ids, so the same checks serve servers
  // and bookmarks.
  const auto load = [&] {
    return servers ? ids(runTask(storage.loadConnections())) : idsOf(runTask(storage.loadBookmarks()));
  };
  EXPECT_EQ(load(), c.loadedIds);
  // The temporary service has loaded nothing itself. It still gets the notice, so the notice is
  // kept per folder and not in the service that read the file.
  EXPECT_EQ(StorageService().takeNotice(), c.notice) << "any service of the folder may tell it";
  // Taking the notice clears it for the other services too, including the one that did the
  // loading.
  EXPECT_EQ(storage.takeNotice(), std::nullopt);

  const auto names = listFolder(folder());
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  // Names are sorted, and the data file's name is the beginning of its copy's name, so the file
  // comes first.
  EXPECT_EQ(names[0].rfind(c.file, 0), 0u);
  EXPECT_EQ(names[1].rfind(std::string(c.file) + ".corrupt-", 0), 0u) << names[1];
  EXPECT_TRUE(readText(folder() + "/" + names[1]) == c.content) << "the whole file is kept";

  // Read again (another start): the same entries, no further copy, no notice.
  EXPECT_EQ(load(), c.loadedIds);
  EXPECT_EQ(storage.takeNotice(), std::nullopt);
  EXPECT_EQ(listFolder(folder()).size(), 2u);

  // A later change must add to the readable entries: a writer that took the file for damaged would
  // leave "new" alone in the list.
  std::vector<std::string> expected = c.loadedIds;
  expected.push_back("new");
  if (servers) {
    runTask(storage.saveConnection(server("new", "new-host", "u")));
  } else {
    runTask(storage.addBookmark(Json{{"id", "new"}, {"serverId", "s"}, {"path", "/new"}, {"host", "h"}}));
  }
  EXPECT_EQ(load(), expected);
}

// The host is made from the id, for example host-a, so that two entries don't count as the same
// machine.
std::string serverEntry(const std::string& id) {
  return R"({"id":")" + id + R"(","host":"host-)" + id + R"(","port":22,"username":"u","authMethod":0})";
}
// The path is made from the id for the same reason: server and path together must differ.
std::string bookmarkEntry(const std::string& id) {
  return R"({"id":")" + id + R"(","serverId":"s","path":"/)" + id + R"(","host":"h"})";
}

// The bad entries fail in different ways. In serversOfWrongTypes these are a port given as text,
// the authMethod 9 and a bare 7, which makes three with only "b" left. In bookmarksNotObjects they
// are an object with nothing but an id, a text and an id given as a number, again three, leaving
// "c".
INSTANTIATE_TEST_SUITE_P(
    Files, BadEntryTest,
    testing::Values(BadEntryCase{"serverWithoutUser",
                                 StorageService::kConnectionsFile,
                                 "[" + serverEntry("a") + R"(,{"id":"b","host":"h"},)" + serverEntry("c") +
                                     "]",
                                 {"a", "c"},
                                 "1 saved server could not be read; a copy of the file was kept"},
                    BadEntryCase{"serversOfWrongTypes",
                                 StorageService::kConnectionsFile,
                                 R"([{"id":"a","host":"h","port":"22","username":"u","authMethod":0},)" +
                                     serverEntry("b") +
                                     R"(,{"id":"c","host":"h","port":22,"username":"u","authMethod":9},7])",
                                 {"b"},
                                 "3 saved servers could not be read; a copy of the file was kept"},
                    BadEntryCase{"bookmarkWithoutHost",
                                 StorageService::kBookmarksFile,
                                 "[" + bookmarkEntry("a") + R"(,{"id":"b","serverId":"s","path":"/b"},)" +
                                     bookmarkEntry("c") + "]",
                                 {"a", "c"},
                                 "1 bookmark could not be read; a copy of the file was kept"},
                    BadEntryCase{"bookmarksNotObjects",
                                 StorageService::kBookmarksFile,
                                 R"([{"id":"b"},"text",)" + bookmarkEntry("c") +
                                     R"(,{"id":2,"serverId":"s","path":"/","host":"h"}])",
                                 {"c"},
                                 "3 bookmarks could not be read; a copy of the file was kept"}),
    [](const auto& info) { return std::string(info.param.name); });

// Duplicates are found by server and path, the path taken as the bytes it
// stands for: two names that read alike are two folders.
TEST_F(StorageServiceTest, AddBookmarkKeepsOnePerServerAndExactPath) {
  StorageService storage;
  // Goes through Bookmark::toJson, so the raw path bytes are encoded the way the program does it,
  // and returns the ids of the list that addBookmark gives back.
  const auto add = [&storage](const char* id, const char* server, const std::string& path) {
    return idsOf(runTask(storage.addBookmark(Bookmark(id, server, path, "h").toJson())));
  };
  // FF and FE are both invalid in UTF-8 and would look the same once replaced for display. The
  // second path must still count as a different folder.
  EXPECT_EQ(add("1", "s", "/a\xFF"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(add("2", "s", "/a\xFE"), (std::vector<std::string>{"1", "2"}));
  // The same server and the same bytes as bookmark 1: the call succeeds, but the list stays as it
  // was and id 3 is not used.
  EXPECT_EQ(add("3", "s", "/a\xFF"), (std::vector<std::string>{"1", "2"}));
  // The same path on another server is another bookmark.
  EXPECT_EQ(add("4", "t", "/a\xFF"), (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(idsOf(runTask(storage.removeBookmark("2"))), (std::vector<std::string>{"1", "4"}));
  // Index 1 is bookmark 4 now. JSON text can't hold a bare FF byte, so getting it back shows that
  // the encoding in the file can be reversed.
  EXPECT_EQ(Bookmark::fromJson(runTask(storage.loadBookmarks()).at(1)).path, "/a\xFF");
}

// A backup's unreadable entries are left out; the readable ones are merged.
TEST_F(StorageServiceTest, ImportLeavesOutUnreadableServers) {
  StorageService storage;
  // Four entries: "a" and "c" are complete, n2 has an authMethod the reader doesn't accept and n3
  // has nothing but an id. That gives the two in the notice.
  runTask(storage.importData(R"({"connections":[)" + serverEntry("a") +
                             R"(,{"id":"n2","host":"x","port":22,"username":"u","authMethod":7},)" +
                             R"({"id":"n3"},)" + serverEntry("c") + "]}"));
  EXPECT_EQ(ids(runTask(storage.loadConnections())), (std::vector<std::string>{"a", "c"}));
  // The wording speaks of the backup and promises no copy, unlike the notice for a bad entry in
  // the program's own file.
  EXPECT_EQ(storage.takeNotice(), "2 saved servers of the backup could not be read");
}

TEST_F(StorageServiceTest, AnEmptyFileReadsAsEmptyAndIsSimplyReplaced) {
  plant("saved_connections.json", "");
  StorageService storage;
  EXPECT_TRUE(runTask(storage.loadConnections()).empty());
  runTask(storage.saveConnection(server("a", "h", "u")));
  // A file of zero bytes holds nothing worth keeping, so there is no copy beside it, unlike the
  // damaged files above.
  EXPECT_EQ(listFolder(folder()), (std::vector<std::string>{"saved_connections.json"}));
}

TEST_F(StorageServiceTest, ANonRegularFileDoesNotHangTheLoader) {
  g_mkdir_with_parents(folder().c_str(), 0700);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // loader that simply opened the path would never return.
  ASSERT_EQ(mkfifo(file("app_settings.json").c_str(), 0600), 0);
  // A directory can be opened for reading but not read as a file, so it tests a different step
  // than the FIFO.
  ASSERT_EQ(mkdir(file("bookmarks.json").c_str(), 0700), 0);
  StorageService storage;
  EXPECT_EQ(runTask(storage.loadSettings()), Json::object());
  EXPECT_TRUE(runTask(storage.loadBookmarks()).empty());
}

// ---- Backup -------------------------------------------------------------------

std::string connectionJson(const std::string& id, const std::string& host, const std::string& user,
                           int port = 22) {
  // Built by the model itself, so the text has the full set of keys that an export would have.
  return ServerConnection(id, host, port, user).toJson().dump();
}

TEST_F(StorageServiceTest, ExportOfNothing) {
  StorageService storage;
  const auto backup = Json::parse(runTask(storage.exportData()));
  // The names are collected in document order, so the check fixes the order of the sections as
  // well as their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : backup.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"connections", "settings", "bookmarks", "export_version",
                                            "timestamp"}));
  EXPECT_EQ(backup["connections"], Json::array());
  EXPECT_EQ(backup["settings"], Json::object());
  EXPECT_EQ(backup["bookmarks"], Json::array());
  EXPECT_EQ(backup["export_version"], 2);
  // The comparison above would also accept 2.0, so the type needs a check of its own.
  EXPECT_TRUE(backup["export_version"].is_number_integer());
}

TEST_F(StorageServiceTest, ExportTimestampFormat) {
  StorageService storage;
  // Three digits for milliseconds, with three more for microseconds when there are any.
  const std::regex format(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?)");
  // The digits depend on the moment of the call, so several stamps are taken to meet more than one
  // form.
  for (int i = 0; i < 20; ++i) {
    const std::string stamp = Json::parse(runTask(storage.exportData()))["timestamp"];
    ASSERT_TRUE(std::regex_match(stamp, format)) << stamp;
    // The short form has 23 characters: 10 for the date, the T, 8 for the time, the dot and 3
    // digits. At 26 the last three are the microseconds, and 000 there should have been left out.
    if (stamp.size() == 26) {
      EXPECT_NE(stamp.substr(23), "000") << stamp;
    }
  }
}

// The stamp is local time: checked in a zone seven hours east of UTC.
TEST_F(StorageServiceTest, ExportTimestampIsLocalTime) {
  const char* savedZone = g_getenv("TZ");
  // Copied before TZ is changed, since the pointer from g_getenv may not survive that.
  const std::string saved = savedZone ? savedZone : "";
  // The sign in these zone names is reversed: GMT-7 lies seven hours east of UTC, which matches
  // the offset of 7 * 3600 seconds used below.
  g_setenv("TZ", "Etc/GMT-7", TRUE);
  // The C library keeps the zone it has read, so it must be told to look at TZ again, here and
  // after the value is put back.
  tzset();
  StorageService storage;
  bool matched = false;
  // The stamp and the expected time are taken one after the other. If the minute changes in
  // between, the next attempt compares again.
  for (int attempt = 0; attempt < 3 && !matched; ++attempt) {
    const std::string stamp = Json::parse(runTask(storage.exportData()))["timestamp"];
    GTimeZone* zone = g_time_zone_new_offset(7 * 3600);
    GDateTime* now = g_date_time_new_now(zone);
    gchar* expected = g_date_time_format(now, "%Y-%m-%dT%H:%M");
    // The first 16 characters run from the year to the minute, for example 2001-02-03T04:05.
    matched = stamp.substr(0, 16) == expected;  // may differ only across a minute boundary
    g_free(expected);
    g_date_time_unref(now);
    g_time_zone_unref(zone);
  }
  if (savedZone) {
    g_setenv("TZ", saved.c_str(), TRUE);
  } else {
    g_unsetenv("TZ");
  }
  tzset();
  EXPECT_TRUE(matched);
}

TEST_F(StorageServiceTest, ExportCarriesEverythingButSecrets) {
  StorageService storage;
  const std::string password = "export-pw-" + newId();
  // The password stands in the file itself and not in the keyring, so the export has to leave it
  // out even when it loads with the entry.
  plant(
      "saved_connections.json",
      R"([{"id":"a","host":"h","port":22,"username":"u","authMethod":0,"password":")" + password + R"("}])");
  plant("app_settings.json", R"({"theme_mode":"light","sidebar_collapsed":true})");
  plant("bookmarks.json", R"([{"id":"b","serverId":"a","path":"/x","host":"h","note":"kept"}])");
  const std::string text = runTask(storage.exportData());
  EXPECT_EQ(text.find(password), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto backup = Json::parse(text);
  // The connection has been through the model: the missing fields are there, with "u@h" filled in
  // as displayName and null for the others. Settings and bookmarks keep their text, including the
  // unknown "note".
  EXPECT_EQ(backup["connections"].dump(),
            R"([{"id":"a","host":"h","port":22,"username":"u","displayName":"u@h","authMethod":0,)"
            R"("password":null,"privateKeyPath":null,"passphrase":null}])");
  EXPECT_EQ(backup["settings"].dump(), R"({"theme_mode":"light","sidebar_collapsed":true})");
  EXPECT_EQ(backup["bookmarks"].dump(),
            R"([{"id":"b","serverId":"a","path":"/x","host":"h","note":"kept"}])");
}

TEST_F(StorageServiceTest, LoginOptionsSurviveFilesAndBackups) {
  StorageService storage;
  ServerConnection withOptions = server("opt", "h", "u");
  withOptions.authMethod = SshAuthMethod::agent;
  withOptions.sshConfigHost = "work";
  withOptions.jumpHosts = "gate:2200,bastion";
  // The second server has neither option and shows that they don't leak from one entry to the
  // next.
  runTask(storage.saveConnections({withOptions, server("plain", "h2", "u")}));
  const std::string text = runTask(storage.exportData());
  EXPECT_NE(text.find(R"("sshConfigHost":"work","jumpHosts":"gate:2200,bastion")"), std::string::npos)
      << text;

  StorageService restored;
  // Both services use the same folder. The list has to be emptied first, or the import would skip
  // both servers as already stored and the test would pass without restoring anything.
  runTask(restored.saveConnections({}));
  runTask(restored.importData(text));
  const auto back = runTask(restored.loadConnections());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].authMethod, SshAuthMethod::agent);
  EXPECT_EQ(back[0].sshConfigHost, "work");
  EXPECT_EQ(back[0].jumpHosts, "gate:2200,bastion");
  EXPECT_EQ(back[1].sshConfigHost, std::nullopt);
  // Nine keys are written for each server: id, host, port, username, displayName, authMethod,
  // password, privateKeyPath and passphrase. The two options are left out when unset, not written
  // as null.
  EXPECT_EQ(back[1].toJson().size(), 9u) << "a server without them is written as before";
}

TEST_F(StorageServiceTest, ImportMergeRules) {
  StorageService storage;
  runTask(storage.saveConnections({server("s1", "h1", "u")}));
  runTask(storage.saveSettings(Json{{"theme_mode", "light"}, {"sidebar_collapsed", true}}));
  runTask(storage.saveBookmarks({Json{{"id", "b1"}, {"serverId", "s1"}, {"path", "/a"}, {"host", "h1"}}}));

  // The backup also has an unknown key, which must not stop the import.
  const std::string backup = R"({"export_version":2,"timestamp":"x","unknown":[1],
    "connections":[)" + connectionJson("i1", "h1", "u") +  // same host, port and user as stored: skipped
                             "," +
                             connectionJson("i5", "h1", "u", 2200) +  // another port: another server
                             "," + connectionJson("i2", "h2", "u") + "," +
                             connectionJson("i3", "h2", "u") +  // repeat
                             "," + connectionJson("i4", "h1", "v") + R"(],
    "settings":{"theme_mode":"system","new_key":5},
    "bookmarks":[{"id":"b2","serverId":"s1","path":"/a","host":"other"},
                 {"id":"b3","serverId":"s1","path":"/b","host":"h1"},
                 {"id":"b4","serverId":"s1","path":"/b","host":"h1"},
                 {"id":"b5","path":"/c"}]})";
  runTask(storage.importData(backup));
  // The unreadable one is b5, which has neither serverId nor host. b2 and b4 are readable repeats
  // and are not counted.
  EXPECT_EQ(storage.takeNotice(), "1 bookmark of the backup could not be read");

  // s1 was stored and stays first. i1 is the same server and is skipped, i5 differs in port, i2 is
  // new, i3 repeats i2 within the backup, and i4 differs in user.
  EXPECT_EQ(ids(runTask(storage.loadConnections())), (std::vector<std::string>{"s1", "i5", "i2", "i4"}));
  // The backup wins for a key both sides have, a key it lacks keeps the stored value, and a new
  // one goes to the end.
  EXPECT_EQ(readText(file("app_settings.json")),
            R"({"theme_mode":"system","sidebar_collapsed":true,"new_key":5})");
  std::vector<std::string> bookmarkIds;
  for (const auto& b : runTask(storage.loadBookmarks())) bookmarkIds.push_back(b["id"]);
  // b2 has the server and path of b1, and its other host makes no difference. b4 repeats b3 within
  // the backup.
  EXPECT_EQ(bookmarkIds, (std::vector<std::string>{"b1", "b3"}));
}

TEST_F(StorageServiceTest, ImportOfOnlySettingsLeavesTheRestAlone) {
  StorageService storage;
  runTask(storage.saveConnections({server("s1", "h1", "u")}));
  runTask(storage.saveBookmarks({Json{{"id", "b1"}, {"serverId", "s1"}, {"path", "/a"}, {"host", "h1"}}}));
  runTask(storage.saveSettings(Json{{"theme_mode", "light"}, {"sidebar_collapsed", true}}));
  const auto connectionsBefore = readText(file("saved_connections.json"));
  const auto bookmarksBefore = readText(file("bookmarks.json"));
  // A section that is null counts as absent: it neither empties the stored list nor fails the
  // import. A section of the wrong type does fail, as the cases further down show.
  runTask(storage.importData(R"({"settings":{"theme_mode":"dark"},"connections":null,"bookmarks":null})"));
  EXPECT_EQ(readText(file("saved_connections.json")), connectionsBefore);
  EXPECT_EQ(readText(file("bookmarks.json")), bookmarksBefore);
  EXPECT_EQ(runTask(storage.loadSettings()), (Json{{"theme_mode", "dark"}, {"sidebar_collapsed", true}}));
}

// Which sections a failing import leaves changed: the ones before the failure.
struct ImportFailure {
  const char* name;
  std::string text;
  // The two flags follow the order in which the sections are applied: connections, then settings,
  // then bookmarks. There is no flag for bookmarks, as no case changes them.
  bool connectionsChanged;
  bool settingsChanged;
};

class ImportFailureTest : public DataHomeTest, public testing::WithParamInterface<ImportFailure> {};

TEST_P(ImportFailureTest, FailsAndChangesOnlyEarlierSections) {
  const auto& c = GetParam();
  StorageService storage;
  // All three files get a first content, so that "unchanged" means equal bytes and not just a file
  // that is still missing.
  runTask(storage.saveConnections({server("s1", "h1", "u")}));
  runTask(storage.saveSettings(Json{{"theme_mode", "light"}}));
  runTask(storage.saveBookmarks({Json{{"id", "b1"}, {"serverId", "s1"}, {"path", "/a"}, {"host", "h1"}}}));
  const auto connections = readText(file("saved_connections.json"));
  const auto settings = readText(file("app_settings.json"));
  const auto bookmarks = readText(file("bookmarks.json"));

  EXPECT_THROW(runTask(storage.importData(c.text)), std::exception);
  // Compares "has changed" with the expected flag, so a case also fails when an earlier section
  // that should have been written was not.
  EXPECT_EQ(readText(file("saved_connections.json")) != connections, c.connectionsChanged);
  EXPECT_EQ(readText(file("app_settings.json")) != settings, c.settingsChanged);
  EXPECT_EQ(readText(file("bookmarks.json")), bookmarks);
}

// One server that is not stored yet, so an import that gets as far as this section really changes
// the file.
const std::string kGoodConnections = "[" + connectionJson("n1", "new-host", "u") + "]";

// Text that can't be read as a backup object changes nothing. With a wrong section the import
// stops there: a bad connections section keeps the good settings after it from being applied, bad
// settings leave the connections already merged, and bad bookmarks leave both. In tooLarge, 33 MiB
// of spaces stand before a valid object; JSON allows such spaces, so the size alone is the reason
// to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ImportFailureTest,
    testing::Values(
        ImportFailure{"notJson", "{\"connections\":", false, false}, ImportFailure{"empty", "", false, false},
        ImportFailure{"array", "[" + connectionJson("n1", "new-host", "u") + "]", false, false},
        ImportFailure{"string", R"("backup")", false, false},
        ImportFailure{"invalidUtf8", "{\"settings\":{\"theme_mode\":\"\xFF\"}}", false, false},
        ImportFailure{"connectionsObject", R"({"connections":{},"settings":{"theme_mode":"dark"}})", false,
                      false},
        ImportFailure{"settingsArray",
                      R"({"connections":)" + kGoodConnections + R"(,"settings":[1],"bookmarks":[]})", true,
                      false},
        ImportFailure{
            "bookmarksObject",
            R"({"connections":)" + kGoodConnections + R"(,"settings":{"theme_mode":"dark"},"bookmarks":{}})",
            true, true},
        ImportFailure{"deepNesting", std::string(100000, '['), false, false},
        ImportFailure{"tooLarge", std::string(33u << 20, ' ') + R"({"settings":{"a":1}})", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace prellix::test
