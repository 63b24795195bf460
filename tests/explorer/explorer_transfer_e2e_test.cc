// The explorer with the real transfer queue and executors over the real sshd.
#include <filesystem>

#include "explorer/explorer_bloc_fixture.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

// The whole path with the real transfer queue: a remote file dropped onto
// the local panel arrives, the panel reloads and the source tab is released.
class ExplorerRealTransfers : public ExplorerServerTest {
 protected:
  bool realTransfers() const override { return true; }
};

TEST_F(ExplorerRealTransfers, DroppedRemoteFileArrivesLocally) {
  writeText(remote + "/report.txt", "quarterly numbers");
  const TabModel tab = connect(server(), remote);
  const std::string local = temp / "downloads";
  fs::create_directories(local);
  const int trigger = state().refreshTrigger();
  sendAndWait(DropFilesEvent{DragPayload::remote(tab.tabId(), "srv-1", remoteEntry(remote, "report.txt")),
                             kLocalId, kLocalId, local},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->isLocked(); });
  pumpUntil([&] { return !state().tabById(tab.tabId())->isLocked(); }, 30000);
  EXPECT_EQ(readText(local + "/report.txt"), "quarterly numbers");
  pumpUntil([&] { return state().refreshTrigger() > trigger; });
}

TEST_F(ExplorerRealTransfers, PastedLocalFolderIsUploadedAndTheTabShowsIt) {
  const TabModel tab = connect(server(), remote);
  const std::string local = temp / "site";
  writeText(local + "/index.html", "<html>");
  sendAndWait(CopyLocalFilesEvent{{local}}, [](const ExplorerState& s) { return bool(s.clipboard()); });
  sendAndWait(PasteFilesEvent{tab.tabId(), "srv-1", remote},
              [](const ExplorerState& s) { return !s.clipboard(); });
  pumpUntil([&] { return namesOf(state().activeTab()) == std::vector<std::string>{"site"}; }, 30000);
  EXPECT_EQ(readText(remote + "/site/index.html"), "<html>");
}

// A download opens extra logins (lanes); disconnecting the server closes them
// with its browsing session, not when the lanes' idle time runs out (30 s).
TEST_F(ExplorerRealTransfers, DisconnectClosesTheBrowsingSessionAndEveryLane) {
  // Connections of earlier tests may still be closing.
  pollUntil([] { return sshd().sessionCount() == 0; });
  writeText(remote + "/three.bin", std::string(3 << 20, 'x'));
  const TabModel tab = connect(server(), remote);
  const std::string local = temp / "downloads";
  fs::create_directories(local);
  sendAndWait(DropFilesEvent{DragPayload::remote(tab.tabId(), "srv-1", remoteEntry(remote, "three.bin")),
                             kLocalId, kLocalId, local},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->isLocked(); });
  pumpUntil([&] { return !state().tabById(tab.tabId())->isLocked(); }, 60000);
  ASSERT_EQ(tasks().at(0).status, TransferStatus::success) << tasks().at(0).errorMessage.value_or("");
  EXPECT_EQ(fs::file_size(local + "/three.bin"), 3u << 20);
  EXPECT_GE(sshd().sessionCount(), 2u) << "the download went over a lane of its own";

  sendAndWait(DisconnectServerEvent{"srv-1"}, [](const ExplorerState& s) { return s.connections().empty(); });
  // Lanes still logging in close as soon as they are in. The limit is far
  // below the lanes' idle time.
  pollUntil([] { return sshd().sessionCount() == 0; }, 15000);
  EXPECT_EQ(sshd().sessionCount(), 0u) << "logins stay open";
}

}  // namespace
}  // namespace prellix::test
