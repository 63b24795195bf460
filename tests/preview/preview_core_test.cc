/*
 * Checks the parts of the preview that need no window: choosing a kind from a path, reading text
 * up to a limit, and keeping downloaded copies in a private folder. The text and folder tests
 * share ScratchTest, which gives each test its own directory and removes it afterwards. One test
 * forks, because the removal of the application's folder can be seen only from outside the process
 * that ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "async/errors.h"
#include "features/explorer/preview/preview_folder.h"
#include "features/explorer/preview/preview_kind.h"
#include "features/explorer/preview/text_preview.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;

class ScratchTest : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/prellix-preview-core-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ));
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the path reaches the reader under test.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST(PreviewKindTest, KindsByLowerCasedExtension) {
  struct Case {
    const char* path;
    PreviewKind kind;
  } cases[] = {
      {"/tmp/REPORT.PDF", PreviewKind::pdf},
      {"notes.txt", PreviewKind::text},
      {"a/b/Main.CPP", PreviewKind::text},
      {"photo.JPEG", PreviewKind::image},
      {"anim.gif", PreviewKind::image},
      {"clip.webm", PreviewKind::video},
      {"movie.MKV", PreviewKind::video},
      {"song.ogg", PreviewKind::audio},
      {"voice.m4a", PreviewKind::audio},
      {"archive.tar.gz", PreviewKind::unsupported},
      {"/tmp/Makefile", PreviewKind::unsupported},
      {"trailing.", PreviewKind::unsupported},
      // A path without a dot is taken whole, so a file named "txt" is no text file.
      {"txt", PreviewKind::text},
      {"/srv/txt", PreviewKind::unsupported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(previewKindForExtension(previewExtension(c.path)), c.kind) << c.path;
  }
  EXPECT_EQ(previewExtension("/tmp/REPORT.PDF"), "pdf");
  EXPECT_EQ(previewExtension("/Srv/NoDot"), "/srv/nodot");
}

using TextPreviewTest = ScratchTest;

TEST_F(TextPreviewTest, SmallFilesComeWholeAndEmptyOnesAreEmptyText) {
  auto whole = readTextPreview(write("a.txt", "héllo\nwörld\n"));
  EXPECT_EQ(whole.text, "héllo\nwörld\n");
  EXPECT_FALSE(whole.truncated);
  auto empty = readTextPreview(write("e.txt", ""));
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.truncated);
  EXPECT_EQ(empty.fileSize, 0u);
}

TEST_F(TextPreviewTest, InvalidUtf8IsAnErrorNeverPartialText) {
  // "fine" and the line break fill offsets 0 to 4, so the first bad byte is at 5. The valid part
  // before it must not be returned.
  const auto path = write("bad.txt", std::string("fine\n\xff\xfe more"));
  try {
    readTextPreview(path);
    FAIL() << "invalid UTF-8 was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Invalid UTF-8 data at byte 5");
  }
  EXPECT_THROW(readTextPreview(dir_ + "/missing.txt"), std::runtime_error);
  // A folder is refused like a missing file, instead of being read as empty text.
  EXPECT_THROW(readTextPreview(dir_), std::runtime_error);
}

// A large file is cut at the limit, and a character the cut splits is left out rather than reported as
// invalid.
TEST_F(TextPreviewTest, LargeFilesStopAtTheLimitOnACharacterBoundary) {
  constexpr std::uint64_t kLimit = 1024;
  // With 1023 letters in front, the first 1024 bytes end with a single byte of the three-byte
  // character. Dropping that byte leaves the 1023 letters expected below.
  std::string content(kLimit - 1, 'a');
  content += "€€€ tail";  // "€" is three bytes: the kLimit falls inside the first one
  const auto preview = readTextPreview(write("big.log", content), kLimit);
  EXPECT_TRUE(preview.truncated);
  EXPECT_EQ(preview.text, std::string(kLimit - 1, 'a'));
  EXPECT_EQ(preview.fileSize, content.size());

  // A copy holding only the beginning of a larger remote file reports the whole size.
  const auto partial = readTextPreview(write("part.txt", "abc"), kLimit, 5'000'000'000ull);
  // Three bytes are far below the limit, yet the result counts as truncated because the given
  // whole size is larger than the copy.
  EXPECT_TRUE(partial.truncated);
  EXPECT_EQ(partial.text, "abc");
  // The units are powers of 1024: 5,000,000,000 divided by 1,073,741,824 is about 4.66.
  EXPECT_EQ(truncationNotice(kTextPreviewLimit, partial.fileSize), "Showing the first 8 MiB of 4.66 GB");
  EXPECT_EQ(truncationNotice(kTextPreviewLimit, 20 * 1024 * 1024), "Showing the first 8 MiB of 20.0 MB");
}

using PreviewFolderTest = ScratchTest;

TEST_F(PreviewFolderTest, IsPrivateAndGoesAwayWithEverythingInIt) {
  // Declared outside the block so that the path can still be checked after the folder object is
  // destroyed.
  std::string made;
  {
    PreviewFolder folder(dir_);
    made = folder.path();
    EXPECT_EQ(folder.path(), made) << "made once per run";
    EXPECT_EQ(fs::path(made).parent_path(), fs::path(dir_));
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    // The mask keeps only the permission bits, as st_mode also holds the file type. Nobody but the
    // owner may enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto fd = PreviewFolder::openForWrite(folder.fileFor("a.txt"));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(made));
}

// The application's one folder goes when the process ends normally, as it does at quit.
TEST_F(PreviewFolderTest, TheApplicationsFolderIsRemovedAtExit) {
  // Carries the folder's path back from the child, whose memory is separate from the parent's
  // after the fork.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string made = PreviewFolder::instance().path();
    PreviewFolder::openForWrite(PreviewFolder::instance().fileFor("copy.txt"));
    (void)!::write(pipeFds[1], made.data(), made.size());
    // std::exit() runs exit handlers and static destructors, which _exit() would skip, and the
    // removal under test belongs to such a normal end.
    std::exit(0);
  }
  ::close(pipeFds[1]);
  char buffer[4096];
  // The parent has closed its own writing end, so a child that dies without writing gives 0 here
  // instead of blocking the test for good.
  const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
  ::close(pipeFds[0]);
  int status = 0;
  // The child has to be gone before the folder is looked for, since it may still be removing it
  // after the path has been sent.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GT(n, 0);
  const std::string made(buffer, std::size_t(n));
  EXPECT_NE(made.find("/prellix-preview-"), std::string::npos) << made;
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(PreviewFolderTest, RefusesNamesThatAreNotOneComponent) {
  PreviewFolder folder(dir_);
  for (const char* name : {"", ".", "..", "a/b", "../x", "a\\b", "/etc/passwd"}) {
    try {
      folder.fileFor(name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const GeneralError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Exception: Invalid file name: ") + name);
    }
  }
  // Only the exact names "." and ".." are special, so a longer name that begins with two dots is a
  // plain file name and is accepted.
  EXPECT_EQ(folder.fileFor("..hidden"), folder.path() + "/..hidden");
}

// Another user who plants a link at the copy's name must not get our download written through it.
TEST_F(PreviewFolderTest, APlantedLinkIsNotFollowedAndAnOldCopyIsOverwritten) {
  PreviewFolder folder(dir_);
  const std::string victim = write("victim", "precious");
  const std::string target = folder.fileFor("notes.txt");
  ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
  // Opening has to fail at the link itself. The check of the victim's content then shows that it
  // was not emptied before the failure.
  EXPECT_THROW(PreviewFolder::openForWrite(target), std::runtime_error);
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");

  // Removes the link and not the file it points to, so the name is free for an ordinary copy.
  fs::remove(target);
  {
    auto fd = PreviewFolder::openForWrite(target);
    ASSERT_EQ(::write(fd.get(), "first copy", 10), 10);
  }
  {
    auto fd = PreviewFolder::openForWrite(target);
    ASSERT_EQ(::write(fd.get(), "2nd", 3), 3);
  }
  // The second write is shorter on purpose: without truncation the file would keep 10 bytes and
  // read "2ndst copy".
  EXPECT_EQ(fs::file_size(target), 3u);

  folder.recordPartialCopy(target, 123);
  EXPECT_EQ(folder.wholeSizeOf(target), 123u);
  // Recording no size clears the earlier one, so a complete copy is not taken for a partial one
  // later.
  folder.recordPartialCopy(target, std::nullopt);
  EXPECT_EQ(folder.wholeSizeOf(target), std::nullopt);
}

}  // namespace
}  // namespace prellix
