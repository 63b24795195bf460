#include "features/explorer/archive/archive_commands.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace prellix::archive {
namespace {

TEST(ArchiveNames, QuotedValueEscapesOnlySingleQuotes) {
  EXPECT_EQ(quoteShellValue("it's.txt"), "it'\\''s.txt");
  EXPECT_EQ(quoteShellValue("''"), "'\\'''\\''");
  EXPECT_EQ(quoteShellValue("$(id) `id` ; && \n \\"), "$(id) `id` ; && \n \\");
}

TEST(ArchiveNames, PathPieces) {
  struct Case {
    std::string path, base, parent, normalised;
  };
  const Case cases[] = {
      {"/srv/site", "site", "/srv", "/srv/site"},
      {"/srv/site/", "site", "/srv", "/srv/site"},
      {"/site", "site", "/", "/site"},
      {"/", "", "/", "/"},
      {"site", "site", ".", "site"},
      {"/a//b", "b", "/a", "/a//b"},
      {"/srv/it's", "it's", "/srv", "/srv/it's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(baseName(c.path), c.base);
    EXPECT_EQ(parentFolder(c.path), c.parent);
    EXPECT_EQ(normalisedItemPath(c.path), c.normalised);
  }
  EXPECT_EQ(joinPath("/", "x"), "/x");
  EXPECT_EQ(joinPath("/a", "x"), "/a/x");
}

TEST(ArchiveNames, ArchiveNameForItems) {
  EXPECT_EQ(archiveNameFor({"/srv/site"}, 42), "site.zip");
  EXPECT_EQ(archiveNameFor({"/srv/a", "/srv/b"}, 1700000000123), "archive_1700000000123.zip");
  EXPECT_EQ(archiveNameFor({"/"}, 7), "archive_7.zip");
}

TEST(ArchiveNames, ExtensionAndBase) {
  struct Case {
    std::string path, extension, base;
  };
  const Case cases[] = {
      {"/d/x.zip", ".zip", "x"},         {"/d/x.tar.gz", ".gz", "x"},   {"/d/X.TAR.GZ", ".gz", "X"},
      {"/d/x.tgz", ".tgz", "x"},         {"/d/x.tar", ".tar", "x"},     {"/d/a.b.tar.gz", ".gz", "a.b"},
      {"/d/photo.RAR", ".rar", "photo"}, {"/d/.bashrc", "", ".bashrc"}, {"/d/noext", "", "noext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(archiveExtension(c.path), c.extension);
    EXPECT_EQ(archiveBase(c.path), c.base);
  }
}

TEST(ArchiveNames, TimestampShape) {
  EXPECT_TRUE(std::regex_match(extractTimestamp(), std::regex("[0-9]{8}_[0-9]{6}")));
}

TEST(RemoteCompressCommand, ExactText) {
  struct Case {
    std::vector<std::string> paths;
    std::string command;
  };
  const Case cases[] = {
      {{"/srv/site"},
       "cd '/srv' && (zip -r 'site.zip' 'site' || [ -f 'site.zip' ]) && echo 'SFTP_PRELLIX_ZIP_OK'"},
      {{"/srv/site/"},
       "cd '/srv' && (zip -r 'site.zip' 'site' || [ -f 'site.zip' ]) && echo 'SFTP_PRELLIX_ZIP_OK'"},
      {{"/srv/a.txt", "/srv/b"},
       "cd '/srv' && (zip -r 'archive_99.zip' 'a.txt' 'b' || [ -f 'archive_99.zip' ]) && echo "
       "'SFTP_PRELLIX_ZIP_OK'"},
      {{"/home/u/it's.txt"},
       "cd '/home/u' && (zip -r 'it'\\''s.txt.zip' 'it'\\''s.txt' || [ -f 'it'\\''s.txt.zip' ]) && echo "
       "'SFTP_PRELLIX_ZIP_OK'"},
      {{"/it's dir/x"},
       "cd '/it'\\''s dir' && (zip -r 'x.zip' 'x' || [ -f 'x.zip' ]) && echo 'SFTP_PRELLIX_ZIP_OK'"},
      // A leading dash would read as an option of zip (-T with -TT runs a command).
      {{"/srv/-T", "/srv/--unzip-command=x"},
       "cd '/srv' && (zip -r 'archive_99.zip' './-T' './--unzip-command=x' || [ -f 'archive_99.zip' ]) && "
       "echo "
       "'SFTP_PRELLIX_ZIP_OK'"},
      {{"/srv/-rf"},
       "cd '/srv' && (zip -r './-rf.zip' './-rf' || [ -f './-rf.zip' ]) && echo 'SFTP_PRELLIX_ZIP_OK'"},
      {{"/srv/$(touch x)", "/srv/a\nb"},
       "cd '/srv' && (zip -r 'archive_99.zip' '$(touch x)' 'a\nb' || [ -f 'archive_99.zip' ]) && echo "
       "'SFTP_PRELLIX_ZIP_OK'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(buildRemoteCompressCommand(c.paths, 99), c.command);
  }
}

TEST(RemoteExtractCommand, ExactText) {
  const std::string prefix =
      "DEST='/srv/in'; BASE='backup'; TS='20240131_235959'; TDIR=\"$DEST/$BASE\"; if [ -e \"$TDIR\" ]; then "
      "TDIR=\"${TDIR}_$TS\"; fi; mkdir -p \"$TDIR\" && ";
  const std::string tarTail =
      "' -C \"$TDIR\" --no-same-permissions --no-same-owner 2>/dev/null || [ $? -le 2 ] && echo "
      "'SFTP_PRELLIX_EXTRACT_OK'";
  EXPECT_EQ(buildRemoteExtractCommand("/srv/backup.zip", "/srv/in", "20240131_235959"),
            prefix +
                "unzip -o '/srv/backup.zip' -d \"$TDIR\" 2>/dev/null || [ $? -le 2 ] && echo "
                "'SFTP_PRELLIX_EXTRACT_OK'");
  for (const std::string name : {"backup.tar.gz", "backup.tgz", "backup.tar", "backup.GZ"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(buildRemoteExtractCommand("/srv/" + name, "/srv/in", "20240131_235959"),
              prefix + "tar -xf '/srv/" + name + tarTail);
  }
  EXPECT_EQ(
      buildRemoteExtractCommand("/srv/it's.zip", "/srv/o'k", "20240131_235959"),
      "DEST='/srv/o'\\''k'; BASE='it'\\''s'; TS='20240131_235959'; TDIR=\"$DEST/$BASE\"; if [ -e \"$TDIR\" "
      "]; then TDIR=\"${TDIR}_$TS\"; fi; mkdir -p \"$TDIR\" && unzip -o '/srv/it'\\''s.zip' -d \"$TDIR\" "
      "2>/dev/null || [ $? -le 2 ] && echo 'SFTP_PRELLIX_EXTRACT_OK'");
}

TEST(RemoteExtractCommand, UnsupportedExtensionFailsWithItsText) {
  try {
    buildRemoteExtractCommand("/srv/photos.rar", "/srv", "20240131_235959");
    FAIL() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Unsupported archive format: .rar");
  }
  EXPECT_THROW(buildRemoteExtractCommand("/srv/noext", "/srv", "x"), std::runtime_error);
}

}  // namespace
}  // namespace prellix::archive
