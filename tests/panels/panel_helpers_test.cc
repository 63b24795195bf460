/*
 * Checks the helpers behind the explorer panels without opening a window: how names are
 * classified, dates and sizes written, renames read, local folders listed and selected, and
 * clipboard and drag contents described or encoded. Most of it is tables of inputs with the exact
 * result expected. Tests that need files make them in a TempFolder, which removes them when it
 * goes out of scope. The drag tests encode and decode in turn, then feed the decoder hand-written
 * payloads it has to refuse.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "features/explorer/files/clipboard_labels.h"
#include "features/explorer/files/drag_payload_codec.h"
#include "features/explorer/files/entry_dates.h"
#include "features/explorer/files/file_name_tests.h"
#include "features/explorer/files/local_listing.h"
#include "features/explorer/files/local_selection.h"
#include "features/explorer/files/name_input.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using file_names::IconKind;

struct TempFolder {
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string. The pointer it
  // returns points into that string and is copied into path before the string is gone.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "panel-helpers-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the links made by
  // the listing test do no harm outside the folder.
  ~TempFolder() { fs::remove_all(path); }
  void file(const std::string& name, std::size_t bytes = 0) const {
    std::ofstream(path / name) << std::string(bytes, 'x');
  }
  fs::path path;
};

TEST(FileNameTests, MenuEntriesFollowTheNameOnly) {
  struct Case {
    const char* name;
    bool archive, text, previewable;
  };
  // The case of the extension does not matter, and a bare "zip" counts as an archive although it
  // has no dot. "archive.rar" does not count here, even though localIcon gives .rar the archive
  // icon: the menu entries and the icons follow separate rules.
  const Case cases[] = {
      {"photo.PNG", false, false, true},    {"pictures.png", false, false, true},  // a folder named so too
      {"zip", true, false, false},          {"backup.tar.gz", true, false, false},
      {"site.tgz", true, false, false},     {"notes.txt", false, true, false},
      {"main.cpp", false, true, false},     {"run.sh", false, true, false},
      {"clip.webm", false, false, true},    {"song.m4a", false, false, true},
      {"Makefile", false, false, false},    {"trailing.", false, false, false},
      {"archive.rar", false, false, false}, {"doc.pdf", false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_names::isArchive(c.name), c.archive) << c.name;
    EXPECT_EQ(file_names::isTextFile(c.name), c.text) << c.name;
    EXPECT_EQ(file_names::isPreviewable(c.name), c.previewable) << c.name;
  }
}

TEST(FileNameTests, IconsOfTheTwoLists) {
  // The remote icon is chosen from the whole model because being a folder outranks the extension:
  // a folder "x.png" gets the folder icon. The local function takes only a name, and it knows some
  // extensions the remote one leaves generic, such as .kt.
  auto remote = [](const char* name, bool folder = false) {
    return file_names::remoteIcon(
        SftpFileModel(name, std::string("/r/") + name, 1, std::nullopt, folder, ""));
  };
  EXPECT_EQ(remote("x.png", true), IconKind::folder);
  EXPECT_EQ(remote("a.PDF"), IconKind::pdf);
  EXPECT_EQ(remote("a.jpeg"), IconKind::image);
  EXPECT_EQ(remote("a.svg"), IconKind::generic);  // only the local panel knows svg
  EXPECT_EQ(remote("a.flac"), IconKind::music);
  EXPECT_EQ(remote("a.7z"), IconKind::archive);
  EXPECT_EQ(remote("a.kt"), IconKind::generic);
  EXPECT_EQ(remote("zip"), IconKind::generic);  // no extension for a name without a dot
  EXPECT_EQ(file_names::localIcon("photo.JPG"), IconKind::image);
  EXPECT_EQ(file_names::localIcon("Makefile"), IconKind::generic);
  EXPECT_EQ(file_names::localIcon("a.svg"), IconKind::image);
  EXPECT_EQ(file_names::localIcon("a.kt"), IconKind::code);
  EXPECT_EQ(file_names::localIcon("a.yml"), IconKind::data);
  EXPECT_EQ(file_names::localIcon("a.rar"), IconKind::archive);
}

TEST(EntryTexts, DatesInEnglishWhateverTheLocaleAndSizes) {
  // The times below are built in UTC and the texts show local time, so the zone is pinned to make
  // 09:05 come out as 09:05 on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // German month names differ from the English ones (Dez for Dec), so a month taken from the
  // locale would show up in the text.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  std::setlocale(LC_ALL, "");
  using namespace std::chrono;
  const auto march = sys_days{year{2024} / 3 / 7} + hours{9} + minutes{5};
  EXPECT_EQ(entry_dates::longText(march), "Mar 7, 2024 09:05");
  EXPECT_EQ(entry_dates::shortText(march), "07 Mar 2024");
  const auto december = sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59};
  EXPECT_EQ(entry_dates::longText(december), "Dec 31, 1999 23:59");
  // The locale belongs to the whole process, so it goes back to C before the sizes below and for
  // the tests that follow.
  std::setlocale(LC_ALL, "C");

  // Units step by 1024: 1023 is still bytes, and 1536 / 1024 gives 1.5 KB. Gigabytes carry two
  // decimals, the smaller units one.
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},
      {1048576, "1.0 MB"}, {1073741824, "1.00 GB"}, {1536, "1.5 KB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatByteSize(bytes), text) << bytes;
}

TEST(NameInput, RenameSendsOnlyARealNewName) {
  // The input is trimmed before it is compared with the current name. So " a.txt " equals "a.txt"
  // and yields nullopt, which means there is nothing to rename, as does input that is only blanks.
  EXPECT_EQ(name_input::renameTo("b.txt", "a.txt"), "b.txt");
  EXPECT_EQ(name_input::renameTo("  b.txt \t", "a.txt"), "b.txt");
  EXPECT_EQ(name_input::renameTo("a.txt", "a.txt"), std::nullopt);
  EXPECT_EQ(name_input::renameTo(" a.txt ", "a.txt"), std::nullopt);
  EXPECT_EQ(name_input::renameTo("   ", "a.txt"), std::nullopt);
  // A name that is not UTF-8 is offered as its shown form; left as it is, nothing is renamed.
  EXPECT_EQ(name_input::renameTo("bad\uFFFD.txt", "bad\xff.txt"), std::nullopt);
  EXPECT_EQ(name_input::renameTo("good.txt", "bad\xff.txt"), "good.txt");
  EXPECT_EQ(name_input::trimmed("  new folder  "), "new folder");
}

TEST(NameInput, TheRenameDialogSelectsTheStem) {
  struct Case {
    const char* name;
    bool isFolder;
    long selected;
  };
  // The length counts characters, not bytes: "café" gives 4 although é takes two bytes.
  // "backup.tar.gz" gives 6, leaving out both suffixes, while "a.b.c.txt" loses only ".txt" and
  // gives 5. Where cutting would leave no stem, less is cut: ".bashrc" keeps all 7 characters and
  // ".tar.gz" keeps the 4 of ".tar". A folder's name is selected whole, dot or not.
  const Case cases[] = {
      {"report.pdf", false, 6}, {"backup.tar.gz", false, 6}, {"a.b.c.txt", false, 5},
      {".bashrc", false, 7},    {"Makefile", false, 8},      {"notes.", false, 5},
      {"site.v2", true, 7},     {"caf\u00e9.txt", false, 4}, {".tar.gz", false, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(name_input::stemLength(c.name, c.isFolder), c.selected) << c.name;
}

TEST(LocalListing, FoldersFirstThenByNameWithoutCaseAndLinksFollowed) {
  TempFolder dir;
  dir.file("cherry");
  dir.file("Banana", 2048);
  dir.file("apple");
  dir.file(".hidden");
  fs::create_directory(dir.path / "zeta");
  fs::create_directory(dir.path / "Alpha");
  fs::create_directory_symlink(dir.path / "zeta", dir.path / "link-to-zeta");
  // The target does not exist, and the names expected below leave this link out.
  fs::create_symlink(dir.path / "nowhere", dir.path / "dangling");

  const auto entries = local_listing::listFolder(dir.path.string());
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  // Folders and links to folders are sorted together, then the files. Ignoring case puts "apple"
  // before "Banana", where plain byte order would have the capital first. Hidden files are listed
  // too, and the dot sorts ahead of the letters.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "link-to-zeta", "zeta", ".hidden", "apple", "Banana",
                                             "cherry"}));
  EXPECT_TRUE(entries[1].isDirectory) << "a link to a folder is a folder";
  // Index 5 rests on the order checked above: three folders, then ".hidden", "apple" and "Banana".
  EXPECT_EQ(entries[5].size, 2048);
  EXPECT_EQ(entries[5].path, (dir.path / "Banana").string());
  // A folder that cannot be read throws, so the caller can tell it from an empty one.
  EXPECT_THROW(local_listing::listFolder((dir.path / "missing").string()), std::runtime_error);
}

TEST(LocalListing, ParentAndStartFolder) {
  // The root is its own parent, so going up from it stays put. A trailing slash does not count as
  // a level: "/a/b/" leads to "/a".
  const std::pair<const char*, const char*> parents[] = {
      {"/home/user/docs", "/home/user"}, {"/home", "/"}, {"/", "/"}, {"/a/b/", "/a"}};
  for (const auto& [path, parent] : parents) EXPECT_EQ(local_listing::parentPath(path), parent) << path;

  TempFolder home;
  // Without a Downloads folder the home folder itself is the start. Once Downloads exists it wins,
  // as the second check shows with the same home.
  EXPECT_EQ(local_listing::defaultFolder(home.path.c_str()), home.path.string());
  fs::create_directory(home.path / "Downloads");
  EXPECT_EQ(local_listing::defaultFolder(home.path.c_str()), (home.path / "Downloads").string());
  EXPECT_EQ(local_listing::defaultFolder(nullptr), "/");
  EXPECT_EQ(local_listing::defaultFolder(""), "/");
}

TEST(LocalSelection, InsertionOrderAndWhatActionsWorkOn) {
  LocalSelection selection;
  for (const char* path : {"/c", "/a", "/b"}) selection.toggle(path);
  EXPECT_EQ(selection.paths(), (std::vector<std::string>{"/c", "/a", "/b"}));
  selection.toggle("/a");
  EXPECT_EQ(selection.paths(), (std::vector<std::string>{"/c", "/b"}));
  EXPECT_EQ(selection.targetsFor("/b"), (std::vector<std::string>{"/c", "/b"}));
  // A path outside the selection is acted on alone, so the menu of an unselected row leaves the
  // selected files untouched. dragged() differs: it takes the selection whichever row the drag
  // began on, and falls back to that row only when nothing is selected.
  EXPECT_EQ(selection.targetsFor("/z"), (std::vector<std::string>{"/z"}));
  EXPECT_EQ(selection.dragged("/z"), (std::vector<std::string>{"/c", "/b"}))
      << "a drag carries the selection";
  selection.clear();
  EXPECT_EQ(selection.dragged("/z"), (std::vector<std::string>{"/z"}));
}

TEST(ClipboardLabels, CountAndArrowByWhatIsHeld) {
  // Local contents are held in paths and remote ones in files, and the count in the label comes
  // from whichever is filled. Pasting into the remote panel accepts both; downloading applies to
  // remote files only.
  ClipboardData local{{}, {"/a", "/b", "/c"}, kLocalId, kLocalId};
  ClipboardData remote{{SftpFileModel("a", "/a", 1, std::nullopt, false, ""),
                        SftpFileModel("b", "/b", 1, std::nullopt, false, "")},
                       {},
                       "s",
                       "t"};
  ClipboardData empty;
  EXPECT_EQ(clipboard_labels::remotePaste(&local), "Paste (3) ↑");
  EXPECT_EQ(clipboard_labels::remotePaste(&remote), "Paste (2) →");
  EXPECT_EQ(clipboard_labels::remotePaste(&empty), std::nullopt);
  EXPECT_EQ(clipboard_labels::remotePaste(nullptr), std::nullopt);
  EXPECT_EQ(clipboard_labels::localDownload(&remote), "Download (2) ↓");
  EXPECT_EQ(clipboard_labels::localDownload(&local), std::nullopt);
  EXPECT_EQ(clipboard_labels::localDownload(nullptr), std::nullopt);
}

TEST(DragPayloadCodec, RoundTripsBothKindsAndRefusesOtherBytes) {
  using namespace std::chrono;
  // The time has a part below one second (123 ms), so a codec that kept whole seconds would fail
  // the comparison.
  const SftpFileModel file("a b.txt", "/srv/a b.txt", 42,
                           system_clock::time_point(milliseconds(1700000000123)), false, "rw-r--r--");
  const auto remote =
      drag_payload_codec::decode(drag_payload_codec::encode(DragPayload::remote("tab", "srv", file)));
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->type, "sftp");
  EXPECT_EQ(remote->tabId, "tab");
  EXPECT_EQ(remote->serverId, "srv");
  ASSERT_EQ(remote->files.size(), 1u);
  EXPECT_EQ(remote->files[0], file);
  EXPECT_EQ(remote->files[0].permissions, "rw-r--r--");

  const auto local = drag_payload_codec::decode(drag_payload_codec::encode(DragPayload::local({"/x", "/y"})));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->type, "local");
  EXPECT_EQ(local->tabId, kLocalId);
  EXPECT_EQ(local->paths, (std::vector<std::string>{"/x", "/y"}));

  for (const char* bytes :
       {"", "not json", "[1,2]", R"({"tabId":"t"})", R"({"type":"sftp","tabId":"t","files":[{}]})"})
    EXPECT_EQ(drag_payload_codec::decode(bytes), std::nullopt) << bytes;
}

// Names are bytes: one that is not UTF-8 must still drag, and arrive exact.
TEST(DragPayloadCodec, NamesThatAreNotUtf8ArriveByteForByte) {
  // A lone \xE9 is é in Latin-1 but not valid UTF-8. A hex escape runs on through any hex digits
  // after it, so a letter from a to f directly behind one of these would change the byte.
  const std::string name = "r\xE9sum\xE9.txt";
  const SftpFileModel file(name, "/srv/\xFF/" + name, 7, std::nullopt, false, "rw-r--r--");
  std::string bytes;
  ASSERT_NO_THROW(bytes = drag_payload_codec::encode(DragPayload::remote("tab", "srv", file)));
  const auto remote = drag_payload_codec::decode(bytes);
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->files.size(), 1u);
  EXPECT_EQ(remote->files[0].name, name);
  EXPECT_EQ(remote->files[0].path, "/srv/\xFF/" + name);

  // One plain path, one that is invalid UTF-8 and one that is valid but not ASCII travel together,
  // so the exact form must keep each path in its place.
  const std::vector<std::string> paths = {"/home/u/plain", "/home/u/\xC0\xAF", "/home/u/caf\xC3\xA9"};
  ASSERT_NO_THROW(bytes = drag_payload_codec::encode(DragPayload::local(paths)));
  const auto local = drag_payload_codec::decode(bytes);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->paths, paths);

  // Exact forms that do not fit are refused, not half read.
  for (const char* bad : {R"({"type":"local","tabId":"t","paths":["/a"],"pathsBase64":[]})",
                          R"({"type":"local","tabId":"t","paths":["/a"],"pathsBase64":["%%%%"]})",
                          R"({"type":"sftp","tabId":"t","files":[{"name":"a","path":"/a","pathBase64":1}]})"})
    EXPECT_EQ(drag_payload_codec::decode(bad), std::nullopt) << bad;
}

// Numbers the encoder never writes refuse the payload instead of overflowing.
TEST(DragPayloadCodec, OddNumbersAreRefused) {
  // In turn: a size far beyond 64 bits, a byte value of 256 where 255 is the largest, and a string
  // where a list of paths belongs.
  for (const char* bytes : {R"({"type":"sftp","tabId":"t","files":[{"name":"a","path":"/a","size":1e300}]})",
                            R"({"type":"sftp","tabId":"t","files":[{"name":{"bytes":[256]},"path":"/a"}]})",
                            R"({"type":"local","tabId":"t","paths":"/a"})"})
    EXPECT_EQ(drag_payload_codec::decode(bytes), std::nullopt) << bytes;
  // This is the largest 64-bit count of milliseconds, which would overflow when turned into the
  // finer ticks of a clock. Only the time is dropped here; the file itself still arrives, unlike
  // the payload with the oversized size above.
  const auto late = drag_payload_codec::decode(
      R"({"type":"sftp","tabId":"t","files":[{"name":"a","path":"/a","modifiedMs":9223372036854775807}]})");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->files.at(0).modified, std::nullopt);
}

TEST(DragPayloadCodec, DesktopUrisBecomeLocalPathsOthersAreRefused) {
  // A file URI is local when its host is missing or is localhost, and its escapes are decoded (%20
  // becomes a space). Refused URIs are handed back as they came.
  const auto drop = drag_payload_codec::fromUris({"file:///home/u/a%20b.txt", "file://localhost/tmp/x",
                                                  "sftp://host/etc/passwd", "file://otherhost/etc/y",
                                                  "https://example.org/f", ""});
  EXPECT_EQ(drop.paths, (std::vector<std::string>{"/home/u/a b.txt", "/tmp/x"}));
  EXPECT_EQ(drop.refused, (std::vector<std::string>{"sftp://host/etc/passwd", "file://otherhost/etc/y",
                                                    "https://example.org/f"}));
}

}  // namespace
}  // namespace prellix
