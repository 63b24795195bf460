// The shown order of a remote listing built run by run: whatever the runs,
// the result is the order of lower-cased names by UTF-16 code units, folders
// first, equal keys in the server's order.
#include "ssh/listing_builder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace prellix {
namespace {

// The order written the plain way: each key converted to UTF-16 on its own.
std::u16string utf16Key(const std::string& name) {
  std::u16string key;
  if (g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
    g_autofree gchar* lower = g_utf8_strdown(name.data(), gssize(name.size()));
    glong length = 0;
    g_autofree gunichar2* units = g_utf8_to_utf16(lower, -1, nullptr, &length, nullptr);
    key.assign(reinterpret_cast<const char16_t*>(units), std::size_t(length));
  } else {
    for (const char c : name) key.push_back(char16_t(std::uint8_t(g_ascii_tolower(c))));
  }
  return key;
}

struct Named {
  std::string name;
  bool folder;
};

std::vector<Named> expectedOrder(std::vector<Named> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Named& a, const Named& b) {
    if (a.folder != b.folder) return a.folder;
    return utf16Key(a.name) < utf16Key(b.name);
  });
  return entries;
}

SftpFileAttributes attributesOf(bool folder) {
  SftpFileAttributes attributes;
  attributes.permissions = folder ? 040755u : 0100644u;
  return attributes;
}

TEST(ListingBuilderTest, OrderIsTheSameWhateverTheRuns) {
  // Pieces that make the keys differ where encodings do: case, accents,
  // U+FF01 (after the surrogates in UTF-16, before U+1F600 in UTF-8),
  // U+1F600, bytes that are not UTF-8, and a prefix of another piece.
  const std::vector<std::string> pieces = {
      "a",    "B",    "b", "\xC3\xA9", "\xC3\x89", "\xEF\xBC\x81", "\xF0\x9F\x98\x80",
      "\xFF", "\xC3", "_", "0",        "Z",        "ab",           "A"};
  std::mt19937 random(7);
  std::vector<Named> entries;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    const int length = 1 + int(random() % 4);
    for (int piece = 0; piece < length; ++piece) name += pieces[random() % pieces.size()];
    entries.push_back({name, random() % 5 == 0});
  }
  const std::vector<Named> expected = expectedOrder(entries);

  // Run lengths: one run, runs of one, short and long runs, irregular ones.
  for (const std::size_t runLength : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(100),
                                      std::size_t(1024), std::size_t(2999)}) {
    SCOPED_TRACE("runs of " + std::to_string(runLength));
    ListingBuilder builder("/srv/data");
    std::mt19937 irregular(3);
    std::size_t sinceSeal = 0;
    for (const Named& entry : entries) {
      builder.add(entry.name, attributesOf(entry.folder));
      ++sinceSeal;
      const std::size_t limit = runLength == 0 ? entries.size() + 1 : runLength + irregular() % 3;
      if (sinceSeal >= limit) {
        builder.seal();
        sinceSeal = 0;
      }
    }
    const std::vector<SftpFileModel> files = builder.take();
    ASSERT_EQ(files.size(), expected.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      ASSERT_EQ(files[i].name, expected[i].name) << "at " << i;
      ASSERT_EQ(files[i].isDirectory, expected[i].folder) << "at " << i;
      ASSERT_EQ(files[i].path, "/srv/data/" + expected[i].name);
    }
  }
}

TEST(ListingBuilderTest, EntriesAsShown) {
  struct Case {
    std::string folder;
    std::string expectedPath;
  };
  for (const Case& c : {Case{"/", "/x"}, Case{"/a/", "/a/x"}, Case{"/a", "/a/x"}, Case{"", "/x"}}) {
    ListingBuilder builder(c.folder);
    builder.add("x", {});
    const auto files = builder.take();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, c.expectedPath);
    // Nothing reported: size 0, no time, no folder, no permissions.
    EXPECT_EQ(files[0].size, 0);
    EXPECT_FALSE(files[0].modified);
    EXPECT_FALSE(files[0].isDirectory);
    EXPECT_EQ(files[0].permissions, "---------");
  }
  SftpFileAttributes link;
  link.permissions = 0120777u;
  link.size = 12;
  link.modifiedTime = 1000000000;
  ListingBuilder builder("/a");
  builder.add("link", link);
  const auto files = builder.take();
  EXPECT_FALSE(files[0].isDirectory);
  EXPECT_EQ(files[0].size, 12);
  EXPECT_EQ(files[0].permissions, "rwxrwxrwx");
  EXPECT_EQ(*files[0].modified, std::chrono::system_clock::time_point(std::chrono::seconds(1000000000)));
  // The builder starts over empty after handing its list out.
  EXPECT_TRUE(builder.take().empty());
}

}  // namespace
}  // namespace prellix
