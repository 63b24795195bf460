/*
 * Runs extraction and compression on real files in temporary folders and compares the results with
 * expected trees and contents. A table first pins how a raw entry name is cleaned and then either
 * becomes a path below the target or is rejected. The extraction tests build archives with
 * writeTestArchive, unpack them with extractLocally and list the result with treeOf; the
 * compression tests pack with compressLocally and read back a map of entry name to content. PATH
 * decides whether the zip program or the built-in writer packs, so tests that need a certain one
 * change PATH first and restore it at their end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "explorer/archive_test_util.h"
#include "features/explorer/archive/local_compressor.h"
#include "features/explorer/archive/local_extractor.h"

namespace prellix::archive {
namespace {

using test::readTestArchive;
using test::readText;
using test::TempDir;
using test::TestEntry;
using test::TestFormat;
using test::treeOf;
using test::writeTestArchive;
using test::writeText;
namespace fs = std::filesystem;

TEST(EntryName, Sanitising) {
  struct Case {
    std::string raw, sanitised;
    // nullopt means the entry has no place below the target, either because the cleaned name still
    // climbs or because it names nothing.
    std::optional<std::string> inside;
  };
  // Cleaning removes "../" in one pass: "a/../../escape.txt" loses two and gives "a/escape.txt",
  // while "....//x.txt" loses the "../" in its middle and so forms a new "../x.txt", which the
  // second step must reject. Only one leading slash goes in the first step; the second drops the
  // other, so "//etc/passwd" ends as "etc/passwd".
  const Case cases[] = {
      {"/abs.txt", "abs.txt", "abs.txt"},
      {"//etc/passwd", "/etc/passwd", "etc/passwd"},
      {"dir\\win.txt", "dir/win.txt", "dir/win.txt"},
      {"C:\\evil\\c.txt", "C/evil/c.txt", "C/evil/c.txt"},
      {"../up.txt", "up.txt", "up.txt"},
      {"a/../../escape.txt", "a/escape.txt", "a/escape.txt"},
      {"....//x.txt", "../x.txt", std::nullopt},
      {"..", "..", std::nullopt},
      {"x/..", "x/..", std::nullopt},
      {"./", "./", std::nullopt},
      {"a/./b/", "a/./b/", "a/b"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(sanitisedEntryName(c.raw), c.sanitised);
    // The second step gets the cleaned name, not the raw one, because it has to catch what
    // cleaning leaves behind, such as "x/..", whose dots have no slash after them.
    EXPECT_EQ(entryPathInside(c.sanitised), c.inside);
  }
}

// outside and dest are siblings under temp, so "../../outside" seen from dest/evil really leads to
// the victim file. temp must stay declared first, since the two paths are initialised from it.
struct ExtractFixture : testing::Test {
  TempDir temp;
  std::string outside = temp / "outside";
  std::string dest = temp / "dest";
  void SetUp() override {
    writeText(outside + "/victim.txt", "untouched");
    fs::create_directories(dest);
  }
  void expectOutsideUntouched() {
    EXPECT_EQ(treeOf(outside), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(readText(outside + "/victim.txt"), "untouched");
    std::set<std::string> top;
    for (const auto& item : fs::directory_iterator(temp.path())) top.insert(item.path().filename().string());
    // Test archives lie in temp itself, so a new test using this check must name them with "evil"
    // or "pack" at the start.
    for (const auto& name : top)
      EXPECT_TRUE(name == "outside" || name == "dest" || name.starts_with("evil") || name.starts_with("pack"))
          << name;
  }
};

class HostileArchive : public ExtractFixture, public testing::WithParamInterface<TestFormat> {};

TEST_P(HostileArchive, WritesNothingOutsideTheTarget) {
  const TestFormat format = GetParam();
  // Order matters here: each link comes before the file whose path runs through it or reuses its
  // name. If the extractor made the link, the next entry would be written through it into outside.
  std::vector<TestEntry> entries = {
      {TestEntry::file, "/abs.txt", "abs"},
      {TestEntry::file, "dir\\win.txt", "win"},
      {TestEntry::file, "../up.txt", "up"},
      {TestEntry::file, "../../outside/victim.txt", "overwritten"},
      {TestEntry::file, "a/../../escape.txt", "esc"},
      {TestEntry::file, "....//x.txt", "skipped"},
      {TestEntry::file, "C:\\evil\\c.txt", "c"},
      {TestEntry::symlink, "link", outside},
      {TestEntry::file, "link/evil.txt", "through link"},
      {TestEntry::symlink, "rel", "../../outside"},
      {TestEntry::file, "rel/victim.txt", "through relative link"},
      {TestEntry::symlink, "abslink", outside + "/victim.txt"},
      {TestEntry::file, "abslink", "regular now"},
      {TestEntry::folder, "sub/", ""},
      {TestEntry::file, "sub/ok.txt", "ok"},
      {TestEntry::file, "empty", ""},
  };
  // Only the tar formats get the hard link. The expected tree is the same for all three formats,
  // so this entry must leave no trace.
  if (format != TestFormat::zip) entries.push_back({TestEntry::hardlink, "hard", outside + "/victim.txt"});
  const std::string extension = format == TestFormat::zip   ? ".zip"
                                : format == TestFormat::tar ? ".tar"
                                                            : ".tgz";
  const std::string archive = temp / ("evil" + extension);
  writeTestArchive(archive, format, entries);

  const std::string target = extractLocally(archive, dest, "20240131_235959");

  EXPECT_EQ(target, dest + "/evil");
  // Links are missing here and their names turn up as plain folders or files: "link/evil.txt"
  // makes a real folder "link". "../../outside/victim.txt" loses both climbs and lands in an
  // "outside" folder below the target, and "....//x.txt" is left out.
  const std::vector<std::string> expected = {
      "C/",           "C/evil/",
      "C/evil/c.txt", "a/",
      "a/escape.txt", "abs.txt",
      "abslink",      "dir/",
      "dir/win.txt",  "empty",
      "link/",        "link/evil.txt",
      "outside/",     "outside/victim.txt",
      "rel/",         "rel/victim.txt",
      "sub/",         "sub/ok.txt",
      "up.txt",
  };
  EXPECT_EQ(treeOf(target), expected);
  EXPECT_EQ(readText(target + "/abs.txt"), "abs");
  EXPECT_EQ(readText(target + "/outside/victim.txt"), "overwritten");
  EXPECT_EQ(readText(target + "/abslink"), "regular now");
  // Reading follows links, so the content check above could not tell a regular file from a link to
  // one.
  EXPECT_FALSE(fs::is_symlink(target + "/abslink"));
  EXPECT_EQ(readText(target + "/empty"), "");
  expectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileArchive,
                         testing::Values(TestFormat::tar, TestFormat::tarGz, TestFormat::zip));

TEST_F(ExtractFixture, ReusedFolderWithPlantedLinksStaysInside) {
  // Two extractions in the same second land in the same base_time folder;
  // whatever the first left there must not redirect the second.
  fs::create_directories(dest + "/pack");
  // dest/pack is already there, which sends the extraction to the name with the time appended, and
  // that folder exists too and is used again.
  const std::string reused = dest + "/pack_20240131_235959";
  fs::create_directories(reused);
  fs::create_directory_symlink(outside, reused + "/pwn");
  // A hard link shares its data with the victim, so truncating hl.txt and writing into it would
  // change the file outside. The test passes only if a new file takes the name.
  fs::create_hard_link(outside + "/victim.txt", reused + "/hl.txt");
  fs::create_symlink(outside + "/victim.txt", reused + "/sl.txt");
  const std::string archive = temp / "pack.tar";
  writeTestArchive(archive, TestFormat::tar,
                   {{TestEntry::file, "pwn/victim.txt", "x"},
                    {TestEntry::file, "hl.txt", "new"},
                    {TestEntry::file, "sl.txt", "x"},
                    {TestEntry::folder, "pwn/deeper/", ""}});

  const std::string target = extractLocally(archive, dest, "20240131_235959");

  EXPECT_EQ(target, reused);
  EXPECT_EQ(readText(reused + "/hl.txt"), "new");
  // The entry for a planted symlink is dropped and the link stays, unlike the hard link above,
  // whose name gets the new content.
  EXPECT_TRUE(fs::is_symlink(reused + "/sl.txt"));
  expectOutsideUntouched();
}

TEST_F(ExtractFixture, FormatsAndExistingFolder) {
  // 17 bytes past 5 MiB, 5242897 in all, so a copy in blocks of a power of two above 16 bytes must
  // also handle a short last block.
  const std::string big(5 * 1024 * 1024 + 17, 'z');
  for (auto [format, name] :
       {std::pair{TestFormat::zip, "pack.zip"}, std::pair{TestFormat::tarGz, "pack.tar.gz"},
        std::pair{TestFormat::tarGz, "pack.tgz"}, std::pair{TestFormat::tar, "pack.tar"}}) {
    SCOPED_TRACE(name);
    // All four archives unpack to a folder named pack. Without emptying dest, the second format
    // would already find it and get the name with the time.
    fs::remove_all(dest);
    fs::create_directories(dest);
    const std::string archive = temp / name;
    writeTestArchive(archive, format,
                     {{TestEntry::folder, "docs/", ""},
                      {TestEntry::file, "docs/readme.txt", "hello"},
                      {TestEntry::file, "big.bin", big}});
    const std::string first = extractLocally(archive, dest, "20240131_235959");
    EXPECT_EQ(first, dest + "/pack");
    EXPECT_EQ(treeOf(first), (std::vector<std::string>{"big.bin", "docs/", "docs/readme.txt"}));
    EXPECT_EQ(readText(first + "/big.bin"), big);
    const std::string second = extractLocally(archive, dest, "20240131_235959");
    EXPECT_EQ(second, dest + "/pack_20240131_235959");
    EXPECT_EQ(readText(second + "/docs/readme.txt"), "hello");
    fs::remove(archive);
  }
}

TEST_F(ExtractFixture, UnreadableArchiveFailsAndMakesNoFolder) {
  for (const std::string name : {"broken.zip", "broken.tar.gz", "broken.rar"}) {
    SCOPED_TRACE(name);
    writeText(temp / name, "this is not an archive at all, just text that is long enough to be probed.....");
    EXPECT_THROW(extractLocally(temp / name, dest, "20240131_235959"), std::runtime_error);
    // The archive has to be recognised before the target folder is made, or a failure would leave
    // an empty folder behind.
    EXPECT_TRUE(fs::is_empty(dest));
  }
  EXPECT_THROW(extractLocally(temp / "missing.zip", dest, "20240131_235959"), std::runtime_error);
}

// Sets PATH for one test and puts it back afterwards.
class ScopedPath {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not outlive
  // the change.
  explicit ScopedPath(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

struct CompressFixture : testing::Test {
  TempDir temp;
  std::string work = temp / "work";
  void SetUp() override {
    writeText(work + "/site/index.html", "<html>");
    writeText(work + "/site/css/main.css", "body{}");
    // A folder without files has to appear as an entry of its own, or it would be lost on
    // unpacking.
    fs::create_directories(work + "/site/empty");
    writeText(work + "/note.txt", "note");
  }
  // Entry names start at the packed item, not at its parent folders; folders end in a slash and
  // hold an empty text. Tests that pack only the site folder erase note.txt from the map.
  std::map<std::string, std::string> expectedSiteAndNote() {
    return {{"site/", ""},
            {"site/css/", ""},
            {"site/css/main.css", "body{}"},
            {"site/empty/", ""},
            {"site/index.html", "<html>"},
            {"note.txt", "note"}};
  }
};

TEST_F(CompressFixture, SingleFolderWithTheZipProgram) {
  ASSERT_NE(std::getenv("PATH"), nullptr);
  // The trailing slash must not yield an empty archive name: "site/" gives site.zip. The number
  // goes into the name only when several items are packed, as in archive_77.zip.
  const std::string archive = compressLocally({work + "/site/"}, 5);
  EXPECT_EQ(archive, work + "/site.zip");
  auto entries = readTestArchive(archive);
  auto expected = expectedSiteAndNote();
  expected.erase("note.txt");
  EXPECT_EQ(entries, expected);
}

// zip adds to an archive already there; the old entries must not survive.
TEST_F(CompressFixture, TheZipProgramReplacesAnOldArchiveRatherThanAddingToIt) {
  writeTestArchive(work + "/site.zip", TestFormat::zip, {{TestEntry::file, "stale.txt", "old"}});
  compressLocally({work + "/site"}, 5);
  auto expected = expectedSiteAndNote();
  expected.erase("note.txt");
  EXPECT_EQ(readTestArchive(work + "/site.zip"), expected);
  for (const auto& item : fs::directory_iterator(work))
    EXPECT_EQ(item.path().filename().string().find(".part-"), std::string::npos) << item.path();
}

TEST_F(CompressFixture, WithoutZipOnPathTheOwnWriterPacksTheTree) {
  fs::create_directories(temp / "emptybin");
  // Links are followed; a link back up the tree is cut rather than looped.
  fs::create_directory_symlink("..", work + "/site/css/up");
  // A link to a file is stored with the content of its target, while the dangling link below is
  // left out without failing the whole archive.
  fs::create_symlink(work + "/note.txt", work + "/site/note-link");
  fs::create_symlink(work + "/nowhere", work + "/site/broken");
  ScopedPath path(temp / "emptybin");
  const std::string archive = compressLocally({work + "/site", work + "/note.txt"}, 1700000000123);
  EXPECT_EQ(archive, work + "/archive_1700000000123.zip");
  auto expected = expectedSiteAndNote();
  expected["site/note-link"] = "note";
  EXPECT_EQ(readTestArchive(archive), expected);
}

TEST_F(CompressFixture, FailingZipProgramFallsBackAndReplacesTheArchive) {
  writeText(temp / "bin/zip", "#!/bin/sh\nexit 3\n");
  // Without the execute permission the script could not start, and the test would no longer cover
  // a program that runs and then reports failure with exit code 3.
  fs::permissions(temp / "bin/zip", fs::perms::owner_all);
  writeText(work + "/note.txt.zip", "stale");
  ScopedPath path(temp / "bin");
  // A single file keeps its extension in the archive name, so note.txt becomes note.txt.zip, the
  // name the stale file holds.
  EXPECT_EQ(compressLocally({work + "/note.txt"}, 1), work + "/note.txt.zip");
  EXPECT_EQ(readTestArchive(work + "/note.txt.zip"),
            (std::map<std::string, std::string>{{"note.txt", "note"}}));
}

TEST_F(CompressFixture, UnreadableItemFailsAndLeavesNoPartialArchive) {
  writeText(work + "/archive_9.zip", "previous");
  ScopedPath path(temp / "nothing-here");
  // An item named by the caller must exist, in contrast to a broken link found inside a folder,
  // which is skipped.
  EXPECT_THROW(compressLocally({work + "/note.txt", work + "/missing"}, 9), std::runtime_error);
  // The earlier archive must survive the failure, so new content may take its name only once it is
  // complete.
  EXPECT_EQ(readText(work + "/archive_9.zip"), "previous");
  for (const auto& item : fs::directory_iterator(work))
    EXPECT_EQ(item.path().filename().string().find(".part-"), std::string::npos) << item.path();
}

class HostileLocalNames : public CompressFixture, public testing::WithParamInterface<bool> {};

TEST_P(HostileLocalNames, ArchiveHoldsExactlyTheNamedEntries) {
  const bool withZipProgram = GetParam();
  // Names that a command line could take for options, a shell could run, or a list with one name
  // per line would split. All are valid file names and must come back unchanged as entries.
  const std::vector<std::string> names = {"-T",
                                          "--unzip-command=touch canary",
                                          "$(touch canary)",
                                          "`touch canary`",
                                          "a;touch canary",
                                          "b && touch canary",
                                          "new\nline",
                                          "it's",
                                          "-rf"};
  const std::string folder = temp / "hostile";
  std::vector<std::string> paths;
  std::map<std::string, std::string> expected;
  for (const auto& name : names) {
    writeText(folder + "/" + name, "data of " + name);
    paths.push_back(folder + "/" + name);
    expected[name] = "data of " + name;
  }
  // The optional keeps the changed PATH until the test ends; a ScopedPath declared inside the if
  // would restore it before compressLocally runs.
  std::optional<ScopedPath> path;
  if (!withZipProgram) path.emplace(temp / "nothing-here");
  const std::string archive = compressLocally(paths, 77);
  EXPECT_EQ(archive, folder + "/archive_77.zip");
  EXPECT_EQ(readTestArchive(archive), expected);
  EXPECT_FALSE(fs::exists(folder + "/canary"));
  // Nine files and one archive make ten; a stray file from a command or from unfinished packing
  // would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
            static_cast<long>(names.size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(ZipProgramOrWriter, HostileLocalNames, testing::Bool());

}  // namespace
}  // namespace prellix::archive
