// Logins that follow what ~/.ssh/config says about a saved server's alias,
// against real sshd instances on loopback: every IdentityFile in order,
// certificates, UserKnownHostsFile and HostKeyAlias, and ProxyCommand.

#include <glib.h>

#include <fstream>
#include <memory>

#include "ssh/scripted_prompter.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_test_env.h"

namespace prellix::test {
namespace {

// The search moves on by one character after a match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Each test writes a config into scratch_, builds a pool that reads it and connects through an
// alias named there. The prompter records what was asked, and the server's log shows which key was
// accepted.
class ConfigLoginTest : public SshTestBase {
 protected:
  // A server of its own, logging accepted keys, that takes only the keys
  // given here (and certificates of trustedCa, when given).
  std::unique_ptr<SshdFixture> serverTaking(const std::vector<std::string>& publicKeyFiles,
                                            const std::string& trustedCa = "") {
    std::vector<std::string> extra{"LogLevel VERBOSE"};
    if (!trustedCa.empty()) extra.push_back("TrustedUserCAKeys " + trustedCa);
    auto server = std::make_unique<SshdFixture>(SshdOptions{extra, ""});
    std::string keys;
    for (const std::string& file : publicKeyFiles) keys += readLocal(file);
    // Replaces the fixture's own authorized_keys. sshd reads the file at each login, so writing it
    // after the server has started is early enough. With an empty list no plain key is accepted,
    // only certificates signed by trustedCa.
    writeLocal(server->tempDir() + "/authorized_keys", keys);
    return server;
  }

  // The pool is kept in pool_, so the next call destroys the previous one together with its
  // connections. A returned reference must not be used after that.
  SshClientService& poolWithConfig(const std::string& config, std::shared_ptr<LoginPrompter> prompter) {
    SshClientOptions withConfig = options();
    withConfig.sshConfigPath = config;
    withConfig.prompter = std::move(prompter);
    pool_ = std::make_unique<SshClientService>(withConfig);
    return *pool_;
  }

  // Only the port is moved to the given server, since the fixtures share the loopback address and
  // the user. The connection's name is "aliased" whatever the alias is, and runCommand, openLane
  // and disconnect have to use that name.
  static ServerConnection aliased(const SshdFixture& server, const std::string& alias, TestKey key,
                                  std::optional<std::string> passphrase = std::nullopt) {
    ServerConnection connection = keyConnection("aliased", key, std::move(passphrase));
    connection.port = server.port();
    connection.sshConfigHost = alias;
    return connection;
  }

  // A server started for one test has a host key that no known-hosts file lists yet, so the login
  // needs a yes before any user key is tried.
  static std::shared_ptr<ScriptedPrompter> trusting() {
    auto prompter = std::make_shared<ScriptedPrompter>();
    prompter->trustHostKeys = true;
    return prompter;
  }

  // EXPECT is used because ASSERT can only stand in a function returning void; after a failure the
  // path is still returned. The public half lies beside the key as path + ".pub".
  std::string makeKey(const std::string& name) {
    const std::string path = scratch_ + "/" + name;
    EXPECT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " + path).c_str()), 0);
    return path;
  }
};

TEST_F(ConfigLoginTest, EveryIdentityFileIsTriedInOrder) {
  // Only the ECDSA key is authorized. The login can succeed only if the missing file is passed
  // over and the refusals of the ed25519 and RSA keys do not end it.
  auto server = serverTaking({sshd().keyPath(TestKey::ecdsa) + ".pub"});
  const std::string config = scratch_ + "/config";
  writeLocal(config, "Host ordered\n  IdentityFile " + scratch_ + "/missing_key\n  IdentityFile " +
                         sshd().keyPath(TestKey::rsaOpenssh) + "\n  IdentityFile " +
                         sshd().keyPath(TestKey::ecdsa) + "\n");
  // The record's own key (ed25519) is refused, then the files in order.
  auto prompter = trusting();
  EXPECT_EQ(errorOf(poolWithConfig(config, prompter).connect(aliased(*server, "ordered", TestKey::ed25519))),
            "(no error)");
  EXPECT_NE(server->logText().find("Accepted publickey for " + server->keyUser() + " from 127.0.0.1"),
            std::string::npos)
      << server->logText();
  // The log line for an accepted key ends with its type and fingerprint, so this shows that the
  // last file in the list got in.
  EXPECT_NE(server->logText().find("ssh2: ECDSA SHA256:"), std::string::npos);
  // Host key questions are recorded apart from rounds, so trusting this new server does not count
  // here.
  EXPECT_TRUE(prompter->rounds.empty()) << "no passphrase was needed";
}

TEST_F(ConfigLoginTest, AnEncryptedIdentityFileAsksForItsPassphraseAndItsServerGetsChannelLanes) {
  // Only the encrypted key is authorized, so the record's own ed25519 key cannot get in and the
  // login depends on the passphrase.
  auto server = serverTaking({sshd().keyPath(TestKey::ed25519Encrypted) + ".pub"});
  const std::string config = scratch_ + "/config";
  const std::string encrypted = sshd().keyPath(TestKey::ed25519Encrypted);
  writeLocal(config, "Host locked\n  IdentityFile " + encrypted + "\n");
  struct Case {
    const char* name;
    std::optional<std::string> typed;
    bool succeeds;
  };
  const Case cases[] = {
      {"typed", SshdFixture::keyPassphrase(), true},
      {"cancelled", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prompter = trusting();
    // One inner list answers one round, with one string for each prompt in it. The cancelled case
    // is played by leaving the answers empty.
    if (c.typed) prompter->answers = {std::vector<std::string>{*c.typed}};
    SshClientService& pool = poolWithConfig(config, prompter);
    const std::string error = errorOf(pool.connect(aliased(*server, "locked", TestKey::ed25519)));
    EXPECT_EQ(error == "(no error)", c.succeeds) << error;
    // Cancelled, the login goes on to what else the server takes (a password).
    ASSERT_GE(prompter->rounds.size(), 1u);
    ASSERT_EQ(prompter->rounds[0].prompts.size(), 1u);
    EXPECT_EQ(prompter->rounds[0].prompts[0].text, "Passphrase for key " + encrypted + ": ");
    EXPECT_FALSE(prompter->rounds[0].prompts[0].echo);
    if (!c.succeeds) continue;
    // The passphrase was asked for: lanes are not logins of their own.
    auto lane = runTask(pool.openLane(std::string("aliased")));
    EXPECT_TRUE(lane->worker()->sharesConnection());
    // Still one round after the lane was opened, so the user was not asked for the passphrase
    // again.
    EXPECT_EQ(prompter->rounds.size(), 1u);
  }
}

TEST_F(ConfigLoginTest, CertificatesAreOfferedWithTheirKeys) {
  const std::string ca = makeKey("user_ca");
  // No plain key is authorized, so a login that succeeds must have used a certificate of this CA.
  auto server = serverTaking({}, ca + ".pub");
  const std::string user = sshd().keyUser();
  struct Case {
    const char* name;
    bool namedInConfig;  // CertificateFile, or the key's own -cert.pub
  };
  for (const Case& c : {Case{"CertificateFile", true}, Case{"key-cert.pub beside the key", false}}) {
    SCOPED_TRACE(c.name);
    // Each case has a key name of its own, as ssh-keygen would ask before overwriting an existing
    // file.
    const std::string key = makeKey(std::string("certified_") + (c.namedInConfig ? "a" : "b"));
    // -s signs the public key with the CA and writes the certificate beside it as <key>-cert.pub.
    // -n names the principal, which sshd compares with the login user; another name would be
    // refused.
    ASSERT_EQ(
        std::system(("ssh-keygen -q -s " + ca + " -I prellix-test -n " + user + " " + key + ".pub").c_str()),
        0);
    std::string certificate = key + "-cert.pub";
    if (c.namedInConfig) {
      const std::string elsewhere = scratch_ + "/elsewhere-cert.pub";
      // Moved away from the key, the certificate can be found only through CertificateFile, so the
      // two cases cannot stand in for each other.
      std::rename(certificate.c_str(), elsewhere.c_str());
      certificate = elsewhere;
    }
    const std::string config = scratch_ + "/config";
    writeLocal(config, "Host certified\n  IdentityFile " + key + "\n" +
                           (c.namedInConfig ? "  CertificateFile " + certificate + "\n" : ""));
    EXPECT_EQ(
        errorOf(poolWithConfig(config, trusting()).connect(aliased(*server, "certified", TestKey::ed25519))),
        "(no error)");
    EXPECT_NE(server->logText().find("ED25519-CERT SHA256:"), std::string::npos) << server->logText();
    std::remove(certificate.c_str());
  }
}

TEST_F(ConfigLoginTest, UserKnownHostsFileAndHostKeyAliasDecideAboutTheHostKey) {
  const std::string serverKey = sshd().hostKeys().at("ssh-ed25519");
  std::istringstream strangerLine(readLocal(makeKey("stranger") + ".pub"));
  std::string strangerType, strangerBase64;
  // A .pub line reads "type base64 comment"; taking two words drops the comment, which leaves the
  // form that known_hosts lines and hostKeys() use.
  strangerLine >> strangerType >> strangerBase64;
  const std::string stranger = strangerType + " " + strangerBase64;
  const std::string knownHosts = scratch_ + "/their_known_hosts";
  const std::string config = scratch_ + "/config";
  // The first of the two files does not exist, so each case also checks that a missing file does
  // not keep the second from being read.
  writeLocal(config, "Host keyed\n  UserKnownHostsFile " + scratch_ + "/absent " + knownHosts +
                         "\n  HostKeyAlias files.example\n");
  struct Case {
    const char* name;
    std::string line;  // in the configured file
    bool asked;
    const char* errorPart;  // "" when the login succeeds
  };
  const Case cases[] = {
      {"recorded under the alias", "files.example " + serverKey + "\n", false, ""},
      {"changed under the alias", "files.example " + stranger + "\n", true, "has changed"},
      {"recorded only under the address",
       "[127.0.0.1]:" + std::to_string(sshd().port()) + " " + serverKey + "\n", true, "was not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeLocal(knownHosts, c.line);
    // Our own file is cleared so that the configured file alone decides each case.
    std::filesystem::remove(knownHostsPath());
    auto prompter = std::make_shared<ScriptedPrompter>();
    // The answer is always no, so a login that succeeds did so without needing the question.
    prompter->trustHostKeys = false;
    const std::string error =
        errorOf(poolWithConfig(config, prompter).connect(aliased(sshd(), "keyed", TestKey::ed25519)));
    if (*c.errorPart) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "(no error)");
    }
    EXPECT_EQ(prompter->hostKeyQuestions.size(), c.asked ? 1u : 0u);
    if (c.asked) EXPECT_EQ(prompter->hostKeyQuestions[0].host, "files.example");
  }
}

TEST_F(ConfigLoginTest, ProxyCommandRunsTheUsersCommandAndRefusesUnsafeNames) {
  // At DEBUG1 sshd logs the target of each forwarded connection, which is counted further down.
  auto jump = std::make_unique<SshdFixture>(SshdOptions{{"LogLevel DEBUG1"}, ""});
  // Appends, so that the jump server takes the shared server's ed25519 key besides those it
  // already has.
  std::ofstream(jump->tempDir() + "/authorized_keys", std::ios::app)
      << readLocal(sshd().keyPath(TestKey::ed25519) + ".pub");
  const std::string config = scratch_ + "/config";
  // "-F none" keeps the user's own ssh config out of the child, and BatchMode stops it from asking
  // anything. "-W %h:%p" ties its input and output to the target, so %h and %p must become the
  // shared server's address and port.
  writeLocal(config, "Host proxied\n  ProxyCommand ssh -F none -i " + sshd().keyPath(TestKey::ed25519) +
                         " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p " +
                         std::to_string(jump->port()) + " -W %h:%p " + jump->keyUser() + "@127.0.0.1\n");
  SshClientService& pool = poolWithConfig(config, trusting());
  EXPECT_EQ(errorOf(pool.connect(aliased(sshd(), "proxied", TestKey::ed25519))), "(no error)");
  EXPECT_EQ(runTask(pool.runCommand("aliased", "echo through")), "through\n");
  // One forward for both the login and the command: they went through a single tunnel.
  EXPECT_EQ(occurrences(jump->logText(), "target 127.0.0.1 port " + std::to_string(sshd().port())), 1u)
      << jump->logText();
  EXPECT_EQ(sshChildren(), 1);
  pool.disconnect("aliased");
  // The child ends some time after disconnect, so its end is polled for instead of checked at
  // once.
  EXPECT_TRUE(eventually([] { return sshChildren() == 0; })) << "the command is stopped and reaped";

  // A host name the shell would read as more than a word is never put into it.
  const std::string marker = scratch_ + "/injected";
  // The first two would run touch if a shell read them, through ";" and through "$( )". The third
  // has nothing for the shell, but ssh would take its leading dash as an option.
  for (const std::string host :
       {"127.0.0.1;touch " + marker, "$(touch " + marker + ")", std::string("-oProxyCommand=x")}) {
    SCOPED_TRACE(host);
    ServerConnection unsafe = aliased(sshd(), "proxied", TestKey::ed25519);
    unsafe.host = host;
    const std::string error = errorOf(pool.connect(unsafe));
    EXPECT_NE(error.find("cannot be put into the configured ProxyCommand safely"), std::string::npos)
        << error;
  }
  // Looks at the effect and not just at the message: the marker would exist if either touch had
  // run.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace prellix::test
