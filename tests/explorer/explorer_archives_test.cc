// Compress and extract through the explorer: shell commands on the real sshd,
// and the local zip program or the program's own archive code.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "explorer/explorer_bloc_fixture.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

// Sends compress and extract events to the explorer and judges them by the files on disk, the
// error text, the processing messages and the refresh trigger. SetUp fills the remote folder and
// connects a tab first, because the remote events name that tab and need the session of "srv-1".
// runArchiveEvent then sends one event, runs the loop until the operation is over and leaves its
// messages in overlay, which the next run replaces. The tests write and read the server's folder
// directly through the file system, so a result is checked without going through the explorer
// again.
class ExplorerArchives : public ExplorerServerTest {
 protected:
  void SetUp() override {
    // Must come first: it assigns remote and starts the explorer. With remote still empty, the
    // paths below would begin at the file system's root.
    ExplorerServerTest::SetUp();
    writeText(remote + "/site/index.html", "<html>");
    writeText(remote + "/site/css/main.css", "body{}");
    writeText(remote + "/notes.txt", "notes");
    // Connecting after the files are written puts them in the tab's first listing.
    tab = connect(server(), remote);
  }

  // Sends the archive event and waits until its overlay has gone again.
  void runArchiveEvent(ExplorerEvent event) {
    // Taken before sending, so states left by an earlier operation are not counted: with 7 states
    // published so far, the scan starts at index 7.
    const std::size_t since = published.size();
    send(std::move(event));
    pumpUntil(
        [&] {
          // The state is idle before the event is handled, so waiting for "not processing" alone
          // would end at once. An operation that never published a processing state would run into
          // the 30 second limit.
          const bool shown = std::any_of(published.begin() + since, published.end(),
                                         [](const ExplorerState& s) { return s.isProcessing(); });
          return shown && !state().isProcessing();
        },
        30000);
    overlay.clear();
    for (std::size_t i = since; i < published.size(); ++i) {
      // Messages keep the order of publishing, so front() is the first one shown. A processing
      // state without a message is recorded as an empty string.
      if (published[i].isProcessing()) overlay.push_back(published[i].processingMessage().value_or(""));
    }
    EXPECT_FALSE(state().processingMessage());
  }

  // Empty when there is no error, so a starts_with check on an expected prefix fails if the
  // operation succeeded.
  std::string error() const { return state().errorMessage().value_or(""); }

  // Every name below folder (one level).
  static std::set<std::string> entriesOf(const std::string& folder) {
    // A set makes comparisons independent of the order in which the directory is read. Names with
    // a leading dot are included, which is how leftover temporary files are noticed; a missing
    // folder throws.
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
  }

  // A command run over ssh starts in the login user's home, so a relative touch would leave its
  // file there. getpwnam returns null for an unknown user, hence the fallback path.
  static std::string homeOfKeyUser() {
    const passwd* entry = getpwnam(sshd().keyUser().c_str());
    return entry ? entry->pw_dir : "/nonexistent";
  }

  TabModel tab = TabModel::local();
  std::vector<std::string> overlay;  // processing messages seen during the last operation
};

TEST_F(ExplorerArchives, RemoteCompressOfOneFolder) {
  const int trigger = state().refreshTrigger();
  // The trailing slash must not affect naming: "site/" still gives site.zip beside the folder,
  // with entries that begin with "site/".
  runArchiveEvent(CompressToZipEvent{tab.tabId(), "srv-1", {remote + "/site/"}, false});
  EXPECT_FALSE(state().errorMessage()) << error();
  EXPECT_EQ(overlay.front(), "Compressing files...");
  EXPECT_GT(state().refreshTrigger(), trigger);
  const auto entries = readTestArchive(remote + "/site.zip");
  // at() throws for a missing entry, so a wrong entry name fails the test too.
  EXPECT_EQ(entries.at("site/index.html"), "<html>");
  EXPECT_EQ(entries.at("site/css/main.css"), "body{}");
  // The tab was refreshed and shows the archive.
  pumpUntil([&] { return namesOf(tab) == std::vector<std::string>{"site", "notes.txt", "site.zip"}; });
}

// zip adds to an archive that is already there: the old entries must not
// survive into the new archive, and no temporary file stays behind.
TEST_F(ExplorerArchives, RemoteCompressReplacesAnOldArchiveWithExactlyTheChosenEntries) {
  // Sits at exactly the path that compressing "site" writes to.
  writeTestArchive(remote + "/site.zip", TestFormat::zip, {{TestEntry::file, "stale.txt", "old"}});
  runArchiveEvent(CompressToZipEvent{tab.tabId(), "srv-1", {remote + "/site"}, false});
  EXPECT_FALSE(state().errorMessage()) << error();
  std::set<std::string> names;
  for (const auto& [name, content] : readTestArchive(remote + "/site.zip")) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"site/", "site/css/", "site/css/main.css", "site/index.html"}));
  EXPECT_EQ(entriesOf(remote), (std::set<std::string>{"site", "site.zip", "notes.txt"}));
}

TEST_F(ExplorerArchives, RemoteCompressOfTwoItemsNamesTheArchiveByTime) {
  runArchiveEvent(CompressToZipEvent{tab.tabId(), "srv-1", {remote + "/site", remote + "/notes.txt"}, false});
  EXPECT_FALSE(state().errorMessage()) << error();
  std::string archive;
  for (const auto& name : entriesOf(remote)) {
    // The digits are not known beforehand, so the archive is found by pattern. regex_match must
    // cover the whole name, which rules out shorter numbers or a suffix.
    if (std::regex_match(name, std::regex("archive_[0-9]{13}\\.zip"))) archive = name;
  }
  ASSERT_FALSE(archive.empty());
  const auto entries = readTestArchive(remote + "/" + archive);
  EXPECT_EQ(entries.at("notes.txt"), "notes");
  EXPECT_TRUE(entries.contains("site/index.html"));
}

TEST_F(ExplorerArchives, HostileNamesReachTheServerAsDataOnly) {
  // The process id keeps a file left by another run from being taken for this one's.
  const std::string canary = "prellix-canary-" + std::to_string(getpid());
  // The names aim at different readers: quotes, substitutions, separators and the newline at the
  // shell, "*" at wildcard expansion, and the leading dashes at option parsing. To zip, -T means
  // testing the archive and --unzip-command names the program that does it, so as options those
  // two would run the touch.
  const std::vector<std::string> names = {
      "it's",
      "$(touch " + canary + ")",
      "`touch " + canary + "`",
      "a;touch " + canary,
      "b && touch " + canary,
      "c | touch " + canary,
      "new\nline; touch " + canary,
      "-T",
      "--unzip-command=touch " + canary,
      "-rf",
      "*",
      "'; touch " + canary + "; '",
  };
  const std::string folder = remote + "/hostile $(touch " + canary + ") '";
  std::vector<std::string> paths;
  std::map<std::string, std::string> expected;
  for (const auto& name : names) {
    writeText(folder + "/" + name, "data of " + name);
    paths.push_back(folder + "/" + name);
    expected[name] = "data of " + name;
  }
  runArchiveEvent(CompressToZipEvent{tab.tabId(), "srv-1", paths, false});
  EXPECT_FALSE(state().errorMessage()) << error();

  std::string archive;
  for (const auto& name : entriesOf(folder)) {
    if (name.starts_with("archive_")) archive = name;
  }
  ASSERT_FALSE(archive.empty());
  // Comparing the whole map shows that no name was changed, dropped, expanded or added.
  EXPECT_EQ(readTestArchive(folder + "/" + archive), expected);
  // Twelve files plus the archive make 13 entries; a temporary file or a canary here would make it
  // 14.
  EXPECT_EQ(entriesOf(folder).size(), names.size() + 1);

  // Extracting an archive with a hostile name into a hostile folder.
  const std::string hostileArchive = folder + "/x'; touch " + canary + "; echo '.zip";
  // The quote in the new name would close a single-quoted shell word, and the touch after it would
  // run as a command of its own.
  fs::rename(folder + "/" + archive, hostileArchive);
  runArchiveEvent(ExtractArchiveEvent{tab.tabId(), "srv-1", hostileArchive, folder, false});
  EXPECT_FALSE(state().errorMessage()) << error();
  const std::string extracted = folder + "/x'; touch " + canary + "; echo '";
  ASSERT_TRUE(fs::is_directory(extracted));
  // The count covers the name with the newline as well, whose content is not read back below
  // because its name on disk differs.
  EXPECT_EQ(entriesOf(extracted).size(), names.size());
  for (const auto& name : names) {
    // unzip writes control characters of names in a visible form of its own.
    if (name.find('\n') != std::string::npos) continue;
    EXPECT_EQ(readText(extracted + "/" + name), "data of " + name) << name;
  }

  // One hostile item alone names the archive after itself.
  runArchiveEvent(CompressToZipEvent{tab.tabId(), "srv-1", {folder + "/-rf"}, false});
  EXPECT_TRUE(fs::exists(folder + "/-rf.zip"));

  // The touch commands use a relative path, so the canary would appear in whatever folder the
  // shell was working in; these are the likely ones.
  for (const auto& place : {folder, remote, homeOfKeyUser(), std::string("/")}) {
    EXPECT_FALSE(fs::exists(place + "/" + canary)) << place;
  }
}

TEST_F(ExplorerArchives, RemoteExtractIntoAFreshOrATimeStampedFolder) {
  writeTestArchive(remote + "/backup.tar.gz", TestFormat::tarGz,
                   {{TestEntry::folder, "data/", ""}, {TestEntry::file, "data/db.sql", "dump"}});
  writeTestArchive(remote + "/pack.zip", TestFormat::zip, {{TestEntry::file, "readme.txt", "read me"}});
  // Occupies the name that backup.tar.gz would unpack to, while "pack" stays free: one extraction
  // gets the plain folder name, the other a stamped one.
  fs::create_directories(remote + "/out/backup");

  runArchiveEvent(ExtractArchiveEvent{tab.tabId(), "srv-1", remote + "/pack.zip", remote + "/out", false});
  EXPECT_FALSE(state().errorMessage()) << error();
  EXPECT_EQ(overlay.front(), "Extracting archive...");
  EXPECT_EQ(readText(remote + "/out/pack/readme.txt"), "read me");

  runArchiveEvent(
      ExtractArchiveEvent{tab.tabId(), "srv-1", remote + "/backup.tar.gz", remote + "/out", false});
  EXPECT_FALSE(state().errorMessage()) << error();
  std::string stamped;
  for (const auto& name : entriesOf(remote + "/out")) {
    // Both extensions are dropped, so "backup.tar.gz" becomes "backup" followed by eight and six
    // digits. The existing plain "backup" does not match.
    if (std::regex_match(name, std::regex("backup_[0-9]{8}_[0-9]{6}"))) stamped = name;
  }
  ASSERT_FALSE(stamped.empty());
  EXPECT_EQ(readText(remote + "/out/" + stamped + "/data/db.sql"), "dump");
  EXPECT_TRUE(fs::is_empty(remote + "/out/backup"));
}

TEST_F(ExplorerArchives, RemoteFailures) {
  struct Case {
    const char* name;
    ExplorerEvent event;
    std::string prefix;
  };
  // The upper-case extension is reported in lower case, as ".rar".
  writeText(remote + "/photos.RAR", "rar");
  // 2048 bytes are four tar blocks of 512, so tar has whole blocks to read but finds no valid
  // header in them.
  writeText(remote + "/damaged.tar", std::string(2048, 'x'));
  writeTestArchive(remote + "/pack.zip", TestFormat::zip, {{TestEntry::file, "readme.txt", "read me"}});
  // An old archive must not make a failed zip look like success.
  writeTestArchive(remote + "/gone.zip", TestFormat::zip, {{TestEntry::file, "old.txt", "old"}});
  // The cases run in this order on one shared folder, so what one leaves behind is there for the
  // next. Only prefixes are compared, since the programs' own wording may follow.
  const Case cases[] = {
      {"Unsupported", ExtractArchiveEvent{tab.tabId(), "srv-1", remote + "/photos.RAR", remote, false},
       "Extraction failed: Unsupported archive format: .rar"},
      {"MissingArchive", ExtractArchiveEvent{tab.tabId(), "srv-1", remote + "/missing.zip", remote, false},
       "Extraction failed: Exception: Command failed (exit 1)"},
      // (The failed extraction above made the folder "missing": the unpacker's
      // folder is created first and stays.)
      // Each failure carries the failing program's own text.
      {"DestinationIsAFile",
       ExtractArchiveEvent{tab.tabId(), "srv-1", remote + "/pack.zip", remote + "/notes.txt", false},
       "Extraction failed: Exception: Command failed (exit 1): mkdir: "},
      {"DamagedTar", ExtractArchiveEvent{tab.tabId(), "srv-1", remote + "/damaged.tar", remote, false},
       "Extraction failed: Exception: Command failed (exit 2): tar: "},
      {"MissingItem", CompressToZipEvent{tab.tabId(), "srv-1", {remote + "/absent"}, false},
       "Compression failed: Exception: Command failed (exit "},
      {"MissingItemBesideAnOldArchive", CompressToZipEvent{tab.tabId(), "srv-1", {remote + "/gone"}, false},
       "Compression failed: Exception: Command failed (exit 12): "},
      {"NoSession", CompressToZipEvent{tab.tabId(), "gone", {remote + "/notes.txt"}, false},
       "Compression failed: Bad state: No SSH session for server gone"},
      {"NothingSelected", CompressToZipEvent{tab.tabId(), "srv-1", {}, false},
       "Compression failed: Nothing to compress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int trigger = state().refreshTrigger();
    // Even requests refused without running a program, such as an empty selection, must pass
    // through a processing state, or this wait would time out.
    runArchiveEvent(c.event);
    EXPECT_TRUE(error().starts_with(c.prefix)) << error();
    EXPECT_EQ(state().refreshTrigger(), trigger);  // no refresh after a failure
  }
  // An unsupported format is refused before a folder is made for it.
  EXPECT_FALSE(fs::exists(remote + "/photos"));
  EXPECT_TRUE(fs::is_empty(remote + "/missing"));
  // The failed compression of "gone" must leave the earlier archive as it was.
  EXPECT_EQ(readTestArchive(remote + "/gone.zip").at("old.txt"), "old");
  for (const auto& name : entriesOf(remote)) EXPECT_FALSE(name.starts_with(".prellix-zip-")) << name;
}

// unzip's exit 1 means warnings only (here: bytes before the archive); the
// files are there and the extraction succeeded.
TEST_F(ExplorerArchives, RemoteExtractWithUnzipWarningsOnlySucceeds) {
  writeTestArchive(remote + "/pack.zip", TestFormat::zip, {{TestEntry::file, "readme.txt", "read me"}});
  // Offsets in a zip count from the archive's start, so four extra bytes shift them by 4. unzip
  // finds the directory from the file's end, corrects the offsets and warns.
  writeText(remote + "/prefixed.zip", "junk" + readText(remote + "/pack.zip"));
  runArchiveEvent(ExtractArchiveEvent{tab.tabId(), "srv-1", remote + "/prefixed.zip", remote, false});
  EXPECT_FALSE(state().errorMessage()) << error();
  EXPECT_EQ(readText(remote + "/prefixed/readme.txt"), "read me");
}

// unzip reads wildcards in an archive's name: "*.zip" must unpack itself,
// not every archive of its folder.
TEST_F(ExplorerArchives, RemoteExtractOfAnArchiveNamedWithWildcardsUnpacksOnlyThatArchive) {
  const std::string folder = remote + "/zips";
  // Each archive holds one file named after the archive's place here.
  const std::vector<std::string> names = {"*.zip",  "a?.zip", "[ab].zip", "x\\y*.zip",
                                          "ab.zip", "a.zip",  "b.zip",    "xy.zip"};
  fs::create_directories(folder);
  for (std::size_t i = 0; i < names.size(); ++i) {
    writeTestArchive(folder + "/" + names[i], TestFormat::zip,
                     {{TestEntry::file, "from-" + std::to_string(i) + ".txt", names[i]}});
  }
  // The first four names are patterns that also match later ones: "a?.zip" matches ab.zip,
  // "[ab].zip" matches a.zip and b.zip, and x\y*.zip, its backslash read as an escape, matches
  // xy.zip.
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    const std::string out = remote + "/out-" + std::to_string(i);
    fs::create_directories(out);
    runArchiveEvent(ExtractArchiveEvent{tab.tabId(), "srv-1", folder + "/" + names[i], out, false});
    EXPECT_FALSE(state().errorMessage()) << error();
    // Cuts the four characters of ".zip": "a?.zip" leaves "a?", which must be the folder's literal
    // name.
    const std::string base = names[i].substr(0, names[i].size() - 4);
    EXPECT_EQ(entriesOf(out), std::set<std::string>{base});
    // The number in the file name tells which archive was opened; a pattern match would bring in a
    // file with another number.
    EXPECT_EQ(entriesOf(out + "/" + base), std::set<std::string>{"from-" + std::to_string(i) + ".txt"});
  }
}

// Sets PATH for one test and puts it back afterwards.
class ScopedPath {
 public:
  // The old value is copied before the body overwrites it, and an unset PATH must not reach
  // std::string as a null pointer.
  explicit ScopedPath(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  // Runs when the scope is left by an exception too. PATH belongs to the whole process, so the
  // scope should enclose just the operation that needs it.
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST_F(ExplorerArchives, LocalCompressAndExtract) {
  const std::string local = temp / "local";
  writeText(local + "/docs/a.txt", "a");
  writeText(local + "/docs/b/c.txt", "c");
  {
    // No zip program can be found through this PATH, so the program's own archive code has to do
    // the work. The block ends before the extraction.
    ScopedPath noZip(temp / "empty-bin");
    runArchiveEvent(CompressToZipEvent{kLocalId, kLocalId, {local + "/docs"}, true});
  }
  EXPECT_FALSE(state().errorMessage()) << error();
  // Folders are entries of their own, with a trailing slash and empty content.
  EXPECT_EQ(readTestArchive(local + "/docs.zip"),
            (std::map<std::string, std::string>{
                {"docs/", ""}, {"docs/a.txt", "a"}, {"docs/b/", ""}, {"docs/b/c.txt", "c"}}));

  const int trigger = state().refreshTrigger();
  runArchiveEvent(ExtractArchiveEvent{kLocalId, kLocalId, local + "/docs.zip", temp / "out", true});
  EXPECT_FALSE(state().errorMessage()) << error();
  // "docs" appears twice: once as the folder named after the archive, once as the folder stored
  // inside it.
  EXPECT_EQ(readText(temp / "out/docs/docs/b/c.txt"), "c");
  EXPECT_GT(state().refreshTrigger(), trigger);

  writeText(local + "/broken.tgz", "not gzip, not tar, just some text that is long enough to be looked at");
  runArchiveEvent(ExtractArchiveEvent{kLocalId, kLocalId, local + "/broken.tgz", temp / "out", true});
  EXPECT_TRUE(error().starts_with("Extraction failed: ")) << error();
  // Unlike a failed extraction on the server, which leaves its empty folder, a local one leaves
  // none.
  EXPECT_FALSE(fs::exists(temp / "out/broken"));

  runArchiveEvent(CompressToZipEvent{kLocalId, kLocalId, {local + "/missing"}, true});
  EXPECT_TRUE(error().starts_with("Compression failed: ")) << error();
}

TEST_F(ExplorerArchives, StartingAnArchiveOperationClearsTheError) {
  runArchiveEvent(ExtractArchiveEvent{tab.tabId(), "srv-1", remote + "/x.rar", remote, false});
  // Makes sure there is an error to clear; otherwise the check after the next operation would
  // prove nothing.
  ASSERT_TRUE(state().errorMessage());
  runArchiveEvent(CompressToZipEvent{tab.tabId(), "srv-1", {remote + "/notes.txt"}, false});
  EXPECT_FALSE(state().errorMessage()) << error();
  // A file keeps its extension in the archive's name.
  EXPECT_TRUE(fs::exists(remote + "/notes.txt.zip"));
}

}  // namespace
}  // namespace prellix::test
