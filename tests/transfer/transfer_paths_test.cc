// The path rules of the transfer executors: joins, and the checks that refuse
// a copy onto or into itself.
#include "features/transfer/transfer_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace prellix {
namespace {

// Repeated slashes, single dots and a trailing slash go, and an empty path becomes a dot. Double
// dots stay, because if /a is a symbolic link, /a/../b need not be /b.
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

// The comparison goes by whole path pieces after tidying both sides: /ab starts with the text /a
// but is not inside it, while /a/./b is inside /a/b.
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

// The cut is at the last slash, and a trailing slash is not removed first, so /a/b/ gives /a/b. A
// bare name has an empty parent, and /f keeps the root.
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

// An empty folder acts like the root, so the result is /b and not the relative b.
TEST(TransferPathsTest, JoinedRemotePathsHaveOneSlashBetween) {
  EXPECT_EQ(TransferPaths::joinRemote("/a", "b"), "/a/b");
  EXPECT_EQ(TransferPaths::joinRemote("/a/", "b"), "/a/b");
  EXPECT_EQ(TransferPaths::joinRemote("/", "b"), "/b");
  EXPECT_EQ(TransferPaths::joinRemote("", "b"), "/b");
}

}  // namespace
}  // namespace prellix
