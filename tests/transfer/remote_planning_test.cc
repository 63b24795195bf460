// The walk of a remote tree before a download or a copy, over a server held
// in memory that lists whatever names and folders it likes: nothing it lists
// may lead a target path out of the folder the user chose, and a walk it
// makes endless must end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/errors.h"
#include "features/transfer/copy_runner.h"
#include "features/transfer/remote_tree_plan.h"
#include "features/transfer/transfer_paths.h"
#include "models/path_rules.h"
#include "ssh/ssh_error.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

using namespace std::string_literals;
using namespace transfer_engine;
using test::runTask;

constexpr std::uint32_t kFolderMode = 040755;
constexpr std::uint32_t kFileMode = 0100644;

RemoteEntry folderEntry(std::string name) {
  return {std::move(name), true, false, 0, kFolderMode};
}
RemoteEntry fileEntry(std::string name, std::int64_t size = 1) {
  return {std::move(name), false, false, size, kFileMode};
}

// A server in memory: folders are what lister answers for them (nothing for
// a file); the folders made on it are recorded. Only planning is asked of it.
class MemorySide : public RemoteSide {
 public:
  std::function<std::optional<std::vector<RemoteEntry>>(const std::string& path)> lister;
  std::vector<std::string> listed;
  std::vector<std::string> made;

  Task<std::shared_ptr<SftpClient>> batchClient() override { throw std::logic_error("not in planning"); }
  Task<SftpFileAttributes> stat(std::string path) override {
    SftpFileAttributes attributes;
    attributes.permissions = lister(path) ? kFolderMode : kFileMode;
    attributes.size = 1;
    co_return attributes;
  }
  Task<std::string> realPath(std::string path) override { co_return TransferPaths::normalizeRemote(path); }
  Task<std::vector<RemoteEntry>> list(std::string path) override {
    listed.push_back(path);
    auto entries = lister(path);
    if (!entries) throw SshError(SshErrorKind::serverStatus, "No such file");
    co_return *entries;
  }
  Task<void> makeDirectory(std::string path, std::uint32_t) override {
    made.push_back(path);
    co_return;
  }
  RemoteReader openReader(std::string, ReadOptions) override { throw std::logic_error("not in planning"); }
  Task<RemoteWriter> openWriter(std::string, WriteMode, CancellationToken, std::uint32_t,
                                std::uint64_t) override {
    throw std::logic_error("not in planning");
  }
};

std::shared_ptr<Transfer> newPlanningTransfer(CancellationToken token = {}) {
  auto transfer = std::make_shared<Transfer>();
  transfer->direction = Direction::copy;
  transfer->run.token = token;
  return transfer;
}

// Whether path, with its ".." resolved as the server would, is folder or
// lies below it.
bool landsInside(const std::string& path, const std::string& folder) {
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  return normal == folder || normal.rfind(folder + "/", 0) == 0;
}

// What a hostile source lists in /bad, and in /bad/sub.
std::vector<RemoteEntry> hostileNames() {
  return {fileEntry(".."),
          fileEntry("."),
          fileEntry("../escape-up.txt"),
          fileEntry("../../escape-two.txt"),
          folderEntry("../../.ssh"),
          fileEntry("a/b"),
          fileEntry("/etc/passwd"),
          fileEntry("nul\0/../../x"s),
          fileEntry("..\\..\\win.txt"),
          fileEntry("fine.txt"),
          folderEntry("sub")};
}

std::shared_ptr<MemorySide> hostileSource() {
  auto source = std::make_shared<MemorySide>();
  source->lister = [](const std::string& path) -> std::optional<std::vector<RemoteEntry>> {
    if (path == "/bad" || path == "/bad/sub") return hostileNames();
    if (path == "/bad/sub/sub") return std::vector<RemoteEntry>{};
    return std::nullopt;
  };
  return source;
}

TransferTask copyTask(std::string source, std::string target, bool isDirectory) {
  TransferTask task;
  task.type = TransferType::sftpToSftp;
  task.sourceServerId = "source";
  task.targetServerId = "target";
  task.sourcePath = std::move(source);
  task.targetPath = std::move(target);
  task.isDirectory = isDirectory;
  return task;
}

// Each entry of the source's folder copied into a/b/target, as a paste or a
// drop makes one task per entry: the folder joined with the listed name.
TEST(CopyPlanningTest, ANameTheSourceListedCannotLeadATopLevelCopyOutOfTheTarget) {
  const std::string folder = "a/b/target";
  std::vector<std::string> accepted;
  for (const auto& entry : hostileNames()) {
    auto source = hostileSource();
    auto target = std::make_shared<MemorySide>();
    target->lister = [](const std::string&) { return std::nullopt; };
    const TransferTask task = copyTask(TransferPaths::joinRemote("/bad", entry.name),
                                       TransferPaths::joinRemote(folder, entry.name), entry.isDirectory);
    auto plan = std::make_shared<RemotePlan>();
    try {
      runTask(planCopy(newPlanningTransfer(), task, source, target, plan));
      accepted.push_back(entry.name);
      EXPECT_TRUE(landsInside(task.targetPath, folder)) << task.targetPath;
    } catch (const GeneralError& error) {
      EXPECT_EQ(std::string(error.what()), "Exception: Refused the target path " +
                                               PathRules::displayName(task.targetPath) +
                                               ": it leads outside its folder");
    }
    for (const auto& made : target->made) EXPECT_TRUE(landsInside(made, folder)) << made;
    for (const auto& file : plan->files) {
      const std::string path = TransferPaths::joinRemote(task.targetPath, file.relative);
      EXPECT_TRUE(landsInside(path, folder)) << path;
    }
  }
  // A name with a slash but no ".." stays below the target: the server
  // refuses it there, or makes it where it belongs.
  EXPECT_EQ(accepted, (std::vector<std::string>{"a/b", "/etc/passwd", "fine.txt", "sub"}));
}

// The folder /bad copied whole: the names inside it are left out and
// reported, as a download leaves them out.
TEST(CopyPlanningTest, NamesInsideACopiedFolderThatLeadOutAreLeftOutAndReported) {
  auto source = hostileSource();
  auto target = std::make_shared<MemorySide>();
  target->lister = [](const std::string&) { return std::nullopt; };
  const std::string root = "a/b/target/bad";
  auto plan = std::make_shared<RemotePlan>();
  runTask(planCopy(newPlanningTransfer(), copyTask("/bad", root, true), source, target, plan));

  EXPECT_EQ(target->made, (std::vector<std::string>{root, root + "/sub", root + "/sub/sub"}));
  std::vector<std::string> files;
  for (const auto& file : plan->files) {
    files.push_back(file.relative);
    EXPECT_TRUE(landsInside(TransferPaths::joinRemote(root, file.relative), root)) << file.relative;
  }
  EXPECT_EQ(files, (std::vector<std::string>{"fine.txt", "sub/fine.txt"}));
  // Each unsafe name once per folder; "." and ".." are not entries at all.
  EXPECT_EQ(plan->unsafeNames.size(), 2u * 7u);
  try {
    failOnUnsafeNames(*plan);
    ADD_FAILURE() << "the unsafe names were not reported";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Skipped 14 entries with unsafe names: ../escape-up.txt, ", 0),
              0u)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("nul\\x00/../../x"), std::string::npos) << error.what();
  }
}

// A server that answers every folder with one more folder inside it, each
// under a new canonical name, as a hostile one can.
std::shared_ptr<MemorySide> endlessSource(std::string folderName = "deeper") {
  auto source = std::make_shared<MemorySide>();
  source->lister = [folderName](const std::string& path) -> std::optional<std::vector<RemoteEntry>> {
    if (path.ends_with(".txt")) return std::nullopt;
    return std::vector<RemoteEntry>{folderEntry(folderName), fileEntry("f.txt")};
  };
  return source;
}

// Deeper than OpenSSH's sftp goes, or longer than a local path can be.
TEST(RemoteWalkTest, AnEndlessTreeIsRefusedAtTheDepthOrPathLimit) {
  struct Case {
    std::string folderName;
    std::string root;
    std::string text;
    std::size_t listed;
  };
  const Case cases[] = {
      {"deeper", "/endless", "Exception: Refused the folder /endless: its folders go deeper than 64 levels",
       65},
      {std::string(250, 'n'), "/wide",
       "Exception: Refused the folder /wide: its paths grow longer than 4096 bytes", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto source = endlessSource(c.folderName);
    auto plan = std::make_shared<RemotePlan>();
    try {
      runTask(planRemote(source, newPlanningTransfer(), c.root, plan));
      ADD_FAILURE() << "the walk ended without a refusal";
    } catch (const GeneralError& error) {
      EXPECT_EQ(std::string(error.what()), c.text);
    }
    EXPECT_EQ(source->listed.size(), c.listed);
  }
}

// The user cancels while the walk is in the tenth folder: it lists no more.
TEST(RemoteWalkTest, CancelEndsTheWalkAtTheNextFolder) {
  CancellationSource cancel;
  auto source = endlessSource();
  auto lister = source->lister;
  source->lister = [lister, cancel, source = source.get()](const std::string& path) mutable {
    if (source->listed.size() == 10) cancel.cancel();
    return lister(path);
  };
  auto plan = std::make_shared<RemotePlan>();
  EXPECT_THROW(runTask(planRemote(source, newPlanningTransfer(cancel.token()), "/endless", plan)),
               OperationCancelled);
  EXPECT_EQ(source->listed.size(), 10u);
}

}  // namespace
}  // namespace prellix
