// The path rules that keep a transfer inside the folders the user chose: names
// from a listing, local targets, and the checks that refuse a copy onto or
// into itself.
#include "features/transfer/transfer_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "async/errors.h"

namespace prellix {
namespace {

TEST(TransferPathsTest, PlainNamesAreOneComponentThatStaysInItsFolder) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"a.txt", true}, {".hidden", true}, {"...", true},    {"with space", true}, {"\xff\xfe", true},
      {"", false},     {".", false},      {"..", false},    {"a/b", false},       {"/", false},
      {"../x", false}, {"a\\b", false},   {"..\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TransferPaths::isPlainName(c.name), c.plain) << c.name;
}

TEST(TransferPathsTest, DisplayNamesShowControlCharactersAsEscapes) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"line\nbreak", "line\\x0abreak"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TransferPaths::displayName(c.name), c.shown);
}

TEST(TransferPathsTest, LocalTargetsThatLeadOutOfTheirFolderAreRefused) {
  const std::string safe[] = {"/home/u/file", "relative/file", "/home/u/..file", "/home/u/a..b", "/tmp/./x"};
  for (const auto& path : safe) EXPECT_EQ(TransferPaths::resolveSafeLocalPath(path), path);
  const std::string unsafe[] = {"/home/u/../etc/passwd", "/home/u/..", "..",       "/home/u/", "/home/u/.",
                                "/home/u/a\\b",          "",           "a/../../b"};
  for (const auto& path : unsafe) {
    try {
      TransferPaths::resolveSafeLocalPath(path);
      ADD_FAILURE() << "accepted " << path;
    } catch (const GeneralError& error) {
      EXPECT_NE(std::string(error.what()).find("it leads outside its folder"), std::string::npos) << path;
    }
  }
}

TEST(TransferPathsTest, RemotePathsNormalizeWithoutResolvingParents) {
  struct Case {
    std::string path;
    std::string normal;
  };
  const Case cases[] = {
      {"/", "/"}, {"//", "/"}, {"/a//b/", "/a/b"},     {"/a/./b/.", "/a/b"}, {"a/b", "a/b"},
      {"", "."},  {".", "."},  {"/a/../b", "/a/../b"}, {"./a/", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TransferPaths::normalizeRemote(c.path), c.normal) << c.path;
}

TEST(TransferPathsTest, InsideMeansTheFolderItselfOrBelowIt) {
  struct Case {
    std::string inner;
    std::string folder;
    bool inside;
  };
  const Case cases[] = {
      {"/a", "/a", true},       {"/a/", "/a", true},   {"/a/b", "/a", true}, {"/a//b/c", "/a/", true},
      {"/ab", "/a", false},     {"/a", "/a/b", false}, {"/b", "/a", false},  {"/x", "/", true},
      {"/a/./b", "/a/b", true}, {"a/b", "a", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransferPaths::isSameOrInside(c.inner, c.folder), c.inside) << c.inner << " in " << c.folder;
}

TEST(TransferPathsTest, LocalParentsAndJoins) {
  struct Case {
    std::string path;
    std::string parent;
  };
  const Case cases[] = {{"/home/u/f", "/home/u"}, {"/f", "/"}, {"f", ""}, {"a/b", "a"}, {"/a/b/", "/a/b"}};
  for (const auto& c : cases) EXPECT_EQ(TransferPaths::parentOf(c.path), c.parent) << c.path;
  EXPECT_EQ(TransferPaths::joinLocal("/home/u", "sub/f"), "/home/u/sub/f");
  EXPECT_EQ(TransferPaths::joinLocal("/home/u/", "f"), "/home/u/f");
}

TEST(TransferPathsTest, JoinedRemotePathsHaveOneSlashBetween) {
  EXPECT_EQ(TransferPaths::joinRemote("/a", "b"), "/a/b");
  EXPECT_EQ(TransferPaths::joinRemote("/a/", "b"), "/a/b");
  EXPECT_EQ(TransferPaths::joinRemote("/", "b"), "/b");
  EXPECT_EQ(TransferPaths::joinRemote("", "b"), "/b");
}

}  // namespace
}  // namespace prellix
