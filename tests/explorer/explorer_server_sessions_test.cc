// What of the explorer's sessions needs a real server: logins, OpenSSH's
// listing, and the library's own failure texts.
#include <filesystem>

#include "explorer/explorer_bloc_fixture.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

class ExplorerServerSessions : public ExplorerServerTest {
 protected:
  void SetUp() override {
    ExplorerServerTest::SetUp();
    writeText(remote + "/b.txt", "b");
    writeText(remote + "/A", "a");
    fs::create_directories(remote + "/z/inner");
    writeText(remote + "/z/inner/deep.txt", "deep");
  }
};

TEST_F(ExplorerServerSessions, ConnectOpensATabWithTheListingAndSavesTheServer) {
  const TabModel tab = connect(server(), remote);
  EXPECT_EQ(tab.serverId(), "srv-1");
  EXPECT_EQ(tab.title(), sshd().keyUser() + "@127.0.0.1");
  EXPECT_EQ(tab.currentPath(), remote);
  EXPECT_EQ(tab.history(), std::vector<std::string>{remote});
  EXPECT_EQ(namesOf(tab), (std::vector<std::string>{"z", "A", "b.txt"}));
  ASSERT_EQ(state().connections().size(), 1u);
  ASSERT_EQ(state().savedConnections().size(), 1u);
  EXPECT_EQ(state().savedConnections()[0].host, "127.0.0.1");
  EXPECT_FALSE(state().connectingServerId());
  EXPECT_FALSE(state().errorMessage());
  // While connecting, screens saw the server marked and the status loading.
  const bool sawConnecting = std::any_of(published.begin(), published.end(), [](const ExplorerState& s) {
    return s.status() == ExplorerStatus::loading && s.connectingServerId() == "srv-1";
  });
  EXPECT_TRUE(sawConnecting);
  // A connect without a folder opens the root.
  const TabModel root = connect(server(), std::nullopt);
  EXPECT_EQ(root.currentPath(), "/");
  EXPECT_FALSE(state().filesForTab(root).empty());
}

TEST_F(ExplorerServerSessions, UnreachableServerFailsWithTheLibraryText) {
  ServerConnection unreachable = server("down");
  unreachable.port = 1;  // nothing listens on port 1 of the loopback
  sendAndWait(ConnectServerEvent{unreachable, remote},
              [](const ExplorerState& s) { return s.status() == ExplorerStatus::error; });
  EXPECT_TRUE(state().errorMessage()->starts_with("Connection failed: "));
  EXPECT_GT(state().errorMessage()->size(), std::string("Connection failed: ").size());
  EXPECT_FALSE(hasSession("down"));
}

TEST_F(ExplorerServerSessions, ReconnectFailureKeepsTheServerAndItsTabs) {
  // A key that disappears after the first login makes the reconnect fail.
  const std::string key = temp / "key";
  fs::copy_file(sshd().keyPath(TestKey::ed25519), key);
  ServerConnection connection = server();
  connection.privateKeyPath = key;
  connect(connection, remote);
  fs::remove(key);
  sendAndWait(ReconnectServerEvent{"srv-1"}, [](const ExplorerState& s) {
    return s.status() == ExplorerStatus::error && !s.connectingServerId();
  });
  EXPECT_EQ(state().errorMessage(),
            "Reconnection failed: Bad state: Private key file is missing or empty at " + key);
  EXPECT_EQ(state().connections().size(), 1u);
  EXPECT_EQ(state().tabs().size(), 2u);
  EXPECT_FALSE(hasSession("srv-1"));
}

// OpenSSH refuses a rename, a move or a new folder onto a name that is taken
// with its generic "Failure"; the explorer finds out why and says so. Nothing
// is replaced, as a rename with the posix-rename extension would.
TEST_F(ExplorerServerSessions, NothingIsReplacedAndATakenNameIsNamed) {
  writeText(remote + "/y/keep.txt", "y");
  writeText(remote + "/z/b.txt", "other b");
  fs::create_directories(remote + "/empty");
  fs::create_directories(remote + "/hollow");
  const TabModel tab = connect(server(), remote);
  struct Case {
    const char* name;
    ExplorerEvent event;
    std::string error;
  };
  const Case cases[] = {
      {"file onto a file", RenameFileEvent{tab.tabId(), "srv-1", remote + "/b.txt", "A", false},
       "Failed to rename: A already exists"},
      {"folder onto a folder", RenameFileEvent{tab.tabId(), "srv-1", remote + "/y", "z", false},
       "Failed to rename: z already exists"},
      {"folder onto an empty folder", RenameFileEvent{tab.tabId(), "srv-1", remote + "/y", "empty", false},
       "Failed to rename: empty already exists"},
      {"file onto an empty folder", RenameFileEvent{tab.tabId(), "srv-1", remote + "/b.txt", "hollow", false},
       "Failed to rename: hollow already exists"},
      {"move onto a file of that name",
       MoveFilesEvent{tab.tabId(), tab.tabId(), "srv-1", "srv-1", {remote + "/b.txt"}, remote + "/z"},
       "Failed to move: b.txt already exists"},
      {"new folder of a taken name", CreateDirectoryEvent{tab.tabId(), "srv-1", remote, "y"},
       "Failed to create directory: y already exists"},
      // Refusals with a code of their own keep the server's text.
      {"rename of a missing entry", RenameFileEvent{tab.tabId(), "srv-1", remote + "/gone", "new", false},
       "Failed to rename: SFTP server: No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each operation clears the error of the one before: its own is what
    // stands once it has ended.
    sendAndSettle(c.event);
    EXPECT_EQ(state().errorMessage(), c.error);
  }
  EXPECT_EQ(readText(remote + "/b.txt"), "b");
  EXPECT_EQ(readText(remote + "/A"), "a");
  EXPECT_EQ(readText(remote + "/y/keep.txt"), "y");
  EXPECT_EQ(readText(remote + "/z/b.txt"), "other b");
  EXPECT_EQ(readText(remote + "/z/inner/deep.txt"), "deep");
  EXPECT_TRUE(fs::is_empty(remote + "/empty"));
  EXPECT_TRUE(fs::is_empty(remote + "/hollow"));
}

}  // namespace
}  // namespace prellix::test
