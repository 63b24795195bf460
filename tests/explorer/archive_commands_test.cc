/*
 * Checks the helpers that take paths apart, name archives and build the shell commands for
 * compressing and extracting on a remote host. Every check compares returned text; no shell, zip
 * or tar is run here. The number and timestamp that end up in names are passed in as arguments, so
 * whole commands can be compared exactly. The quoting and path checks come first because the
 * commands further down are made of the same pieces.
 */
#include "features/explorer/archive/archive_commands.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace prellix::archive {
namespace {

TEST(ArchiveNames, QuotedValueEscapesOnlySingleQuotes) {
  // The result has no outer quotes; the command text supplies them. Each quote becomes four
  // characters: close, escaped quote, reopen.
  EXPECT_EQ(quoteShellValue("it's.txt"), "it'\\''s.txt");
  EXPECT_EQ(quoteShellValue("''"), "'\\'''\\''");
  // Within single quotes the shell expands nothing, so these characters must come through
  // unchanged.
  EXPECT_EQ(quoteShellValue("$(id) `id` ; && \n \\"), "$(id) `id` ; && \n \\");
}

TEST(ArchiveNames, PathPieces) {
  struct Case {
    std::string path, base, parent, normalised;
  };
  // A trailing slash is dropped, but a doubled slash inside the path stays in the normalised form.
  // The root has an empty base and is its own parent; a bare name has "." as parent.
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
  // The root already ends in a slash, so no second one is added.
  EXPECT_EQ(joinPath("/", "x"), "/x");
  EXPECT_EQ(joinPath("/a", "x"), "/a/x");
}

TEST(ArchiveNames, ArchiveNameForItems) {
  EXPECT_EQ(archiveNameFor({"/srv/site"}, 42), "site.zip");
  EXPECT_EQ(archiveNameFor({"/srv/a", "/srv/b"}, 1700000000123), "archive_1700000000123.zip");
  // The root has no base name to use, so even a single item falls back to the numbered form.
  EXPECT_EQ(archiveNameFor({"/"}, 7), "archive_7.zip");
}

TEST(ArchiveNames, ExtensionAndBase) {
  struct Case {
    std::string path, extension, base;
  };
  // The extension is only the last suffix, in lower case, while the base also loses a ".tar"
  // before it and keeps its own case. The dot that starts ".bashrc" does not begin an extension.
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
  // The zip is built in a temporary folder beside its target, so a failed run leaves no partial
  // site.zip. The folder test is needed because mv would otherwise move the file into a folder of
  // that name. S keeps the status across the rm, and (exit $S) hands it back so the marker is
  // printed only on success. Output of zip goes to stderr, leaving stdout to the marker.
  EXPECT_EQ(buildRemoteCompressCommand({"/srv/site"}, 99),
            "cd '/srv' && if [ -d 'site.zip' ]; then echo 'site.zip'': Is a folder' >&2; false; else "
            "T=$(mktemp -d ./.prellix-zip-XXXXXX) && { zip -rq \"$T/a.zip\" 'site' >&2 && mv -f \"$T/a.zip\" "
            "'site.zip'; S=$?; rm -rf \"$T\"; (exit $S); }; fi && echo 'SFTP_PRELLIX_ZIP_OK'");

  // The same frame around each folder, archive name and names, all quoted.
  const auto command = [](const std::string& folder, const std::string& archive, const std::string& names) {
    // Folder and archive are placed inside quotes here, so callers escape them first; names
    // arrives already quoted.
    return "cd '" + folder + "' && if [ -d '" + archive + "' ]; then echo '" + archive +
           "'': Is a folder' >&2; false; else T=$(mktemp -d ./.prellix-zip-XXXXXX) && { zip -rq "
           "\"$T/a.zip\" " +
           names + " >&2 && mv -f \"$T/a.zip\" '" + archive +
           "'; S=$?; rm -rf \"$T\"; (exit $S); }; fi && echo 'SFTP_PRELLIX_ZIP_OK'";
  };
  struct Case {
    std::vector<std::string> paths;
    std::string command;
  };
  const Case cases[] = {
      {{"/srv/site/"}, command("/srv", "site.zip", "'site'")},
      {{"/srv/a.txt", "/srv/b"}, command("/srv", "archive_99.zip", "'a.txt' 'b'")},
      {{"/home/u/it's.txt"}, command("/home/u", "it'\\''s.txt.zip", "'it'\\''s.txt'")},
      {{"/it's dir/x"}, command("/it'\\''s dir", "x.zip", "'x'")},
      // A leading dash would read as an option of zip (-T with -TT runs a command).
      {{"/srv/-T", "/srv/--unzip-command=x"},
       command("/srv", "archive_99.zip", "'./-T' './--unzip-command=x'")},
      {{"/srv/-rf"}, command("/srv", "./-rf.zip", "'./-rf'")},
      {{"/srv/$(touch x)", "/srv/a\nb"}, command("/srv", "archive_99.zip", "'$(touch x)' 'a\nb'")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(buildRemoteCompressCommand(c.paths, 99), c.command);
  }
}

TEST(RemoteExtractCommand, ExactText) {
  // An existing target is not reused: if /srv/in/backup exists, files go to
  // /srv/in/backup_20240131_235959.
  const std::string prefix =
      "DEST='/srv/in'; BASE='backup'; TS='20240131_235959'; TDIR=\"$DEST/$BASE\"; if [ -e \"$TDIR\" ]; then "
      "TDIR=\"${TDIR}_$TS\"; fi; mkdir -p \"$TDIR\" && ";
  // Starts with the quote that closes the archive path.
  const std::string tarTail =
      "' -C \"$TDIR\" --no-same-permissions --no-same-owner && echo 'SFTP_PRELLIX_EXTRACT_OK'";
  // Status 1 from unzip means it finished with warnings, so it counts as success. The braces keep
  // the || from also covering a failed mkdir.
  EXPECT_EQ(buildRemoteExtractCommand("/srv/backup.zip", "/srv/in", "20240131_235959"),
            prefix +
                "{ unzip -o '/srv/backup.zip' -d \"$TDIR\" || [ $? -eq 1 ]; } && echo "
                "'SFTP_PRELLIX_EXTRACT_OK'");
  // All four names reduce to the base "backup", so they share one prefix, and the upper-case
  // suffix still selects tar.
  for (const std::string name : {"backup.tar.gz", "backup.tgz", "backup.tar", "backup.GZ"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(buildRemoteExtractCommand("/srv/" + name, "/srv/in", "20240131_235959"),
              prefix + "tar -xf '/srv/" + name + tarTail);
  }
  EXPECT_EQ(
      buildRemoteExtractCommand("/srv/it's.zip", "/srv/o'k", "20240131_235959"),
      "DEST='/srv/o'\\''k'; BASE='it'\\''s'; TS='20240131_235959'; TDIR=\"$DEST/$BASE\"; if [ -e \"$TDIR\" "
      "]; then TDIR=\"${TDIR}_$TS\"; fi; mkdir -p \"$TDIR\" && { unzip -o '/srv/it'\\''s.zip' -d \"$TDIR\" "
      "|| [ $? -eq 1 ]; } && echo 'SFTP_PRELLIX_EXTRACT_OK'");
}

// unzip would read these as patterns; only the archive's own name is one.
TEST(RemoteExtractCommand, WildcardsInAZipsNameStandForThemselves) {
  struct Case {
    std::string archive;
    std::string operand;
  };
  // A special character is wrapped in brackets to match itself. A backslash is doubled only when
  // the archive's own name holds a wildcard: x\y*.zip changes, a\b.zip does not, even under a
  // folder named s*v. A bare name also gains "./".
  const Case cases[] = {
      {"/srv/*.zip", "/srv/[*].zip"},
      {"/srv/a?.zip", "/srv/a[?].zip"},
      {"/srv/[ab].zip", "/srv/[[]ab].zip"},
      {"/srv/x\\y*.zip", "/srv/x\\\\y[*].zip"},
      {"/s*v/a\\b.zip", "/s*v/a\\b.zip"},
      {"/s?v/[x].zip", "/s?v/[[]x].zip"},
      {"*.zip", "./[*].zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string command = buildRemoteExtractCommand(c.archive, "/srv/in", "20240131_235959");
    // Including the closing quote and -d proves that the operand ends there.
    EXPECT_NE(command.find("{ unzip -o '" + c.operand + "' -d"), std::string::npos) << command;
  }
}

TEST(RemoteExtractCommand, UnsupportedExtensionFailsWithItsText) {
  // EXPECT_THROW would check only the type, so the message is compared in a handler.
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
