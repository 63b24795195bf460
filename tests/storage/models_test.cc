#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "models/bookmark.h"
#include "models/display_text.h"
#include "models/file_model.h"
#include "models/server_connection.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

using Json = nlohmann::ordered_json;

ServerConnection sample() {
  return ServerConnection("id-1", "example.org", 2222, "alice", std::nullopt, SshAuthMethod::privateKey,
                          std::nullopt, "/home/alice/.ssh/id_ed25519", "phrase");
}

// File names are bytes; what is shown of them must be valid UTF-8.
TEST(DisplayText, KeepsValidUtf8AndReplacesInvalidBytes) {
  struct Case {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"caf\xc3\xa9 \xe2\x9c\x85", "caf\xc3\xa9 \xe2\x9c\x85"},
      {"caf\xe9.txt", "caf\xef\xbf\xbd.txt"},                  // Latin-1 e-acute
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},                // two stray bytes
      {"end\xe2\x9c", "end\xef\xbf\xbd\xef\xbf\xbd"},          // a sequence cut short
      {"/srv/\xc0\xaf/x", "/srv/\xef\xbf\xbd\xef\xbf\xbd/x"},  // an overlong "/"
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string shown = displayText(c.raw);
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(g_utf8_validate(shown.data(), gssize(shown.size()), nullptr));
  }
}

TEST(ServerConnectionTest, DefaultDisplayNameIsUserAtHost) {
  EXPECT_EQ(sample().displayName, "alice@example.org");
  EXPECT_EQ(ServerConnection("i", "h", 22, "u", "Label").displayName, "Label");
}

TEST(ServerConnectionTest, EqualityIgnoresLabelAndSecrets) {
  const ServerConnection base = sample();
  auto variants = {
      [](ServerConnection c) { return c.password = "other", c; }(base),
      [](ServerConnection c) { return c.privateKeyPath = std::nullopt, c; }(base),
      [](ServerConnection c) { return c.passphrase = "x", c; }(base),
      [](ServerConnection c) { return c.displayName = "Another label", c; }(base),
  };
  for (const auto& v : variants) EXPECT_EQ(v, base);

  auto different = {
      [](ServerConnection c) { return c.id = "id-2", c; }(base),
      [](ServerConnection c) { return c.host = "example.net", c; }(base),
      [](ServerConnection c) { return c.port = 22, c; }(base),
      [](ServerConnection c) { return c.username = "bob", c; }(base),
      [](ServerConnection c) { return c.authMethod = SshAuthMethod::password, c; }(base),
  };
  for (const auto& v : different) EXPECT_NE(v, base);
}

TEST(ServerConnectionTest, WritesNineKeysInOrder) {
  EXPECT_EQ(
      sample().toJson().dump(),
      R"({"id":"id-1","host":"example.org","port":2222,"username":"alice","displayName":"alice@example.org",)"
      R"("authMethod":1,"password":null,"privateKeyPath":"/home/alice/.ssh/id_ed25519","passphrase":"phrase"})");
}

TEST(ServerConnectionTest, RoundTripsThroughJson) {
  ServerConnection original("id", "h\xC3\xA9st", 22, "\xE2\x9C\x93user", "L", SshAuthMethod::password, "pw");
  const auto back = ServerConnection::fromJson(Json::parse(original.toJson().dump()));
  EXPECT_EQ(back, original);
  EXPECT_EQ(back.displayName, "L");
  EXPECT_EQ(back.password, "pw");
  EXPECT_EQ(back.privateKeyPath, std::nullopt);
}

TEST(ServerConnectionTest, OptionalLoginFieldsAreWrittenOnlyWhenSetAndReadBack) {
  ServerConnection withFields = sample();
  withFields.authMethod = SshAuthMethod::agent;
  withFields.sshConfigHost = "work";
  withFields.jumpHosts = "alice@bastion:2222,gate";
  const std::string written = withFields.toJson().dump();
  EXPECT_NE(
      written.find(R"("passphrase":"phrase","sshConfigHost":"work","jumpHosts":"alice@bastion:2222,gate"})"),
      std::string::npos)
      << written;
  const auto back = ServerConnection::fromJson(Json::parse(written));
  EXPECT_EQ(back.authMethod, SshAuthMethod::agent);
  EXPECT_EQ(back.sshConfigHost, "work");
  EXPECT_EQ(back.jumpHosts, "alice@bastion:2222,gate");
  // A record without them reads as before and writes the nine keys only.
  const auto plain = ServerConnection::fromJson(sample().toJson());
  EXPECT_EQ(plain.sshConfigHost, std::nullopt);
  EXPECT_EQ(plain.jumpHosts, std::nullopt);
  EXPECT_EQ(plain.toJson().size(), 9u);
}

struct ReadCase {
  const char* name;
  const char* json;
  bool ok;
};

class ServerConnectionReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ServerConnectionReadTest, AcceptsOrRejects) {
  const auto& c = GetParam();
  const auto json = Json::parse(c.json);
  if (c.ok) {
    EXPECT_NO_THROW(ServerConnection::fromJson(json));
  } else {
    EXPECT_THROW(ServerConnection::fromJson(json), std::exception);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ServerConnectionReadTest,
    testing::Values(
        ReadCase{"minimal", R"({"id":"a","host":"h","port":22,"username":"u","authMethod":0})", true},
        ReadCase{"nulls",
                 R"({"id":"a","host":"h","port":22,"username":"u","authMethod":1,"displayName":null,)"
                 R"("password":null,"privateKeyPath":null,"passphrase":null})",
                 true},
        ReadCase{"authMethodAgent", R"({"id":"a","host":"h","port":22,"username":"u","authMethod":2})", true},
        ReadCase{"authMethod3", R"({"id":"a","host":"h","port":22,"username":"u","authMethod":3})", false},
        ReadCase{"jumpHostsNumber",
                 R"({"id":"a","host":"h","port":22,"username":"u","authMethod":0,"jumpHosts":5})", false},
        ReadCase{"authMethodNegative", R"({"id":"a","host":"h","port":22,"username":"u","authMethod":-1})",
                 false},
        ReadCase{"authMethodString", R"({"id":"a","host":"h","port":22,"username":"u","authMethod":"0"})",
                 false},
        ReadCase{"authMethodMissing", R"({"id":"a","host":"h","port":22,"username":"u"})", false},
        ReadCase{"portFloat", R"({"id":"a","host":"h","port":22.5,"username":"u","authMethod":0})", false},
        ReadCase{"portString", R"({"id":"a","host":"h","port":"22","username":"u","authMethod":0})", false},
        ReadCase{"portHuge", R"({"id":"a","host":"h","port":99999999999,"username":"u","authMethod":0})",
                 false},
        ReadCase{"idNumber", R"({"id":1,"host":"h","port":22,"username":"u","authMethod":0})", false},
        ReadCase{"hostMissing", R"({"id":"a","port":22,"username":"u","authMethod":0})", false},
        ReadCase{"usernameNull", R"({"id":"a","host":"h","port":22,"username":null,"authMethod":0})", false},
        ReadCase{"passwordNumber",
                 R"({"id":"a","host":"h","port":22,"username":"u","authMethod":0,"password":5})", false},
        ReadCase{"displayNameBool",
                 R"({"id":"a","host":"h","port":22,"username":"u","authMethod":0,"displayName":true})",
                 false},
        ReadCase{"array", R"([1,2])", false}, ReadCase{"string", R"("x")", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerConnectionTest, ReadWithoutDisplayNameUsesUserAtHost) {
  const auto c = ServerConnection::fromJson(
      Json::parse(R"({"id":"a","host":"h","port":22,"username":"u","authMethod":1})"));
  EXPECT_EQ(c.displayName, "u@h");
  EXPECT_EQ(c.authMethod, SshAuthMethod::privateKey);
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/prellix-models-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& content) const {
    const auto file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

TEST(ServerConnectionTest, ReadPrivateKeyNeverFails) {
  TempDir dir;
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n";
  const auto good = dir.write("id_ed25519", key);
  const auto binary = dir.write("binary", std::string("\xff\xfe\x00\x01", 4));
  const auto huge = dir.write("huge", std::string(2 << 20, 'a'));
  const auto fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> expected;
  } cases[] = {
      {good, key},
      {std::nullopt, std::nullopt},
      {dir.path() + "/missing", std::nullopt},
      {binary, std::nullopt},
      {dir.path(), std::nullopt},
      {huge, std::nullopt},
      {fifo, std::nullopt},
      {std::string(), std::nullopt},
  };
  for (const auto& c : cases) {
    ServerConnection connection = sample();
    connection.privateKeyPath = c.path;
    EXPECT_EQ(test::runTask(connection.readPrivateKey()), c.expected) << c.path.value_or("<unset>");
  }
}

TEST(ServerConnectionTest, ReadPrivateKeyOutlivesTheRecord) {
  TempDir dir;
  const auto path = dir.write("key", "text");
  Task<std::optional<std::string>> task = [&] {
    ServerConnection temporary = sample();
    temporary.privateKeyPath = path;
    return temporary.readPrivateKey();
  }();
  EXPECT_EQ(test::runTask(std::move(task)), "text");
}

TEST(BookmarkTest, LastFolderName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/user/", "user"},
      {"C:\\data\\logs", "logs"},
      {"/", "/"},
      {"", "/"},
      {"///", "/"},
      {"\\\\", "/"},
      {"/var/log", "log"},
      {"relative", "relative"},
      {"/a\\b/", "b"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(Bookmark("i", "s", path, "h").lastFolderName(), expected) << path;
  }
}

TEST(BookmarkTest, IsLocal) {
  EXPECT_TRUE(Bookmark("i", "__local__", "/", "Local").isLocal());
  EXPECT_FALSE(Bookmark("i", "__LOCAL__", "/", "Local").isLocal());
  EXPECT_FALSE(Bookmark("i", "server-1", "/", "h").isLocal());
}

TEST(BookmarkTest, JsonFormAndStrictReader) {
  const Bookmark b("b1", "s1", "/srv", "host");
  EXPECT_EQ(b.toJson().dump(), R"({"id":"b1","serverId":"s1","path":"/srv","host":"host"})");
  const auto back = Bookmark::fromJson(b.toJson());
  EXPECT_EQ(back.id, "b1");
  EXPECT_EQ(back.serverId, "s1");
  EXPECT_EQ(back.path, "/srv");
  EXPECT_EQ(back.host, "host");
  for (const char* bad : {R"({"id":"b1","serverId":"s1","path":"/srv"})",
                          R"({"id":"b1","serverId":null,"path":"/srv","host":"h"})",
                          R"({"id":1,"serverId":"s","path":"/srv","host":"h"})", R"([])",
                          R"({"id":"b","serverId":"s","path":"/x","host":"h","pathBase64":"not base64!"})",
                          R"({"id":"b","serverId":"s","path":"/x","host":"h","pathBase64":7})"}) {
    EXPECT_THROW(Bookmark::fromJson(Json::parse(bad)), std::exception) << bad;
  }
}

// A folder whose name is not UTF-8 is stored in a form JSON accepts and
// comes back byte for byte; "path" stays readable text.
TEST(BookmarkTest, AFolderNameThatIsNotUtf8RoundTrips) {
  const std::string path = "/srv/caf\xE9/\xFF\xFE";
  const Json json = Bookmark("b1", "s1", path, "host").toJson();
  const std::string text = json.dump();  // must not throw
  EXPECT_EQ(json.at("path"), "/srv/caf\uFFFD/\uFFFD\uFFFD");
  EXPECT_EQ(Bookmark::fromJson(Json::parse(text)).path, path);
  EXPECT_EQ(Bookmark("b1", "s1", "/srv/caf\xC3\xA9", "h").toJson().size(), 4u)
      << "a UTF-8 path is written as before";
  // Written by an earlier build: no exact form, the text is the path.
  EXPECT_EQ(Bookmark::fromJson(Json::parse(R"({"id":"b","serverId":"s","path":"/old","host":"h"})")).path,
            "/old");
}

SftpFileModel file(std::string name, std::int64_t size = 0, bool dir = false) {
  return SftpFileModel(name, "/x/" + name, size, std::nullopt, dir, "rw-r--r--");
}

TEST(SftpFileModelTest, Extension) {
  const std::pair<SftpFileModel, const char*> cases[] = {
      {file("Report.TAR.GZ"), "gz"}, {file("README"), ""}, {file("name."), ""},
      {file(".bashrc"), "bashrc"},   {file("a.b.c"), "c"}, {file("photo.JPG"), "jpg"},
      {file("dir.d", 0, true), ""},  {file("Ä.ÖL"), "öl"},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(entry.extension(), expected) << entry.name;
}

TEST(SftpFileModelTest, FormattedSize) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.3 KB"},
      {1075, "1.0 KB"},  // 1.0498 rounds down
      {1076, "1.1 KB"},  // 1.0508 rounds up
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {1078110208, "1.00 GB"},  // 1.00406...
      {1079741824, "1.01 GB"},  // 1.00558...
      {5368709120, "5.00 GB"},
      {1090519040, "1.02 GB"},  // 1.015625 rounds half away
      {INT64_MAX, "8589934592.00 GB"},
  };
  for (const auto& [size, expected] : cases) EXPECT_EQ(file("f", size).formattedSize(), expected) << size;
  EXPECT_EQ(file("d", 4096, true).formattedSize(), "--");
}

TEST(SftpFileModelTest, EqualityIgnoresPermissions) {
  auto a = file("f", 10);
  auto b = a;
  b.permissions = "rwxrwxrwx";
  EXPECT_EQ(a, b);
  b.modified = std::chrono::system_clock::time_point(std::chrono::seconds(5));
  EXPECT_NE(a, b);
  auto c = a;
  c.isDirectory = true;
  EXPECT_NE(a, c);
  auto d = a;
  d.size = 11;
  EXPECT_NE(a, d);
}

}  // namespace
}  // namespace prellix
