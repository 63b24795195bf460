/*
 * Checks the helpers behind the folder picker: path arithmetic, name sorting and the listing of
 * local folders. The first two work on strings alone, while the listing test builds a small tree
 * of folders, files and links under /tmp and removes it at the end.
 */
#include "features/explorer/picker/folder_picking.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace prellix {
namespace {

namespace fs = std::filesystem;

TEST(FolderPickingTest, ParentAndJoinFollowThePathRules) {
  struct Case {
    const char* path;
    const char* parent;
  } parents[] = {{"/", "/"},
                 {"/home", "/"},
                 {"/home/user", "/home"},
                 {"/srv/www/", "/srv"},
                 {"//a//b//", "/a"},
                 {"relative/x", "/relative"}};
  // Repeated and trailing slashes do not count: "//a//b//" has the parts a and b, so its parent is
  // "/a". The root is its own parent.
  for (const auto& c : parents) EXPECT_EQ(folder_picking::parentPath(c.path), c.parent) << c.path;

  EXPECT_EQ(folder_picking::join("/", "etc"), "/etc");
  EXPECT_EQ(folder_picking::join("/srv/www/", "logs"), "/srv/www/logs");
  EXPECT_EQ(folder_picking::join("/srv/www", "logs"), "/srv/www/logs");
}

TEST(FolderPickingTest, SortsCaseInsensitively) {
  std::vector<std::string> names = {"Gamma", "alpha", "Beta", "Ärger", "beta", "_x", "10"};
  folder_picking::sortNames(names);
  // Digits and the underscore come before the letters, and "Ärger" comes last because its first
  // byte lies above ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"10", "_x", "alpha", "Beta", "beta", "Gamma", "Ärger"}));
}

TEST(FolderPickingTest, LocalListingOffersFoldersAndLinksToFoldersHiddenOnesToo) {
  // An array rather than a literal, since mkdtemp() writes the final name into it.
  char templ[] = "/tmp/prellix-picker-XXXXXX";
  ASSERT_TRUE(mkdtemp(templ));
  const fs::path dir = templ;
  fs::create_directories(dir / "visible");
  fs::create_directories(dir / ".hidden");
  fs::create_directories(dir / "elsewhere" / "inner");
  std::ofstream(dir / "file.txt") << "x";
  fs::create_directory_symlink(dir / "elsewhere", dir / "link-to-folder");
  fs::create_symlink(dir / "file.txt", dir / "link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  auto names = folder_picking::listLocalFolders(dir.string());
  // Sorted here so that the check does not depend on the order of the listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "elsewhere", "link-to-folder", "visible"}));

  try {
    folder_picking::listLocalFolders((dir / "file.txt").string());
    ADD_FAILURE() << "a file was listed as a folder";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), (dir / "file.txt").string() + ": Not a directory");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace prellix
