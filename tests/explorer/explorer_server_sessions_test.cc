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

}  // namespace
}  // namespace prellix::test
