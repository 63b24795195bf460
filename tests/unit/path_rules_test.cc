// The one rule for names that come from a server or from the user, and the
// check of a target path made from such a name.
#include "models/path_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "async/errors.h"

namespace prellix {
namespace {

using namespace std::string_literals;

TEST(PathRulesTest, PlainNamesAreOneComponentThatStaysInItsFolder) {
  struct Case {
    std::string name;
    bool plain;
  };
  const Case cases[] = {
      {"a.txt", true},      {".hidden", true}, {"...", true}, {"with space", true}, {"\xff\xfe", true},
      {"..file", true},     {"a..b", true},    {"-rf", true}, {"", false},          {".", false},
      {"..", false},        {"a/b", false},    {"/", false},  {"../x", false},      {"x/..", false},
      {"a\\b", false},      {"..\\x", false},  {"\\", false}, {"nul\0x"s, false},   {"\0"s, false},
      {"x\0/../y"s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PathRules::isPlainName(c.name), c.plain) << PathRules::displayName(c.name);
}

TEST(PathRulesTest, DisplayNamesShowControlCharactersAsEscapes) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},      {"line\nbreak", "line\\x0abreak"}, {"nul\0x"s, "nul\\x00x"},
      {"\x1b[31mred", "\\x1b[31mred"}, {"del\x7f", "del\\x7f"},           {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathRules::displayName(c.name), c.shown);
}

TEST(PathRulesTest, TargetsThatLeadOutOfTheirFolderAreRefused) {
  const std::string inside[] = {"/home/u/file", "relative/file", "/home/u/..file",
                                "/home/u/a..b", "/tmp/./x",      "a/b/target/x"};
  for (const auto& path : inside) EXPECT_EQ(PathRules::insideItsFolder(path, "target path"), path);
  const std::string outside[] = {"/home/u/../etc/passwd",
                                 "/home/u/..",
                                 "..",
                                 "/home/u/",
                                 "/home/u/.",
                                 "/home/u/a\\b",
                                 "",
                                 "a/../../b",
                                 "a/b/target/../escape",
                                 "a/b/target/nul\0x"s};
  for (const auto& path : outside) {
    try {
      PathRules::insideItsFolder(path, "target path");
      ADD_FAILURE() << "accepted " << PathRules::displayName(path);
    } catch (const GeneralError& error) {
      EXPECT_EQ(std::string(error.what()), "Exception: Refused the target path " +
                                               PathRules::displayName(path) +
                                               ": it leads outside its folder");
    }
  }
}

}  // namespace
}  // namespace prellix
