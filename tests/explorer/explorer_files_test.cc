// File operations, the clipboard, paste and drop, over servers held in memory
// and temporary local folders.
#include <cerrno>
#include <filesystem>

#include "explorer/explorer_bloc_fixture.h"
#include "features/explorer/files/local_file_operations.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

class ExplorerFiles : public ExplorerBlocTest {
 protected:
  void SetUp() override {
    ExplorerBlocTest::SetUp();
    servers->addFile(remote + "/a.txt");
    servers->addFile(remote + "/dir/sub/f.txt");
    local = temp / "local";
    fs::create_directories(local);
    tab = connect(server(), remote);
  }

  // Sends event and waits until the operation has ended: the refresh trigger
  // grew or the error text changed.
  void operate(ExplorerEvent event) {
    const int trigger = state().refreshTrigger();
    const auto error = state().errorMessage();
    const std::size_t since = published.size();
    send(std::move(event));
    pumpUntil([&] {
      if (state().refreshTrigger() > trigger) return true;
      // The operation clears the error as it starts, so its own failure is
      // a new text even when it repeats the one before.
      bool cleared = false;
      for (std::size_t i = since; i < published.size(); ++i) {
        if (!published[i].errorMessage()) cleared = true;
        if (published[i].errorMessage() && (cleared || published[i].errorMessage() != error)) return true;
      }
      return false;
    });
    settle();
  }

  std::string error() const { return state().errorMessage().value_or(""); }

  // Sets an unrelated error text, so that the next case's text is seen as new
  // even when it repeats the previous one.
  void resetError() {
    writeText(temp / "file-in-the-way", "");
    sendAndWait(CreateDirectoryEvent{kLocalId, kLocalId, temp / "file-in-the-way", "x"},
                [](const ExplorerState& s) {
                  return s.errorMessage() && s.errorMessage()->starts_with("Failed to create directory: ");
                });
  }

  std::string local;
  TabModel tab = TabModel::local();
};

TEST_F(ExplorerFiles, CreateDirectory) {
  struct Case {
    std::string server, parent, name, created;
  };
  const Case cases[] = {
      {"srv-1", remote + "/", "logs", remote + "/logs"},
      {"srv-1", remote, "logs2", remote + "/logs2"},
      {kLocalId, local + "/", "logs", local + "/logs"},
      {kLocalId, local, "deep/er", local + "/deep/er"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created);
    const int trigger = state().refreshTrigger();
    operate(CreateDirectoryEvent{c.server == kLocalId ? kLocalId : tab.tabId(), c.server, c.parent, c.name});
    EXPECT_TRUE(c.server == kLocalId ? fs::is_directory(c.created) : servers->isFolder(c.created));
    EXPECT_GT(state().refreshTrigger(), trigger);
  }
  EXPECT_FALSE(state().errorMessage());
  // Failures name the operation, then the library's or the system's text.
  operate(CreateDirectoryEvent{tab.tabId(), "srv-1", remote, "logs"});
  EXPECT_TRUE(error().starts_with("Failed to create directory: ")) << error();
  writeText(local + "/file", "x");
  operate(CreateDirectoryEvent{kLocalId, kLocalId, local + "/file", "child"});
  EXPECT_TRUE(error().starts_with("Failed to create directory: Cannot create " + local + "/file/child: "))
      << error();
}

TEST_F(ExplorerFiles, DeleteLocalGoesOnPastAFailureAndRemovesLinksAsLinks) {
  writeText(local + "/one.txt", "1");
  fs::create_directories(local + "/tree/inner");
  writeText(local + "/tree/inner/x", "x");
  const std::string kept = temp / "kept";
  writeText(kept + "/precious", "p");
  fs::create_directory_symlink(kept, local + "/tree/link-inside");
  fs::create_directory_symlink(kept, local + "/link-given");
  fs::create_symlink(local + "/nowhere", local + "/dangling");
  // Even root cannot unlink a file of /proc.
  const std::string undeletable = "/proc/self/status";
  const int trigger = state().refreshTrigger();
  operate(DeleteFilesEvent{
      kLocalId,
      kLocalId,
      {},
      std::vector<std::string>{local + "/one.txt", undeletable, local + "/tree", local + "/missing",
                               local + "/link-given/", local + "/dangling"}});
  EXPECT_GT(state().refreshTrigger(), trigger);
  EXPECT_TRUE(error().starts_with("Failed to delete " + undeletable + ": ")) << error();
  EXPECT_TRUE(fs::is_empty(local));
  EXPECT_EQ(readText(kept + "/precious"), "p");

  // Without local paths nothing happens.
  const std::size_t count = published.size();
  sendAndSettle(DeleteFilesEvent{kLocalId, kLocalId, {}, std::nullopt});
  EXPECT_EQ(published.size(), count);
}

TEST_F(ExplorerFiles, DeleteRemoteStopsAtTheFirstFailure) {
  const SftpFileModel folder = remoteEntry(remote, "dir");
  const SftpFileModel file = remoteEntry(remote, "a.txt");
  SftpFileModel missing = file;
  missing.path = remote + "/gone.txt";
  servers->addFile(remote + "/after.txt");
  SftpFileModel after = remoteEntry(remote, "after.txt");

  const int trigger = state().refreshTrigger();
  operate(DeleteFilesEvent{tab.tabId(), "srv-1", {folder, missing, after}, std::nullopt});
  EXPECT_TRUE(error().starts_with("Failed to delete: ")) << error();
  EXPECT_FALSE(servers->exists(remote + "/dir"));
  EXPECT_TRUE(servers->exists(remote + "/after.txt"));
  EXPECT_EQ(state().refreshTrigger(), trigger);  // no refresh after a failure

  operate(DeleteFilesEvent{tab.tabId(), "srv-1", {file, after}, std::nullopt});
  EXPECT_GT(state().refreshTrigger(), trigger);
  EXPECT_FALSE(servers->exists(remote + "/a.txt"));
  EXPECT_FALSE(servers->exists(remote + "/after.txt"));
  // The tab's folder was listed again.
  pumpUntil([&] { return namesOf(tab).empty(); });
}

TEST_F(ExplorerFiles, Rename) {
  operate(RenameFileEvent{tab.tabId(), "srv-1", remote + "/a.txt", "b.txt", false});
  EXPECT_TRUE(servers->exists(remote + "/b.txt"));
  EXPECT_FALSE(servers->exists(remote + "/a.txt"));
  pumpUntil([&] { return namesOf(tab) == std::vector<std::string>{"dir", "b.txt"}; });

  writeText(local + "/old.txt", "o");
  fs::create_directories(local + "/folder");
  operate(RenameFileEvent{kLocalId, kLocalId, local + "/old.txt", "new.txt", true});
  operate(RenameFileEvent{kLocalId, kLocalId, local + "/folder", "renamed", true});
  EXPECT_EQ(readText(local + "/new.txt"), "o");
  EXPECT_TRUE(fs::is_directory(local + "/renamed"));
  EXPECT_FALSE(state().errorMessage());

  struct Failure {
    RenameFileEvent event;
    std::string prefix;
  };
  writeText(local + "/other.txt", "keep me");
  const Failure failures[] = {
      {{tab.tabId(), "srv-1", remote + "/missing", "x", false}, "Failed to rename: "},
      // A local rename never replaces what is at the target.
      {{kLocalId, kLocalId, local + "/new.txt", "other.txt", true}, "Failed to rename: Cannot rename "},
      // A new name is a name, not a path somewhere else.
      {{kLocalId, kLocalId, local + "/new.txt", "../escaped.txt", true}, "Failed to rename: Invalid name: "},
      {{tab.tabId(), "srv-1", remote + "/b.txt", "..", false}, "Failed to rename: Invalid name: "},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.event.newName);
    resetError();
    operate(f.event);
    EXPECT_TRUE(error().starts_with(f.prefix)) << error();
  }
  EXPECT_EQ(readText(local + "/other.txt"), "keep me");
  EXPECT_FALSE(fs::exists(temp / "escaped.txt"));
}

// File systems that refuse RENAME_NOREPLACE (NFS, many FUSE file systems)
// answer EINVAL; a rename there still moves the entry and still never
// replaces what is at the target.
TEST(LocalRename, WithoutTheNoReplaceFlagNothingIsReplaced) {
  TempDir dir;
  const auto refuseFlag = [](const char*, const char*) {
    errno = EINVAL;
    return -1;
  };
  struct Case {
    const char* name;
    std::string from, to;
    bool moves;
  };
  writeText(dir / "file.txt", "file");
  writeText(dir / "taken.txt", "taken");
  writeText(dir / "folder/inner.txt", "inner");
  fs::create_directories(dir / "empty-folder");
  fs::create_symlink("nowhere", dir / "link");
  const Case cases[] = {
      {"file to a free name", dir / "file.txt", dir / "moved.txt", true},
      {"file onto a file", dir / "moved.txt", dir / "taken.txt", false},
      {"file onto a folder", dir / "moved.txt", dir / "empty-folder", false},
      {"folder to a free name", dir / "folder", dir / "renamed", true},
      // A plain rename would put it in place of the empty folder.
      {"folder onto an empty folder", dir / "renamed", dir / "empty-folder", false},
      {"folder onto a file", dir / "renamed", dir / "taken.txt", false},
      {"link that leads nowhere, as the link", dir / "link", dir / "moved-link", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    try {
      local_files::rename(c.from, c.to, refuseFlag);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (c.moves) {
      EXPECT_EQ(error, "");
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.from)));
      EXPECT_TRUE(fs::exists(fs::symlink_status(c.to)));
    } else {
      EXPECT_EQ(error, "Cannot rename " + c.from + " to " + c.to + ": File exists");
      EXPECT_TRUE(fs::exists(c.from));
    }
  }
  EXPECT_EQ(readText(dir / "moved.txt"), "file");
  EXPECT_EQ(readText(dir / "taken.txt"), "taken");
  EXPECT_EQ(readText(dir / "renamed/inner.txt"), "inner");
  EXPECT_TRUE(fs::is_empty(dir / "empty-folder"));
  EXPECT_TRUE(fs::is_symlink(dir / "moved-link"));
  EXPECT_EQ(fs::hard_link_count(dir / "moved.txt"), 1u) << "the old name is gone";
}

// The error is kept as text and equal states are not published: a failure
// repeated by the user would show nothing without the error going when the
// next operation starts. Refreshes the explorer makes after its own changes
// leave the error standing; a dismissal clears it.
TEST_F(ExplorerFiles, EachOperationStartsWithoutTheErrorOfTheOneBefore) {
  auto announced = [&](std::size_t since) {
    std::vector<std::string> texts;
    std::optional<std::string> last = since > 0 ? published[since - 1].errorMessage() : std::nullopt;
    for (std::size_t i = since; i < published.size(); ++i) {
      if (published[i].errorMessage() && published[i].errorMessage() != last)
        texts.push_back(*published[i].errorMessage());
      last = published[i].errorMessage();
    }
    return texts;
  };
  const RenameFileEvent failing{tab.tabId(), "srv-1", remote + "/missing", "x", false};
  std::size_t since = published.size();
  operate(failing);
  operate(failing);
  const auto twice = announced(since);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0], twice[1]);
  EXPECT_TRUE(twice[0].starts_with("Failed to rename: ")) << twice[0];

  // A user's refresh starts afresh; the explorer's own after a change does not.
  const int trigger = state().refreshTrigger();
  sendAndWait(RefreshDirectoryEvent{tab.tabId(), true},
              [&](const ExplorerState& s) { return s.refreshTrigger() > trigger; });
  EXPECT_EQ(state().errorMessage(), twice[1]);
  sendAndWait(RefreshDirectoryEvent{tab.tabId()},
              [&](const ExplorerState& s) { return s.refreshTrigger() > trigger + 1; });
  EXPECT_FALSE(state().errorMessage());

  operate(failing);
  ASSERT_TRUE(state().errorMessage());
  sendAndWait(ClearErrorEvent{}, [](const ExplorerState& s) { return !s.errorMessage(); });
}

TEST_F(ExplorerFiles, MoveRefusals) {
  struct Case {
    const char* name;
    std::string sourceServer, targetServer;
    std::vector<std::string> paths;
    std::string target;
    std::string message;
  };
  const std::string self = "Cannot move a folder into itself or its subdirectories.";
  const std::string cross =
      "Cross-server moves are not supported directly yet. Please copy and delete instead.";
  const Case cases[] = {
      {"IntoItself", "srv-1", "srv-1", {"/data/x"}, "/data/x", self},
      {"IntoOwnSubfolder", "srv-1", "srv-1", {"/data/a", "/data/x"}, "/data/x/y", self},
      {"IntoOwnSubfolderTrailingSlash", kLocalId, kLocalId, {"/data/x/"}, "/data/x/y/", self},
      {"LocalToServer", kLocalId, "srv-1", {"/data/x"}, "/srv", cross},
      {"ServerToLocal", "srv-1", kLocalId, {"/data/x"}, "/srv", cross},
      {"ServerToServer", "srv-1", "srv-2", {"/data/x"}, "/srv", cross},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetError();
    sendAndWait(MoveFilesEvent{"t1", "t2", c.sourceServer, c.targetServer, c.paths, c.target},
                [&](const ExplorerState& s) { return s.errorMessage() == c.message; });
  }
}

TEST_F(ExplorerFiles, MoveOnOneServerAndLocally) {
  // /dir into /dirx is allowed: the check compares with a trailing slash.
  servers->addFolder(remote + "/dirx");
  const int trigger = state().refreshTrigger();
  operate(MoveFilesEvent{
      tab.tabId(), tab.tabId(), "srv-1", "srv-1", {remote + "/dir", remote + "/a.txt"}, remote + "/dirx"});
  EXPECT_FALSE(state().errorMessage());
  EXPECT_GT(state().refreshTrigger(), trigger);
  EXPECT_TRUE(servers->exists(remote + "/dirx/dir/sub/f.txt"));
  EXPECT_TRUE(servers->exists(remote + "/dirx/a.txt"));

  writeText(local + "/m.txt", "m");
  fs::create_directories(local + "/into");
  fs::create_directories(local + "/folder/inside");
  operate(MoveFilesEvent{
      kLocalId, kLocalId, kLocalId, kLocalId, {local + "/m.txt", local + "/folder"}, local + "/into"});
  EXPECT_TRUE(fs::exists(local + "/into/m.txt"));
  EXPECT_TRUE(fs::exists(local + "/into/folder/inside"));

  // A failure stops at that entry; those before it stay moved.
  servers->addFile(remote + "/c.txt");
  operate(MoveFilesEvent{
      tab.tabId(), tab.tabId(), "srv-1", "srv-1", {remote + "/c.txt", remote + "/nope"}, remote + "/dirx"});
  EXPECT_TRUE(error().starts_with("Failed to move: ")) << error();
  EXPECT_TRUE(servers->exists(remote + "/dirx/c.txt"));
}

TEST_F(ExplorerFiles, CopyAndClearTheClipboard) {
  const SftpFileModel file = remoteEntry(remote, "a.txt");
  sendAndWait(CopyFilesEvent{{file}, "srv-1", tab.tabId()},
              [](const ExplorerState& s) { return bool(s.clipboard()); });
  EXPECT_FALSE(state().clipboard()->isFromLocal());
  EXPECT_EQ(state().clipboard()->sourceTabId, tab.tabId());
  // Copying the same thing again makes a new clipboard, which is a change.
  const auto first = state().clipboard();
  sendAndWait(CopyFilesEvent{{file}, "srv-1", tab.tabId()},
              [&](const ExplorerState& s) { return s.clipboard() != first; });
  sendAndWait(CopyLocalFilesEvent{{local + "/x"}},
              [](const ExplorerState& s) { return s.clipboard()->isFromLocal(); });
  EXPECT_EQ(state().clipboard()->sourceServerId, kLocalId);
  sendAndWait(ClearClipboardEvent{}, [](const ExplorerState& s) { return !s.clipboard(); });
}

TEST_F(ExplorerFiles, PasteRemoteEntriesIntoTheLocalPanel) {
  const SftpFileModel file = remoteEntry(remote, "a.txt");
  const SftpFileModel folder = remoteEntry(remote, "dir");
  sendAndWait(CopyFilesEvent{{file, folder}, "srv-1", tab.tabId()},
              [](const ExplorerState& s) { return bool(s.clipboard()); });
  sendAndWait(PasteFilesEvent{kLocalId, kLocalId, local},
              [](const ExplorerState& s) { return !s.clipboard(); });
  EXPECT_TRUE(state().tabById(tab.tabId())->isLocked());
  pumpUntil([&] { return tasks().size() == 2; });
  const TransferTask& first = tasks()[0];
  EXPECT_EQ(first.type, TransferType::sftpToLocal);
  EXPECT_EQ(first.sourcePath, remote + "/a.txt");
  EXPECT_EQ(first.targetPath, local + "/a.txt");
  EXPECT_EQ(first.sourceServerId, "srv-1");
  EXPECT_EQ(first.targetServerId, kLocalId);
  EXPECT_EQ(first.sourceTabId, tab.tabId());
  EXPECT_EQ(first.targetTabId, kLocalId);
  EXPECT_FALSE(first.isDirectory);
  EXPECT_TRUE(tasks()[1].isDirectory);
  EXPECT_EQ(tasks()[1].targetPath, local + "/dir");

  // A clipboard is used once.
  sendAndSettle(PasteFilesEvent{kLocalId, kLocalId, local});
  EXPECT_EQ(tasks().size(), 2u);

  // When the last transfer has ended the source tab is unlocked, and each
  // success refreshed the local panel.
  const int trigger = state().refreshTrigger();
  executors->open();
  pumpUntil([&] { return !state().tabById(tab.tabId())->isLocked(); });
  pumpUntil([&] { return state().refreshTrigger() >= trigger + 2; });
}

TEST_F(ExplorerFiles, FailedTransfersAlsoUnlockTheSourceTab) {
  executors->failing = true;
  sendAndWait(CopyFilesEvent{{remoteEntry(remote, "a.txt")}, "srv-1", tab.tabId()},
              [](const ExplorerState& s) { return bool(s.clipboard()); });
  sendAndWait(PasteFilesEvent{kLocalId, kLocalId, local},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->isLocked(); });
  const int trigger = state().refreshTrigger();
  executors->open();
  pumpUntil([&] { return !state().tabById(tab.tabId())->isLocked(); });
  EXPECT_EQ(tasks()[0].status, TransferStatus::failed);
  settle();
  EXPECT_EQ(state().refreshTrigger(), trigger);  // nothing arrived: no refresh
}

TEST_F(ExplorerFiles, PasteLocalPaths) {
  writeText(local + "/up.txt", "u");
  fs::create_directories(local + "/updir");
  fs::create_directory_symlink(local + "/updir", local + "/uplink");
  // Into the local panel: nothing is queued, the clipboard is still emptied.
  sendAndWait(CopyLocalFilesEvent{{local + "/up.txt"}},
              [](const ExplorerState& s) { return bool(s.clipboard()); });
  sendAndWait(PasteFilesEvent{kLocalId, kLocalId, temp.path()},
              [](const ExplorerState& s) { return !s.clipboard(); });
  settle();
  EXPECT_TRUE(tasks().empty());

  // Into a server's root: one upload per path, folders found on disk
  // (following links), destinations with two leading slashes.
  sendAndWait(CopyLocalFilesEvent{{local + "/up.txt", local + "/updir", local + "/uplink"}},
              [](const ExplorerState& s) { return bool(s.clipboard()); });
  sendAndWait(PasteFilesEvent{tab.tabId(), "srv-1", "/"},
              [](const ExplorerState& s) { return !s.clipboard(); });
  pumpUntil([&] { return tasks().size() == 3; });
  EXPECT_EQ(tasks()[0].type, TransferType::localToSftp);
  EXPECT_EQ(tasks()[0].targetPath, "//up.txt");
  EXPECT_EQ(tasks()[0].sourceServerId, kLocalId);
  EXPECT_EQ(tasks()[0].sourceTabId, kLocalId);
  EXPECT_EQ(tasks()[0].targetServerId, "srv-1");
  EXPECT_EQ(tasks()[0].targetTabId, tab.tabId());
  EXPECT_FALSE(tasks()[0].isDirectory);
  EXPECT_TRUE(tasks()[1].isDirectory);
  EXPECT_TRUE(tasks()[2].isDirectory);
  // Local sources lock no tab.
  for (const auto& t : state().tabs()) EXPECT_FALSE(t.isLocked());
}

TEST_F(ExplorerFiles, PasteOntoTheSourceFolderOrIntoItselfIsRefused) {
  const SftpFileModel file = remoteEntry(remote, "a.txt");
  const SftpFileModel folder = remoteEntry(remote, "dir");
  struct Case {
    const char* name;
    std::vector<SftpFileModel> files;
    std::string target;
    std::string message;
    std::size_t queued;
  };
  const Case cases[] = {
      {"SameFolder", {file}, remote, ExplorerBloc::kPasteIntoSameFolder, 0},
      {"SameFolderTrailingSlash", {file}, remote + "/", ExplorerBloc::kPasteIntoSameFolder, 0},
      {"FolderIntoItself", {folder}, remote + "/dir", ExplorerBloc::kCopyIntoItself, 0},
      {"FolderIntoItsSubfolder", {folder}, remote + "/dir/sub", ExplorerBloc::kCopyIntoItself, 0},
      // Only the refused entry is left out.
      {"MixedKeepsTheRest", {folder, file}, remote + "/dir/sub", ExplorerBloc::kCopyIntoItself, 1},
  };
  std::size_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetError();
    sendAndWait(CopyFilesEvent{c.files, "srv-1", tab.tabId()},
                [](const ExplorerState& s) { return bool(s.clipboard()); });
    const std::size_t since = published.size();
    sendAndWait(PasteFilesEvent{tab.tabId(), "srv-1", c.target},
                [](const ExplorerState& s) { return !s.clipboard(); });
    settle();
    EXPECT_EQ(state().errorMessage(), c.message);
    total += c.queued;
    EXPECT_EQ(tasks().size(), total);
    // Locked only when a transfer will release it again.
    const bool locked = std::any_of(published.begin() + since, published.end(), [&](const ExplorerState& s) {
      return s.tabById(tab.tabId())->isLocked();
    });
    EXPECT_EQ(locked, c.queued > 0);
    executors->open();
    pumpUntil([&] { return !state().tabById(tab.tabId())->isLocked(); });
  }
  // The same folder on another server is fine.
  sendAndWait(CopyFilesEvent{{file}, "srv-1", tab.tabId()},
              [](const ExplorerState& s) { return bool(s.clipboard()); });
  sendAndWait(PasteFilesEvent{"other-tab", "srv-2", remote},
              [](const ExplorerState& s) { return !s.clipboard(); });
  pumpUntil([&] { return tasks().size() == total + 1; });
  EXPECT_EQ(tasks().back().type, TransferType::sftpToSftp);
  EXPECT_EQ(tasks().back().targetPath, remote + "/a.txt");
}

TEST_F(ExplorerFiles, DropRules) {
  const SftpFileModel file = remoteEntry(remote, "a.txt");
  // Dropped onto the list it came from: nothing.
  const std::size_t count = published.size();
  sendAndSettle(
      DropFilesEvent{DragPayload::remote(tab.tabId(), "srv-1", file), tab.tabId(), "srv-1", remote});
  sendAndSettle(DropFilesEvent{DragPayload::local({local}), kLocalId, kLocalId, local});
  EXPECT_EQ(published.size(), count);
  EXPECT_TRUE(tasks().empty());

  // A remote entry onto another server's tab: one server-to-server copy,
  // and the source tab is locked until it ends.
  sendAndWait(DropFilesEvent{DragPayload::remote(tab.tabId(), "srv-1", file), "tab-2", "srv-2", "/srv"},
              [&](const ExplorerState& s) { return s.tabById(tab.tabId())->isLocked(); });
  pumpUntil([&] { return tasks().size() == 1; });
  EXPECT_EQ(tasks()[0].type, TransferType::sftpToSftp);
  EXPECT_EQ(tasks()[0].sourceServerId, "srv-1");
  EXPECT_EQ(tasks()[0].targetServerId, "srv-2");
  EXPECT_EQ(tasks()[0].targetPath, "/srv/a.txt");
  EXPECT_EQ(tasks()[0].targetTabId, "tab-2");

  // Local paths onto a server's tab: uploads, no lock on anything.
  writeText(local + "/l.txt", "l");
  sendAndSettle(
      DropFilesEvent{DragPayload::local({local + "/l.txt"}), tab.tabId(), "srv-1", remote + "/dir"});
  pumpUntil([&] { return tasks().size() == 2; });
  EXPECT_EQ(tasks()[1].type, TransferType::localToSftp);
  EXPECT_EQ(tasks()[1].targetPath, remote + "/dir/l.txt");

  // A payload without a server id counts as local.
  DragPayload anonymous = DragPayload::remote("tab-9", "x", file);
  anonymous.serverId.reset();
  sendAndSettle(DropFilesEvent{anonymous, kLocalId, kLocalId, local});
  pumpUntil([&] { return tasks().size() == 3; });
  EXPECT_EQ(tasks()[2].sourceServerId, kLocalId);

  executors->open();
  pumpUntil([&] { return !state().tabById(tab.tabId())->isLocked(); });
}

}  // namespace
}  // namespace prellix::test
