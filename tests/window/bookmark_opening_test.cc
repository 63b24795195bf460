#include "features/explorer/bookmark_opening.h"

#include <gtest/gtest.h>

namespace prellix {
namespace {

const std::string kServerA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kServerB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

ServerConnection serverA() {
  return ServerConnection(kServerA, "a.example", 22, "ann");
}
// The same id saved twice under other records: the first one counts.
ServerConnection serverASavedFirst() {
  return ServerConnection(kServerA, "a.example", 2200, "ann", "first");
}
ServerConnection serverASavedSecond() {
  return ServerConnection(kServerA, "a.example", 2201, "ann", "second");
}

// A state with the given tabs (after the local tab), connections, saved servers and active tab.
ExplorerState stateWith(std::vector<TabModel> remoteTabs, ExplorerState::ConnectionList connected,
                        ExplorerState::ConnectionList saved, std::string activeTabId = kLocalId) {
  ExplorerState::TabList tabs{TabModel::local()};
  for (auto& tab : remoteTabs) tabs.push_back(std::move(tab));
  return ExplorerState().copyWith({.connections = std::move(connected),
                                   .savedConnections = std::move(saved),
                                   .tabs = std::move(tabs),
                                   .activeTabId = std::move(activeTabId)});
}

// The events as text, so that a table can say what it expects.
std::string describe(const std::vector<ExplorerEvent>& events) {
  std::string text;
  for (const auto& event : events) {
    if (!text.empty()) text += "; ";
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, SelectTabEvent>) {
            text += "select " + e.tabId;
          } else if constexpr (std::is_same_v<E, NavigateToEvent>) {
            text += "navigate " + e.tabId + " " + e.path;
          } else if constexpr (std::is_same_v<E, AddTabEvent>) {
            text += "add tab " + e.serverId + " " + e.path;
          } else if constexpr (std::is_same_v<E, ConnectServerEvent>) {
            text += "connect " + e.connection.displayName + " " + e.initialPath.value_or("(none)");
          } else {
            text += "other";
          }
        },
        event);
  }
  return text;
}

TEST(BookmarkOpeningTest, FiveWayRule) {
  const auto tab1 = TabModel::sftp("tab-1", kServerA, "ann@a.example", "/");
  const auto tab2 = TabModel::sftp("tab-2", kServerA, "ann@a.example", "/var");
  const auto otherTab = TabModel::sftp("tab-b", kServerB, "bo@b.example", "/");
  struct Case {
    const char* what;
    Bookmark bookmark;
    ExplorerState state;
    std::string expected;
  };
  const Case cases[] = {
      {"local bookmark, even with other tabs active", Bookmark("1", kLocalId, "/home/me", "Local"),
       stateWith({tab1}, {serverA()}, {}, "tab-1"), "select __local__; navigate __local__ /home/me"},
      {"first of two open tabs of the server, in tab order", Bookmark("2", kServerA, "/srv", "a.example"),
       stateWith({otherTab, tab2, tab1}, {serverA()}, {serverA()}, "tab-b"),
       "select tab-2; navigate tab-2 /srv"},
      {"connected without a tab: a new tab", Bookmark("3", kServerA, "/srv/", "a.example"),
       stateWith({otherTab}, {serverA()}, {serverA()}), "add tab " + kServerA + " /srv/"},
      {"saved only: connect the first saved record with the folder",
       Bookmark("4", kServerA, "/data", "a.example"),
       stateWith({}, {}, {serverASavedFirst(), serverASavedSecond()}), "connect first /data"},
      {"unknown server: the active remote tab navigates", Bookmark("5", "gone", "/x", "old.example"),
       stateWith({otherTab}, {}, {}, "tab-b"), "navigate tab-b /x"},
      {"unknown server: the active local tab navigates", Bookmark("6", "gone", "/x", "old.example"),
       stateWith({}, {}, {}), "navigate __local__ /x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(bookmarkOpeningEvents(c.bookmark, c.state)), c.expected) << c.what;
}

}  // namespace
}  // namespace prellix
