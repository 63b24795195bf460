// Sessions, tabs and navigation of the explorer, over servers held in memory.
#include "explorer/explorer_bloc_fixture.h"

namespace prellix::test {
namespace {

class ExplorerSessions : public ExplorerBlocTest {
 protected:
  void SetUp() override {
    ExplorerBlocTest::SetUp();
    servers->addFile(remote + "/b.txt");
    servers->addFile(remote + "/A");
    servers->addFile(remote + "/z/inner/deep.txt");
  }
};

TEST_F(ExplorerSessions, StartsWithTheLocalTabActive) {
  ASSERT_EQ(state().tabs().size(), 1u);
  EXPECT_EQ(state().activeTab().tabId(), kLocalId);
  EXPECT_EQ(state().status(), ExplorerStatus::initial);
  EXPECT_EQ(state().themeMode(), AppThemeMode::dark);
  EXPECT_TRUE(state().savedConnections().empty());
}

TEST_F(ExplorerSessions, ConnectingTheSameHostAndUserReusesTheConnectedServer) {
  connect(server("srv-1"), remote);
  const TabModel second = connect(server("other-id"), remote + "/z");
  EXPECT_EQ(second.serverId(), "srv-1");
  EXPECT_EQ(state().connections().size(), 1u);
  EXPECT_EQ(state().tabs().size(), 3u);
  EXPECT_FALSE(hasSession("other-id"));
  EXPECT_FALSE(servers->connects.contains("other-id"));
  EXPECT_EQ(namesOf(second), std::vector<std::string>{"inner"});
}

// user@host on another port is another machine: it must not borrow the
// connected server's session (its tab would upload and delete on the wrong
// machine). Nothing listens on the other port, so the connect fails.
TEST_F(ExplorerSessions, TheSameHostAndUserOnAnotherPortIsAnotherServer) {
  connect(server("srv-1"), remote);
  ServerConnection otherPort = server("other-port");
  otherPort.port = MemoryServers::kRefusingPort;
  sendAndWait(ConnectServerEvent{otherPort, remote},
              [](const ExplorerState& s) { return s.status() == ExplorerStatus::error; });
  EXPECT_TRUE(state().errorMessage()->starts_with("Connection failed: ")) << *state().errorMessage();
  EXPECT_EQ(state().connections().size(), 1u);
  EXPECT_EQ(state().tabs().size(), 2u);
  EXPECT_FALSE(hasSession("other-port"));
}

TEST_F(ExplorerSessions, FailingInitialFolderLeavesTheSessionOpenAndNoTab) {
  sendAndWait(ConnectServerEvent{server(), remote + "/missing"},
              [](const ExplorerState& s) { return s.status() == ExplorerStatus::error; });
  ASSERT_TRUE(state().errorMessage());
  EXPECT_TRUE(state().errorMessage()->starts_with("Connection failed: ")) << *state().errorMessage();
  EXPECT_EQ(state().tabs().size(), 1u);
  EXPECT_TRUE(state().connections().empty());
  EXPECT_FALSE(state().connectingServerId());
  EXPECT_TRUE(hasSession("srv-1"));
  // The server was saved before the listing failed, and stays saved.
  EXPECT_EQ(runTask(storage().loadConnections()).size(), 1u);

  // The next connect starts by clearing the error and reuses the session.
  const TabModel tab = connect(server(), remote);
  EXPECT_FALSE(state().errorMessage()) << *state().errorMessage();
  EXPECT_EQ(namesOf(tab).size(), 3u);
}

TEST_F(ExplorerSessions, DisconnectRemovesTheServersTabsAndPicksTheLastTab) {
  // "localhost" is a different host text: a second server.
  const TabModel first = connect(server("one", "127.0.0.1"), remote);
  const TabModel second = connect(server("two", "localhost"), remote);
  const TabModel third = connect(server("one", "127.0.0.1"), remote + "/z");
  ASSERT_EQ(state().connections().size(), 2u);

  // Disconnecting a server other than the active tab's keeps the active tab.
  sendAndWait(DisconnectServerEvent{"two"},
              [](const ExplorerState& s) { return s.connections().size() == 1; });
  EXPECT_EQ(state().activeTabId(), third.tabId());
  EXPECT_EQ(state().tabs().size(), 3u);
  EXPECT_FALSE(hasSession("two"));

  // Disconnecting the active tab's server activates the last remaining tab.
  sendAndWait(DisconnectServerEvent{"one"}, [](const ExplorerState& s) { return s.connections().empty(); });
  ASSERT_EQ(state().tabs().size(), 1u);
  EXPECT_EQ(state().activeTabId(), kLocalId);
  // Cached listings and the status stay.
  EXPECT_FALSE(state().childrenFor("one", remote).empty());
  EXPECT_EQ(state().status(), ExplorerStatus::loaded);
  (void)first;
  (void)second;
}

struct PendingCase {
  const char* name;
  bool reconnect;
  bool asSource;     // the server is the task's source (else its target)
  int queuedBefore;  // tasks queued ahead, so that ours waits instead of running
};

class ExplorerTransfersInProgress : public ExplorerBlocTest,
                                    public ::testing::WithParamInterface<PendingCase> {};

TEST_P(ExplorerTransfersInProgress, RefuseDisconnectAndReconnectUntilTheyEnd) {
  const PendingCase& c = GetParam();
  const TabModel tab = connect(server(), remote);
  for (int i = 0; i < c.queuedBefore; ++i) {
    transfers->add(AddTransferTaskEvent{
        "/x", "/y", kLocalId, "elsewhere", kLocalId, "t", TransferType::localToSftp, false, {}, {}});
  }
  AddTransferTaskEvent ours{"/src",
                            "/dst",
                            c.asSource ? "srv-1" : kLocalId,
                            c.asSource ? kLocalId : "srv-1",
                            tab.tabId(),
                            kLocalId,
                            c.asSource ? TransferType::sftpToLocal : TransferType::localToSftp,
                            false,
                            {},
                            {}};
  transfers->add(ours);
  pumpUntil([&] { return tasks().size() == std::size_t(c.queuedBefore) + 1; });
  const auto expectedStatus =
      c.queuedBefore >= TransferBloc::kMaxRunning ? TransferStatus::waiting : TransferStatus::running;
  pumpUntil([&] { return tasks().back().status == expectedStatus; });

  const std::string refused =
      c.reconnect ? "Cannot reconnect: File transfers are still in progress for this server."
                  : "Cannot disconnect: File transfers are still in progress for this server.";
  const auto before = state();
  if (c.reconnect) {
    sendAndSettle(ReconnectServerEvent{"srv-1"});
  } else {
    sendAndSettle(DisconnectServerEvent{"srv-1"});
  }
  EXPECT_EQ(state().errorMessage(), refused);
  EXPECT_EQ(state().tabs(), before.tabs());
  EXPECT_EQ(state().connections().size(), 1u);
  EXPECT_TRUE(hasSession("srv-1"));

  executors->open();
  pumpUntil([&] {
    return std::all_of(tasks().begin(), tasks().end(), [](const TransferTask& t) { return t.isFinished(); });
  });
  if (c.reconnect) {
    sendAndWait(ReconnectServerEvent{"srv-1"}, [](const ExplorerState& s) {
      return s.status() == ExplorerStatus::loaded && !s.connectingServerId() && !s.errorMessage();
    });
    EXPECT_TRUE(hasSession("srv-1"));
  } else {
    sendAndWait(DisconnectServerEvent{"srv-1"},
                [](const ExplorerState& s) { return s.connections().empty(); });
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExplorerTransfersInProgress,
                         ::testing::Values(PendingCase{"DisconnectSourceRunning", false, true, 0},
                                           PendingCase{"DisconnectTargetWaiting", false, false, 3},
                                           PendingCase{"ReconnectTargetRunning", true, false, 0},
                                           PendingCase{"ReconnectSourceWaiting", true, true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExplorerSessions, ReconnectRelistsTheServersTabs) {
  const TabModel tab = connect(server(), remote);
  servers->remove(remote + "/b.txt");
  const int trigger = state().refreshTrigger();
  sendAndWait(ReconnectServerEvent{"srv-1"}, [&](const ExplorerState& s) {
    return s.refreshTrigger() > trigger && !s.connectingServerId();
  });
  EXPECT_EQ(state().status(), ExplorerStatus::loaded);
  EXPECT_EQ(namesOf(state().activeTab()), (std::vector<std::string>{"z", "A"}));
  EXPECT_TRUE(hasSession("srv-1"));
  EXPECT_EQ(state().tabs().size(), 2u);
  (void)tab;

  // A server that is neither connected nor saved: nothing happens.
  const std::size_t count = published.size();
  sendAndSettle(ReconnectServerEvent{"unknown"});
  EXPECT_EQ(published.size(), count);
}

TEST_F(ExplorerSessions, TabRules) {
  const TabModel a = connect(server(), remote);
  const TabModel b = connect(server(), remote + "/z");
  // The local tab cannot be closed.
  const std::size_t count = published.size();
  sendAndSettle(CloseTabEvent{kLocalId});
  sendAndSettle(CloseTabEvent{"no-such-tab"});
  EXPECT_EQ(published.size(), count);

  // A locked tab cannot be closed or navigated.
  sendAndWait(DropFilesEvent{DragPayload::remote(a.tabId(), "srv-1", remoteEntry(remote, "b.txt")), kLocalId,
                             kLocalId, temp.path()},
              [&](const ExplorerState& s) { return s.tabById(a.tabId())->isLocked(); });
  sendAndSettle(CloseTabEvent{a.tabId()});
  sendAndSettle(NavigateToEvent{a.tabId(), remote + "/z"});
  EXPECT_EQ(state().tabs().size(), 3u);
  EXPECT_EQ(state().tabById(a.tabId())->currentPath(), remote);
  executors->open();
  pumpUntil([&] { return !state().tabById(a.tabId())->isLocked(); });

  // Closing a tab that is not active keeps the active one.
  sendAndWait(SelectTabEvent{a.tabId()},
              [&](const ExplorerState& s) { return s.activeTabId() == a.tabId(); });
  sendAndWait(CloseTabEvent{b.tabId()}, [](const ExplorerState& s) { return s.tabs().size() == 2; });
  EXPECT_EQ(state().activeTabId(), a.tabId());
  // Closing the active tab activates the last one.
  sendAndWait(CloseTabEvent{a.tabId()}, [](const ExplorerState& s) { return s.tabs().size() == 1; });
  EXPECT_EQ(state().activeTabId(), kLocalId);
  // Selecting an id that names no tab shows the local tab.
  sendAndWait(SelectTabEvent{"ghost"}, [](const ExplorerState& s) { return s.activeTabId() == "ghost"; });
  EXPECT_EQ(state().activeTab().tabId(), kLocalId);
  // The closed tabs' listings stay cached.
  EXPECT_FALSE(state().childrenFor("srv-1", remote + "/z").empty());
}

TEST_F(ExplorerSessions, NavigationHistoryAndTheCache) {
  const TabModel tab = connect(server(), remote);
  const std::string z = remote + "/z";
  sendAndWait(NavigateToEvent{tab.tabId(), z},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->currentPath() == z; });
  EXPECT_EQ(state().status(), ExplorerStatus::loaded);
  EXPECT_EQ(namesOf(*state().tabById(tab.tabId())), std::vector<std::string>{"inner"});
  sendAndWait(NavigateToEvent{tab.tabId(), z + "/inner"},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->historyIndex() == 2; });
  sendAndWait(NavigateBackEvent{tab.tabId()},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->currentPath() == z; });
  sendAndWait(NavigateBackEvent{tab.tabId()},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->currentPath() == remote; });
  // At the start of the history, back does nothing.
  const std::size_t count = published.size();
  sendAndSettle(NavigateBackEvent{tab.tabId()});
  EXPECT_EQ(published.size(), count);
  sendAndWait(NavigateForwardEvent{tab.tabId()},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->currentPath() == z; });
  // Navigating from the middle drops the forward entries.
  sendAndWait(NavigateToEvent{tab.tabId(), remote + "/A"},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->currentPath() == remote + "/A"; });
  EXPECT_EQ(state().tabById(tab.tabId())->history(), (std::vector<std::string>{remote, z, remote + "/A"}));
  EXPECT_FALSE(state().tabById(tab.tabId())->canGoForward());
  // A folder that cannot be listed is navigated to and shows empty, silently.
  EXPECT_TRUE(namesOf(*state().tabById(tab.tabId())).empty());
  EXPECT_FALSE(state().errorMessage());

  // The local tab navigates without listing anything.
  sendAndWait(NavigateToEvent{kLocalId, "/tmp"},
              [](const ExplorerState& s) { return s.tabById(kLocalId)->currentPath() == "/tmp"; });
  EXPECT_FALSE(state().directoryCache().contains(cacheKey(kLocalId, "/tmp")));
}

// The home folder is asked of the server once per session; a link to a
// folder opens its target, while links stay files in the listing.
TEST_F(ExplorerSessions, HomeFolderAndLinksToFolders) {
  servers->home = remote + "/z";
  servers->addLink(remote + "/to-inner", remote + "/z/inner");
  servers->addLink(remote + "/to-file", remote + "/b.txt");
  servers->addLink(remote + "/dangling", remote + "/nowhere");
  const TabModel tab = connect(server(), remote);
  const auto path = [&] { return state().tabById(tab.tabId())->currentPath(); };
  const auto history = [&] { return state().tabById(tab.tabId())->history(); };

  std::vector<std::string> files;
  for (const auto& file : state().filesForTab(*state().tabById(tab.tabId())))
    if (file.isLink) files.push_back(file.name + (file.isDirectory ? "/" : ""));
  EXPECT_EQ(files, (std::vector<std::string>{"dangling", "to-file", "to-inner"})) << "links are files";

  sendAndWait(OpenLinkEvent{tab.tabId(), remote + "/to-inner"},
              [&](const ExplorerState&) { return path() == remote + "/z/inner"; });
  EXPECT_EQ(namesOf(*state().tabById(tab.tabId())), std::vector<std::string>{"deep.txt"});
  // Links to a file or to nothing do nothing; the home folder comes after them.
  send(OpenLinkEvent{tab.tabId(), remote + "/to-file"});
  send(OpenLinkEvent{tab.tabId(), remote + "/dangling"});
  sendAndWait(GoHomeEvent{tab.tabId()}, [&](const ExplorerState&) { return path() == remote + "/z"; });
  EXPECT_EQ(history(), (std::vector<std::string>{remote, remote + "/z/inner", remote + "/z"}));
  EXPECT_FALSE(state().errorMessage());

  const int asked = servers->realPaths;
  sendAndWait(NavigateBackEvent{tab.tabId()},
              [&](const ExplorerState&) { return path() == remote + "/z/inner"; });
  sendAndWait(GoHomeEvent{tab.tabId()}, [&](const ExplorerState&) { return path() == remote + "/z"; });
  EXPECT_EQ(servers->realPaths, asked) << "known for the session";

  // A new session asks again, and finds where the home folder is now.
  servers->home = remote;
  const std::size_t since = published.size();
  sendAndWait(ReconnectServerEvent{"srv-1"}, [&](const ExplorerState& s) {
    const bool started =
        std::any_of(published.begin() + long(since), published.end(),
                    [](const ExplorerState& p) { return p.connectingServerId().has_value(); });
    return started && !s.connectingServerId();
  });
  sendAndWait(GoHomeEvent{tab.tabId()}, [&](const ExplorerState&) { return path() == remote; });
  EXPECT_EQ(servers->realPaths, asked + 1);
}

// A listing nobody will look at any more is cancelled: its tab went to
// another folder, or closed, or its server was disconnected.
TEST_F(ExplorerSessions, ListingsNobodyWaitsForAreCancelled) {
  const std::string endless = remote + "/z";
  servers->endless.insert(endless);
  struct Case {
    const char* what;
    std::function<void(const TabModel&)> leave;
    std::function<bool(const ExplorerState&, const TabModel&)> left;
  };
  const std::vector<Case> cases = {
      {"navigating elsewhere",
       [&](const TabModel& tab) {
         bloc->add(NavigateToEvent{tab.tabId(), remote + "/A"});
       },
       [&](const ExplorerState& s, const TabModel& tab) {
         return s.tabById(tab.tabId())->currentPath() == remote + "/A";
       }},
      {"closing the tab", [&](const TabModel& tab) { bloc->add(CloseTabEvent{tab.tabId()}); },
       [](const ExplorerState& s, const TabModel& tab) { return !s.tabById(tab.tabId()); }},
      {"disconnecting", [&](const TabModel&) { bloc->add(DisconnectServerEvent{"srv-1"}); },
       [](const ExplorerState& s, const TabModel&) { return s.connections().empty(); }},
  };
  for (const Case& leave : cases) {
    SCOPED_TRACE(leave.what);
    const TabModel tab = connect(server(), remote);
    const int cancelled = servers->cancelledListings;
    const int started = servers->endlessListings;
    send(NavigateToEvent{tab.tabId(), endless});
    pumpUntil([&] { return servers->endlessListings == started + 1; });
    leave.leave(tab);
    pumpUntil([&] { return servers->cancelledListings == cancelled + 1 && leave.left(state(), tab); });
    pumpUntil([&] { return state().status() == ExplorerStatus::loaded; });
    // The endless folder was never entered.
    if (const TabModel* still = state().tabById(tab.tabId())) EXPECT_NE(still->currentPath(), endless);
    EXPECT_FALSE(state().directoryCache().contains(cacheKey("srv-1", endless)));
  }
}

// A folder too large to list whole shows the entries kept and says so.
TEST_F(ExplorerSessions, ACappedListingShowsItsEntriesWithANotice) {
  servers->capped.insert(remote);
  const TabModel tab = connect(server(), remote);
  EXPECT_EQ(namesOf(tab), (std::vector<std::string>{"z", "A", "b.txt"}));
  ASSERT_TRUE(state().errorMessage());
  EXPECT_EQ(*state().errorMessage(),
            "This folder has more entries than can be listed: only the first 3 are shown");
}

TEST_F(ExplorerSessions, RefreshRules) {
  // The local tab, and an id that names no tab, only raise the trigger.
  for (const auto& id : {std::string(kLocalId), std::string("no-such-tab")}) {
    const int trigger = state().refreshTrigger();
    const auto cache = state().sharedDirectoryCache();
    sendAndWait(RefreshDirectoryEvent{id},
                [&](const ExplorerState& s) { return s.refreshTrigger() == trigger + 1; });
    EXPECT_TRUE(state().sharedDirectoryCache().sameAs(cache));
  }
  // An SFTP tab lists its folder again.
  const TabModel tab = connect(server(), remote);
  servers->addFile(remote + "/new.txt");
  const int trigger = state().refreshTrigger();
  sendAndWait(RefreshDirectoryEvent{tab.tabId()},
              [&](const ExplorerState& s) { return s.refreshTrigger() == trigger + 1; });
  EXPECT_EQ(namesOf(tab), (std::vector<std::string>{"z", "A", "b.txt", "new.txt"}));
  // The folder was shown empty for a moment while it was listed again.
  const bool sawEmpty = std::any_of(published.begin(), published.end(), [&](const ExplorerState& s) {
    return s.tabs().size() == 2 && !s.directoryCache().contains(cacheKey("srv-1", remote));
  });
  EXPECT_TRUE(sawEmpty);
}

// A refresh that cannot list (the folder was removed, the server went away)
// keeps what was shown and says why, instead of showing an empty folder.
TEST_F(ExplorerSessions, AFailedRefreshKeepsTheListingAndShowsTheFailure) {
  const TabModel tab = connect(server(), remote + "/z");
  const auto before = namesOf(tab);
  ASSERT_EQ(before, std::vector<std::string>{"inner"});
  servers->remove(remote + "/z");
  const int trigger = state().refreshTrigger();
  sendAndWait(RefreshDirectoryEvent{tab.tabId()},
              [&](const ExplorerState& s) { return s.refreshTrigger() == trigger + 1; });
  EXPECT_EQ(namesOf(tab), before);
  ASSERT_TRUE(state().errorMessage());
  EXPECT_TRUE(state().errorMessage()->starts_with("Failed to refresh: ")) << *state().errorMessage();
  EXPECT_GT(state().errorMessage()->size(), std::string("Failed to refresh: ").size());
}

TEST_F(ExplorerSessions, TreeExpansionUsesTheCache) {
  connect(server(), remote);
  const std::string z = remote + "/z";
  sendAndWait(ExpandTreeNodeEvent{"srv-1", z},
              [&](const ExplorerState& s) { return s.isExpanded("srv-1", z); });
  EXPECT_EQ(namesIn(state().childrenFor("srv-1", z)), std::vector<std::string>{"inner"});
  sendAndWait(CollapseTreeNodeEvent{"srv-1", z},
              [&](const ExplorerState& s) { return !s.isExpanded("srv-1", z); });
  EXPECT_FALSE(state().childrenFor("srv-1", z).empty());
  // Expanding again uses the cached listing: a change on the server is not seen.
  servers->remove(z + "/inner");
  sendAndWait(ExpandTreeNodeEvent{"srv-1", z},
              [&](const ExplorerState& s) { return s.isExpanded("srv-1", z); });
  EXPECT_EQ(namesIn(state().childrenFor("srv-1", z)), std::vector<std::string>{"inner"});
  // A folder that cannot be listed is marked expanded with no children.
  sendAndWait(ExpandTreeNodeEvent{"srv-1", remote + "/nope"},
              [&](const ExplorerState& s) { return s.isExpanded("srv-1", remote + "/nope"); });
  EXPECT_TRUE(state().childrenFor("srv-1", remote + "/nope").empty());
  EXPECT_FALSE(state().errorMessage());
}

TEST_F(ExplorerSessions, OpenTabOnlyForAConnectedServer) {
  connect(server(), remote);
  const std::size_t count = published.size();
  sendAndSettle(AddTabEvent{"not-connected", "/"});
  EXPECT_EQ(published.size(), count);
  sendAndWait(AddTabEvent{"srv-1", remote + "/z"},
              [](const ExplorerState& s) { return s.tabs().size() == 3; });
  EXPECT_EQ(state().activeTab().currentPath(), remote + "/z");
  EXPECT_EQ(namesOf(state().activeTab()), std::vector<std::string>{"inner"});
}

TEST_F(ExplorerSessions, RemovingASavedServerKeepsItsSessionAndTabs) {
  connect(server(), remote);
  ASSERT_EQ(state().savedConnections().size(), 1u);
  sendAndWait(RemoveSavedConnectionEvent{"srv-1"},
              [](const ExplorerState& s) { return s.savedConnections().empty(); });
  EXPECT_EQ(state().connections().size(), 1u);
  EXPECT_EQ(state().tabs().size(), 2u);
  EXPECT_TRUE(hasSession("srv-1"));
  // And the store agrees: a new explorer starts without it.
  stopBloc();
  startBloc();
  EXPECT_TRUE(state().savedConnections().empty());
}

TEST_F(ExplorerSessions, NavigationKeepsALockTakenWhileItWaited) {
  const TabModel tab = connect(server(), remote);
  const SftpFileModel entry = remoteEntry(remote, "b.txt");
  // Navigate (the listing takes a round trip) and lock the tab meanwhile.
  send(NavigateToEvent{tab.tabId(), remote + "/z"});
  send(DropFilesEvent{DragPayload::remote(tab.tabId(), "srv-1", entry), kLocalId, kLocalId, temp.path()});
  pumpUntil([&] { return state().tabById(tab.tabId())->currentPath() == remote + "/z"; });
  EXPECT_TRUE(state().tabById(tab.tabId())->isLocked());
}

}  // namespace
}  // namespace prellix::test
