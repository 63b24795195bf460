// The client configuration resolved as OpenSSH resolves it: each alias of one
// file checked against what `ssh -G` prints for the same file.

#include "ssh/ssh_config.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ssh/ssh_config_login.h"
#include "ssh/ssh_connector.h"
#include "ssh/ssh_error.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;

class SshConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/prellix-config-XXXXXX";
    dir_ = mkdtemp(templ);
    fs::create_directories(dir_ + "/home/.ssh/conf.d");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void write(const std::string& path, const std::string& text) const { std::ofstream(path) << text; }

  // What ssh -G prints, keyword by keyword (IdentityFile repeated).
  static std::multimap<std::string, std::string> opensshResolve(const std::string& config,
                                                                const std::string& alias) {
    std::multimap<std::string, std::string> values;
    FILE* pipe = popen(("ssh -F '" + config + "' -G '" + alias + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return values;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe)) {
      std::istringstream line(buffer);
      std::string key, value;
      line >> key;
      std::getline(line >> std::ws, value);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      values.emplace(key, value);
    }
    pclose(pipe);
    return values;
  }

  static std::string one(const std::multimap<std::string, std::string>& values, const std::string& key) {
    auto found = values.find(key);
    return found == values.end() ? "" : found->second;
  }

  static void expectCommonValues(const SshHostSettings& host,
                                 const std::multimap<std::string, std::string>& ssh) {
    EXPECT_EQ(host.hostName, one(ssh, "hostname"));
    EXPECT_EQ(std::to_string(host.port), one(ssh, "port"));
    EXPECT_EQ(host.user, one(ssh, "user"));
    EXPECT_EQ(std::to_string(host.serverAliveInterval), one(ssh, "serveraliveinterval"));
    EXPECT_EQ(withoutNone(host.proxyJump), one(ssh, "proxyjump"));
  }

  // ssh -G prints nothing for a "none".
  static std::string withoutNone(const std::string& value) { return value == "none" ? "" : value; }

  std::string dir_;
};

TEST_F(SshConfigTest, ResolvesEveryAliasAsSshDashGDoes) {
  const std::string config = dir_ + "/home/.ssh/config";
  write(dir_ + "/home/.ssh/conf.d/10-inc.conf",
        "Host inc\n  HostName 10.0.0.5\n  Port 2022\n  IdentityFile ~/.ssh/inc_key\n");
  write(dir_ + "/home/.ssh/conf.d/20-block.conf", "  User fromblockinclude\n");
  write(config,
        "# top comment\n"
        "Include " +
            dir_ +
            "/home/.ssh/conf.d/1*.conf\n"
            "Host work\n"
            "  HostName Files.Example.ORG\n"
            "  User alice\n"
            "  IdentityFile ~/.ssh/work_ed25519\n"
            "  IdentityFile %d/.ssh/second_%r@%h:%p\n"
            "Host \"quoted\" w* !wild-not\n"
            "  Port 2200\n"
            "  IdentitiesOnly yes\n"
            "Host blocky\n"
            "  Include " +
            dir_ +
            "/home/.ssh/conf.d/2*.conf\n"
            "Host %h-style\n"
            "  HostName %h.example.net\n"
            "Match host files.example.org\n"
            "  ServerAliveInterval 30\n"
            "  User bob\n"
            "Match originalhost work,inc\n"
            "  ProxyJump jump@bastion:2222,gate\n"
            "Match !host *.example.net user carol\n"
            "  IdentityFile ~/.ssh/carol_only\n"
            "Host *\n"
            "  User=carol\n"
            "  ServerAliveInterval 15\n"
            "  IdentityFile ~/.ssh/last\n"
            "  IdentityFile ~/.ssh/work_ed25519\n");
  const SshConfig ours(config, dir_ + "/home", g_get_user_name());
  for (const std::string alias :
       {"work", "Work", "quoted", "wild-not", "wildcat", "inc", "blocky", "unknown.host", "x-style"}) {
    SCOPED_TRACE(alias);
    const auto ssh = opensshResolve(config, alias);
    ASSERT_FALSE(ssh.empty()) << "ssh -G printed nothing";
    const SshHostSettings host = ours.resolve(alias);
    expectCommonValues(host, ssh);
    EXPECT_EQ(host.identitiesOnly ? "yes" : "no", one(ssh, "identitiesonly"));
    std::vector<std::string> files;
    for (auto [it, end] = ssh.equal_range("identityfile"); it != end; ++it) files.push_back(it->second);
    EXPECT_EQ(host.identityFiles, files) << "IdentityFile in the order OpenSSH offers them";
  }
  EXPECT_EQ(ours.aliases(), (std::vector<std::string>{"inc", "work", "quoted", "blocky", "%h-style"}));
}

TEST_F(SshConfigTest, FinalPassProxiesCertificatesAndKnownHostsAsSshDashGResolvesThem) {
  const std::string config = dir_ + "/home/.ssh/config";
  write(config,
        "Host real.example.org\n"
        "  Port 2201\n"
        "  ProxyCommand ignored because the first one wins\n"
        "Host work jumpfirst\n"
        "  HostName Real.Example.Org\n"
        "  IdentityFile ~/.ssh/id_work\n"
        "Host work\n"
        "  ProxyCommand ssh -W %h:%p  \"gate\"\n"
        "  CertificateFile ~/.ssh/c1\n"
        "  UserKnownHostsFile ~/kh1 /x/kh2\n"
        "  HostKeyAlias  myalias\n"
        "Host jumpfirst\n"
        "  ProxyJump gate\n"
        "  ProxyCommand never-taken %h\n"
        "Host jumpnone\n"
        "  ProxyJump none\n"
        "  ProxyJump never-taken\n"
        "  ProxyCommand taken-after-none %h\n"
        "Host commandnone\n"
        "  ProxyCommand none\n"
        "  ProxyJump never-taken\n"
        "Match final host real.example.org\n"
        "  User finaluser\n"
        "  CertificateFile ~/.ssh/c2\n"
        "Match canonical\n"
        "  ServerAliveInterval 9\n"
        "Match !final originalhost plain\n"
        "  User firstpass\n"
        "Host plain\n"
        "  IdentityFile ~/.ssh/id_plain\n"
        "Match exec false\n"
        "  User fromexec\n");
  const SshConfig ours(config, dir_ + "/home", g_get_user_name());
  for (const std::string alias : {"work", "jumpfirst", "plain", "jumpnone", "commandnone"}) {
    SCOPED_TRACE(alias);
    const auto ssh = opensshResolve(config, alias);
    ASSERT_FALSE(ssh.empty()) << "ssh -G printed nothing";
    const SshHostSettings host = ours.resolve(alias);
    expectCommonValues(host, ssh);
    EXPECT_EQ(withoutNone(host.proxyCommand), one(ssh, "proxycommand"));
    EXPECT_EQ(host.hostKeyAlias, one(ssh, "hostkeyalias"));
    std::vector<std::string> certificates;
    for (auto [it, end] = ssh.equal_range("certificatefile"); it != end; ++it)
      certificates.push_back(it->second);
    EXPECT_EQ(host.certificateFiles, certificates);
    if (!host.userKnownHostsFiles.empty()) {
      std::string files;
      for (const std::string& file : host.userKnownHostsFiles)
        files += (files.empty() ? "" : " ") + ours.expandPath(file, host);
      // ssh -G expands ~ with the real home folder.
      EXPECT_EQ(
          files,
          one(ssh, "userknownhostsfile").replace(0, std::string(g_get_home_dir()).size(), dir_ + "/home"));
    }
  }
}

TEST_F(SshConfigTest, MatchLocalNetworkLooksAtThisMachinesInterfaces) {
  // Loopback is always up; documentation networks are never configured here.
  const struct {
    const char* networks;
    bool matches;
  } cases[] = {
      {"127.0.0.0/8", true},   {"203.0.113.0/24,127.0.0.1", true}, {"127.0.0.1/32", true},
      {"::1/128", true},       {"203.0.113.0/24", false},          {"2001:db8::/32", false},
      {"127.0.0.0/99", false}, {"not-a-network", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.networks);
    write(dir_ + "/config", std::string("Match localnetwork ") + c.networks + "\n  User local\n");
    EXPECT_EQ(SshConfig(dir_ + "/config", dir_, "me").resolve("h").user, c.matches ? "local" : "me");
  }
}

TEST_F(SshConfigTest, RelativeIncludesLiveUnderDotSshAndPathsExpand) {
  write(dir_ + "/home/.ssh/conf.d/a.conf", "Host rel\n  HostName rel.example.org\n  User u\n");
  write(dir_ + "/home/.ssh/config", "Include conf.d/*.conf\nHost rel\n  IdentityFile %d/keys/%r@%h-%p_%%\n");
  const SshConfig ours(dir_ + "/home/.ssh/config", dir_ + "/home", "me");
  const SshHostSettings host = ours.resolve("rel");
  EXPECT_EQ(host.hostName, "rel.example.org");
  ASSERT_EQ(host.identityFiles.size(), 1u);
  EXPECT_EQ(ours.expandPath(host.identityFiles[0], host), dir_ + "/home/keys/u@rel.example.org-22_%");
  EXPECT_EQ(ours.expandPath("~/.ssh/id", host), dir_ + "/home/.ssh/id");
  EXPECT_EQ(SshConfig(dir_ + "/missing", dir_, "me").resolve("x").hostName, "x");
}

// OpenSSH stops with an error past 16 nested includes, so a file that
// includes itself always fails there; included twice a time, it took
// exponential time before.
TEST_F(SshConfigTest, IncludeLoopsAndDeepNestingFailAsOpenSshDoes) {
  const std::string ssh = dir_ + "/home/.ssh";
  // A chain of n files below the main one, each including the next.
  const auto chain = [&](int n) {
    const std::string prefix = ssh + "/chain" + std::to_string(n) + "-";
    for (int i = 1; i <= n; ++i) {
      write(prefix + std::to_string(i),
            i < n ? "Include " + prefix + std::to_string(i + 1) + "\n" : "Host h\n  Port 2200\n");
    }
    return "Include " + prefix + "1\nHost h\n  User u\n";
  };
  struct Case {
    const char* name;
    std::string config;
    bool refused;
    bool askOpenSsh;
  };
  write(ssh + "/a", "Include " + ssh + "/b\n");
  write(ssh + "/b", "Host h\n  Include " + ssh + "/a\n");
  const Case cases[] = {
      {"itself twice", "Include " + ssh + "/config\nInclude " + ssh + "/config\nHost h\n  User u\n", true,
       true},
      {"through another file", "Include " + ssh + "/a\n", true, true},
      {"itself by a relative name", "Host x\n  Include config\n", true, false},
      {"itself by ~", "Include ~/.ssh/config\n", true, false},
      {"16 files deep", chain(16), false, true},
      {"17 files deep", chain(17), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(ssh + "/config", c.config);
    const SshConfig ours(ssh + "/config", dir_ + "/home", "me");
    if (c.askOpenSsh) {
      const int status = std::system(("ssh -F '" + ssh + "/config' -G h >/dev/null 2>&1").c_str());
      EXPECT_EQ(status != 0, c.refused) << "ssh -G disagrees";
    }
    for (const bool aliases : {false, true}) {
      try {
        if (aliases) {
          ours.aliases();
        } else {
          EXPECT_EQ(ours.resolve("h").port, 2200);
        }
        EXPECT_FALSE(c.refused) << "no error";
      } catch (const SshError& error) {
        EXPECT_TRUE(c.refused) << error.what();
        EXPECT_TRUE(std::string(error.what()).starts_with("Too many recursive configuration includes"))
            << error.what();
      }
    }
  }
}

TEST_F(SshConfigTest, ALoginTakesKeysKeepalivesAndJumpHostsFromTheAlias) {
  const std::string config = dir_ + "/home/.ssh/config";
  write(config,
        "Host work\n  IdentityFile ~/.ssh/first_%r\n  IdentitiesOnly yes\n  ServerAliveInterval 7\n"
        "  ProxyJump gate:2200\n  User configured\n");
  LoginRequest request;
  request.username = "alice";
  request.port = 2222;
  request.identityFiles = {"/keys/chosen"};
  SshTimeouts timeouts;
  applySshConfig(config, "work", request, timeouts);
  EXPECT_EQ(request.identityFiles,
            (std::vector<std::string>{"/keys/chosen", std::string(g_get_home_dir()) + "/.ssh/first_alice"}));
  EXPECT_TRUE(request.identitiesOnly);
  EXPECT_EQ(timeouts.keepaliveInterval, std::chrono::seconds(7));
  EXPECT_EQ(request.jumpHosts, "gate:2200");
  EXPECT_EQ(request.username, "alice") << "the record's user stays";

  // The record's own jump hosts win over ProxyJump.
  LoginRequest own;
  own.jumpHosts = "mine";
  applySshConfig(config, "work", own, timeouts);
  EXPECT_EQ(own.jumpHosts, "mine");
}

TEST(JumpHostsTest, ParsesOpenSshDashJ) {
  const auto hops = parseJumpHosts("alice@bastion:2222, gate,[::1]:22,bob@[fe80::1],ssh://carol@h:7");
  ASSERT_EQ(hops.size(), 5u);
  EXPECT_EQ(hops[0].user, "alice");
  EXPECT_EQ(hops[0].host, "bastion");
  EXPECT_EQ(hops[0].port, 2222);
  EXPECT_EQ(hops[1].host, "gate");
  EXPECT_EQ(hops[1].port, 0);
  EXPECT_EQ(hops[2].host, "::1");
  EXPECT_EQ(hops[2].port, 22);
  EXPECT_EQ(hops[3].user, "bob");
  EXPECT_EQ(hops[3].host, "fe80::1");
  EXPECT_EQ(hops[4].user, "carol");
  EXPECT_EQ(hops[4].port, 7);
  EXPECT_TRUE(parseJumpHosts("none").empty());
  EXPECT_TRUE(parseJumpHosts("").empty());
}

}  // namespace
}  // namespace prellix
