// Bookmarks, theme and reload, persisted through the real StorageService.
#include <fstream>
#include <nlohmann/json.hpp>

#include "explorer/explorer_bloc_fixture.h"
#include "support/file_size_limit.h"

namespace prellix::test {
namespace {

class ExplorerSettings : public ExplorerBlocTest {
 protected:
  StorageService store() { return storage(); }

  std::vector<std::pair<std::string, std::string>> storedBookmarks() {
    std::vector<std::pair<std::string, std::string>> marks;
    for (const auto& object : runTask(store().loadBookmarks())) {
      marks.emplace_back(object.at("serverId").get<std::string>(), object.at("path").get<std::string>());
    }
    return marks;
  }

  void addBookmark(const std::string& serverId, const std::string& path, const std::string& host) {
    const std::size_t before = state().bookmarks().size();
    send(AddBookmarkEvent{serverId, path, host});
    runMainLoopUntil([&] { return state().bookmarks().size() > before; }, 2000);
  }
};

TEST_F(ExplorerSettings, BookmarksAreUniqueByServerAndExactPath) {
  addBookmark("srv-1", "/srv", "example.org");
  addBookmark("srv-1", "/srv", "example.org");   // the same folder again: nothing
  addBookmark("srv-2", "/srv", "other.org");     // the same path on another server
  addBookmark("srv-1", "/srv/", "example.org");  // another spelling is another bookmark
  addBookmark(kLocalId, "/home", "Local");
  ASSERT_EQ(state().bookmarks().size(), 4u);
  EXPECT_EQ(storedBookmarks(),
            (std::vector<std::pair<std::string, std::string>>{
                {"srv-1", "/srv"}, {"srv-2", "/srv"}, {"srv-1", "/srv/"}, {kLocalId, "/home"}}));
  const auto& first = *state().bookmarks()[0];
  EXPECT_EQ(first.host, "example.org");
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_TRUE(state().bookmarks()[3]->isLocal());

  // Removing an id that does not exist saves the list unchanged.
  sendAndSettle(RemoveBookmarkEvent{"no-such-id"});
  EXPECT_EQ(storedBookmarks().size(), 4u);
  sendAndWait(RemoveBookmarkEvent{first.id},
              [](const ExplorerState& s) { return s.bookmarks().size() == 3; });
  EXPECT_EQ(storedBookmarks().front(), (std::pair<std::string, std::string>{"srv-2", "/srv"}));

  // A new explorer loads them in stored order.
  stopBloc();
  startBloc();
  pumpUntil([&] { return state().bookmarks().size() == 3; });
  EXPECT_EQ(state().bookmarks()[2]->path, "/home");
}

// Changes sent together (a slow disk keeps each save waiting) must all
// land, in the state and in the store.
TEST_F(ExplorerSettings, BookmarkChangesSentTogetherAllLand) {
  addBookmark("srv-1", "/keep", "example.org");
  const std::string kept = state().bookmarks()[0]->id;
  send(AddBookmarkEvent{"srv-1", "/a", "example.org"});
  send(AddBookmarkEvent{"srv-1", "/b", "example.org"});
  send(RemoveBookmarkEvent{kept});
  send(AddBookmarkEvent{"srv-1", "/c", "example.org"});
  settle();
  std::vector<std::string> paths;
  for (const auto& bookmark : state().bookmarks()) paths.push_back(bookmark->path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(storedBookmarks(), (std::vector<std::pair<std::string, std::string>>{
                                   {"srv-1", "/a"}, {"srv-1", "/b"}, {"srv-1", "/c"}}));
}

// An entry this version cannot read costs only itself, and the window says
// so once.
TEST_F(ExplorerSettings, OneBadEntryHidesNothingElseAndIsToldOnce) {
  stopBloc();
  const std::string folder = runTask(store().dataFolder());
  std::ofstream(folder + "/" + StorageService::kBookmarksFile)
      << R"([{"id":"1","serverId":"s","path":"/kept","host":"h"},{"id":"2","serverId":"s","path":"/x"}])";
  std::ofstream(folder + "/" + StorageService::kConnectionsFile)
      << R"([{"id":"a","host":"h","port":22,"username":"u","authMethod":0},{"id":"b","host":"h"}])";
  startBloc();
  pumpUntil([&] { return state().errorMessage().has_value() && state().bookmarks().size() == 1; });
  EXPECT_EQ(state().bookmarks()[0]->path, "/kept");
  ASSERT_EQ(state().savedConnections().size(), 1u);
  EXPECT_EQ(state().savedConnections()[0].id, "a");
  EXPECT_EQ(state().errorMessage(),
            "1 saved server could not be read; a copy of the file was kept\n"
            "1 bookmark could not be read; a copy of the file was kept");

  // The next bookmark keeps the readable one.
  addBookmark("s", "/new", "h");
  EXPECT_EQ(storedBookmarks(),
            (std::vector<std::pair<std::string, std::string>>{{"s", "/kept"}, {"s", "/new"}}));

  // Told once: the next start has nothing to say.
  stopBloc();
  startBloc();
  pumpUntil([&] { return state().bookmarks().size() == 2; });
  EXPECT_EQ(state().errorMessage(), std::nullopt);
}

// A store that cannot write says so instead of keeping quiet.
TEST_F(ExplorerSettings, ABookmarkThatCannotBeSavedIsReported) {
  {
    FileSizeLimit full(0);
    ASSERT_TRUE(full.applied());
    send(AddBookmarkEvent{"s", "/a", "h"});
    pumpUntil([&] { return state().errorMessage().has_value(); });
  }
  EXPECT_EQ(state().errorMessage()->rfind("Failed to save bookmarks: ", 0), 0u) << *state().errorMessage();
}

// Another window saving into the same data folder: this one follows.
TEST_F(ExplorerSettings, ListsFollowWhatAnotherWindowSaved) {
  addBookmark("srv-1", "/mine", "example.org");
  StorageService other(std::make_shared<MemorySecretStore>(), temp / "data");
  runTask(other.addBookmark(
      nlohmann::ordered_json{{"id", "theirs"}, {"serverId", "srv-2"}, {"path", "/theirs"}, {"host", "o"}}));
  runTask(other.saveConnection(ServerConnection("other-srv", "other.example", 22, "u")));
  pumpUntil([&] { return state().bookmarks().size() == 2 && state().savedConnections().size() == 1; });
  EXPECT_EQ(state().bookmarks()[1]->id, "theirs");
  EXPECT_EQ(state().savedConnections()[0].id, "other-srv");

  runTask(other.removeBookmark("theirs"));
  pumpUntil([&] { return state().bookmarks().size() == 1; });
  EXPECT_EQ(state().bookmarks()[0]->path, "/mine");
}

// A folder whose name is not UTF-8 is bookmarked like any other, and the
// bookmarks saved after it still save.
TEST_F(ExplorerSettings, AFolderNameThatIsNotUtf8CanBeBookmarked) {
  const std::string odd = "/srv/\xFF";
  const std::string other = "/srv/\xFE";  // reads as the same text as odd
  addBookmark("srv-1", odd, "example.org");
  addBookmark("srv-1", other, "example.org");
  addBookmark("srv-1", "/plain", "example.org");
  EXPECT_EQ(state().errorMessage(), std::nullopt);

  stopBloc();
  startBloc();
  pumpUntil([&] { return state().bookmarks().size() == 3; });
  std::vector<std::string> paths;
  for (const auto& bookmark : state().bookmarks()) paths.push_back(bookmark->path);
  EXPECT_EQ(paths, (std::vector<std::string>{odd, other, "/plain"}));
}

TEST_F(ExplorerSettings, ThemeIsStoredByNameAndRestored) {
  runTask(store().saveSettings(nlohmann::ordered_json{{"sidebar_collapsed", true}}));
  sendAndWait(ChangeThemeModeEvent{AppThemeMode::system},
              [](const ExplorerState& s) { return s.themeMode() == AppThemeMode::system; });
  const auto settings = runTask(store().loadSettings());
  EXPECT_EQ(settings.at("theme_mode"), "system");
  EXPECT_EQ(settings.at("sidebar_collapsed"), true);

  stopBloc();
  startBloc();
  EXPECT_EQ(state().themeMode(), AppThemeMode::system);

  struct Case {
    nlohmann::ordered_json stored;
    AppThemeMode mode;
  };
  const Case cases[] = {{"light", AppThemeMode::light},
                        {"Dark", AppThemeMode::dark},
                        {42, AppThemeMode::dark},
                        {nullptr, AppThemeMode::dark}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    runTask(store().saveSettings(nlohmann::ordered_json{{"theme_mode", c.stored}}));
    stopBloc();
    startBloc();
    EXPECT_EQ(state().themeMode(), c.mode);
  }
}

TEST_F(ExplorerSettings, ReloadAfterARestoreKeepsSessionsTabsAndTheme) {
  const TabModel tab = connect(server(), remote);
  sendAndWait(ChangeThemeModeEvent{AppThemeMode::light},
              [](const ExplorerState& s) { return s.themeMode() == AppThemeMode::light; });
  // A backup restored by another StorageService, as the restore dialog does.
  const std::string backup =
      R"({"connections":[{"id":"restored","host":"backup.example","port":2222,)"
      R"("username":"bob","displayName":null,"authMethod":0,"password":null,)"
      R"("privateKeyPath":null,"passphrase":null}],"settings":{"theme_mode":"dark"},)"
      R"("bookmarks":[{"id":"b9","serverId":"restored","path":"/var","host":"backup.example"},{"id":"bad"}],)"
      R"("export_version":2,"timestamp":"2024-01-31T23:59:59.000"})";
  runTask(store().importData(backup));
  sendAndWait(ReloadAllDataEvent{}, [](const ExplorerState& s) { return s.savedConnections().size() == 2; });
  EXPECT_EQ(state().savedConnections()[1].id, "restored");
  ASSERT_EQ(state().bookmarks().size(), 1u);
  EXPECT_EQ(state().bookmarks()[0]->path, "/var");
  EXPECT_EQ(state().themeMode(), AppThemeMode::light);
  EXPECT_EQ(state().tabs().size(), 2u);
  EXPECT_EQ(state().connections().size(), 1u);
  EXPECT_EQ(state().activeTabId(), tab.tabId());
  // What the backup held but could not be read is told.
  pumpUntil([&] { return state().errorMessage().has_value(); });
  EXPECT_EQ(state().errorMessage(), "1 bookmark of the backup could not be read");
}

}  // namespace
}  // namespace prellix::test
