#include "features/connection/connection_form.h"

#include <gtest/gtest.h>

namespace prellix {
namespace {

using namespace connection_form;

TEST(ConnectionFormTest, RequiredFieldsRefuseBlankText) {
  EXPECT_EQ(validateRequired(""), "Required");
  EXPECT_EQ(validateRequired("   \t"), "Required");
  EXPECT_EQ(validateRequired(" host "), std::nullopt);
}

TEST(ConnectionFormTest, PortMustBeAWholeNumberFrom1To65535) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {{"", false},     {"0", false},     {"1", true},      {"22", true},
                        {"65535", true}, {"65536", false}, {"0022", true},   {"99999999999", false},
                        {"-1", false},   {"2a", false},    {" 2222 ", true}, {"1.5", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(validatePort(c.text), c.valid ? std::nullopt : std::optional<std::string>("Invalid"))
        << "port text '" << c.text << "'";
  }
}

TEST(ConnectionFormTest, TestLoginPortFallsBackTo22) {
  EXPECT_EQ(portOrDefault("2222"), 2222);
  EXPECT_EQ(portOrDefault(" 2200 "), 2200);
  EXPECT_EQ(portOrDefault(""), 22);
  EXPECT_EQ(portOrDefault("x"), 22);
}

TEST(ConnectionFormTest, PortFieldKeepsDigitsOnly) {
  EXPECT_EQ(digitsOnly("2a2-2 2"), "2222");
  EXPECT_EQ(digitsOnly("\u0663\u0664"), "");  // digits of other scripts are not port digits
  EXPECT_EQ(digitsOnly("abc"), "");
}

TEST(ConnectionFormTest, CommandPreview) {
  struct Case {
    const char* host;
    const char* port;
    const char* user;
    bool key;
    std::optional<std::string> keyPath;
    const char* expected;
  };
  const Case cases[] = {
      {"", "22", "", false, std::nullopt, "ssh <user>@<host>"},
      {"  10.0.0.5 ", " 22 ", " admin ", false, std::nullopt, "ssh admin@10.0.0.5"},
      {"example.org", "", "me", false, std::nullopt, "ssh me@example.org"},
      {"example.org", "2222", "me", false, std::nullopt, "ssh -p 2222 me@example.org"},
      {"h", "22", "u", true, "/home/me/my keys/id_ed25519", "ssh -i \"/home/me/my keys/id_ed25519\" u@h"},
      {"h", "2200", "u", true, "/k", "ssh -p 2200 -i \"/k\" u@h"},
      // A key chosen but the password method selected: no -i.
      {"h", "22", "u", false, "/k", "ssh u@h"},
      // The key method without a chosen key.
      {"h", "22", "u", true, std::nullopt, "ssh u@h"},
  };
  for (const auto& c : cases) EXPECT_EQ(sshCommand(c.host, c.port, c.user, c.key, c.keyPath), c.expected);
}

TEST(ConnectionFormTest, BannerAndKeyTexts) {
  EXPECT_EQ(testingText(" 10.0.0.5 ", " 2222"), "Menghubungkan ke 10.0.0.5:2222\u2026");
  EXPECT_EQ(fileNameOf("/home/me/.ssh/id_rsa"), "id_rsa");
  EXPECT_EQ(fileNameOf("id_rsa"), "id_rsa");
  EXPECT_TRUE(looksLikePrivateKey("-----BEGIN OPENSSH PRIVATE KEY-----\n..."));
  EXPECT_FALSE(looksLikePrivateKey("ssh-ed25519 AAAA... me@host"));
}

}  // namespace
}  // namespace prellix
