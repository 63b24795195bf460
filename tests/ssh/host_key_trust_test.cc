// Host keys against our own known-hosts file and the user's (only read),
// against a real sshd, with the questions answered by a scripted prompter.

#include <cstdio>
#include <memory>

#include "ssh/known_hosts_file.h"
#include "ssh/scripted_prompter.h"
#include "ssh/ssh_test_env.h"
#include "support/command_output.h"

namespace prellix::test {
namespace {

namespace fs = std::filesystem;

// Logins here are decided by two files in scratch_: the user's, which a test fills in beforehand,
// and ours at knownHostsPath(), where accepted keys are recorded. The tests compare the questions
// asked and the contents of both files afterwards.
class HostKeyTrustTest : public SshTestBase {
 protected:
  std::string userKnownHostsPath() const { return scratch_ + "/user_known_hosts"; }
  // known_hosts writes a host on a port other than 22 as "[host]:port"; a bare address would not
  // match this server.
  std::string entryName() const { return "[127.0.0.1]:" + std::to_string(sshd().port()); }
  std::string serverKey() const { return sshd().hostKeys().at("ssh-ed25519"); }
  // An ed25519 key of no server at all, as "type base64".
  std::string strangerKey() const {
    // The client's login key is borrowed: it is a well-formed ed25519 key, yet not the server's
    // host key. Cutting at the last space drops the comment, which must hold no space itself.
    const std::string text = readLocal(sshd().keyPath(TestKey::ed25519) + ".pub");
    return text.substr(0, text.rfind(' '));
  }

  // What OpenSSH's own tool prints for the server's ed25519 host key.
  std::string opensshFingerprint() const {
    const std::string line =
        commandOutput("ssh-keygen -l -E sha256 -f " + sshd().tempDir() + "/host_ed25519.pub");
    // The tool prints "256 SHA256:... comment (ED25519)"; the part from "SHA256:" up to the next
    // space is kept.
    const auto start = line.find("SHA256:");
    return line.substr(start, line.find(' ', start) - start);
  }

  // The pool lives for this one call. A second call logs in anew and can know the host key only
  // from the files, not from an earlier connection.
  std::string connectWith(const std::shared_ptr<ScriptedPrompter>& prompter) {
    SshClientOptions withUser = options();
    withUser.userKnownHostsPath = userKnownHostsPath();
    withUser.prompter = prompter;
    SshClientService pool(withUser);
    return errorOf(pool.connect(keyConnection("srv", TestKey::ed25519)));
  }
};

struct UserFileCase {
  const char* name;
  // The user's known_hosts; {entry} is the server's name, {key} its key, {other} another key.
  const char* userFile;
  bool hashed;  // run the file through ssh-keygen -H first
  // In the cases that expect no question it is set against the outcome, no where the login must
  // succeed and yes where it must fail, so an answer that was used after all would show.
  bool trust;   // the prompter's answer
  // Outcome: the start of the error, or "" when the login succeeds.
  const char* error;
  // Whether the prompter is asked, and about what.
  std::optional<HostKeyQuestion::Kind> asked;
  bool recordedInOurFile;
};

class HostKeyTableTest : public HostKeyTrustTest, public testing::WithParamInterface<UserFileCase> {};

std::string filled(std::string text, const std::string& entry, const std::string& key,
                   const std::string& other) {
  for (auto [mark, value] : {std::pair{"{entry}", entry}, {"{key}", key}, {"{other}", other}}) {
    const std::string placeholder = mark;
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

TEST_P(HostKeyTableTest, DecidesAsTheFilesSay) {
  const UserFileCase& c = GetParam();
  writeLocal(userKnownHostsPath(), filled(c.userFile, entryName(), serverKey(), strangerKey()));
  if (c.hashed) {
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f " + userKnownHostsPath() + " >/dev/null 2>&1").c_str()), 0);
    // Makes sure the name is really hashed; otherwise the case would only repeat the plain one.
    ASSERT_EQ(readLocal(userKnownHostsPath()).find("127.0.0.1"), std::string::npos);
  }
  // Taken after ssh-keygen has rewritten the file, so the comparison at the end covers the login
  // alone.
  const std::string userFileBefore = readLocal(userKnownHostsPath());
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = c.trust;

  const std::string error = connectWith(prompter);

  if (*c.error) {
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  } else {
    EXPECT_EQ(error, "(no error)");
  }
  // ASSERT, because the first question is read next and must exist.
  ASSERT_EQ(prompter->hostKeyQuestions.size(), c.asked ? 1u : 0u);
  if (c.asked) {
    const HostKeyQuestion& q = prompter->hostKeyQuestions[0];
    EXPECT_EQ(q.kind, *c.asked);
    EXPECT_EQ(q.host, "127.0.0.1");
    EXPECT_EQ(q.port, sshd().port());
    EXPECT_EQ(q.keyType, "ssh-ed25519");
    EXPECT_EQ(q.fingerprint, opensshFingerprint());
    if (q.kind == HostKeyQuestion::Kind::changed) {
      ASSERT_EQ(q.recordedFingerprints.size(), 1u);
      // "ssh-ed25519 " is 12 characters long, so substr(12) leaves the base64 part, which is what
      // sha256Fingerprint takes.
      EXPECT_EQ(q.recordedFingerprints[0], "ssh-ed25519 " + sha256Fingerprint(strangerKey().substr(12)));
      EXPECT_EQ(q.recordedIn, userKnownHostsPath());
    }
  }
  const bool recorded = readLocal(knownHostsPath()).find(sshd().knownHostsLine()) != std::string::npos;
  EXPECT_EQ(recorded, c.recordedInOurFile);
  EXPECT_EQ(readLocal(userKnownHostsPath()), userFileBefore) << "the user's file is only read";
}

using Kind = HostKeyQuestion::Kind;

// Some rows turn on the matching rules. In otherHostOnly the right key stands under port 1 and
// does not count. In negatedPattern "!{entry}" outweighs the wildcard that also matches, so the
// host is unknown; in plainPattern the negated name is another host and changes nothing. In
// revoked the @revoked line wins over the plain entry with the same key, and nobody is asked. In
// certAuthority the line is not taken as a changed host key, so the question is one of first
// contact.
INSTANTIATE_TEST_SUITE_P(
    UserKnownHosts, HostKeyTableTest,
    testing::Values(UserFileCase{"absentAskedAndTrusted", "", false, true, "", Kind::firstContact, true},
                    UserFileCase{"absentAskedAndDeclined", "", false, false,
                                 "Exception: The host key of 127.0.0.1:", Kind::firstContact, false},
                    UserFileCase{"otherHostOnly", "[127.0.0.1]:1 {key}\n", false, false,
                                 "Exception: The host key", Kind::firstContact, false},
                    UserFileCase{"plain", "# mine\n{entry} {key}\n", false, false, "", std::nullopt, false},
                    UserFileCase{"plainPattern", "[127.0.0.*]:*,!bad.example {key}\n", false, false, "",
                                 std::nullopt, false},
                    UserFileCase{"negatedPattern", "!{entry},[127.0.0.*]:* {key}\n", false, true, "",
                                 Kind::firstContact, true},
                    UserFileCase{"hashed", "{entry} {key}\n", true, false, "", std::nullopt, false},
                    UserFileCase{"changedDeclined", "{entry} {other}\n", false, false,
                                 "Exception: The host key of 127.0.0.1:", Kind::changed, false},
                    UserFileCase{"changedHashedReplaced", "{entry} {other}\n", true, true, "", Kind::changed,
                                 true},
                    UserFileCase{"revoked", "{entry} {key}\n@revoked * {key}\n", false, true,
                                 "Exception: The host key of 127.0.0.1:", std::nullopt, false},
                    UserFileCase{"certAuthority", "@cert-authority [127.0.0.1]:* {other}\n", false, true, "",
                                 Kind::firstContact, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostKeyTrustTest, RevokedAndCertificateAuthorityAreExplained) {
  writeLocal(userKnownHostsPath(), "@revoked " + entryName() + " " + serverKey() + "\n");
  EXPECT_NE(
      connectWith(std::make_shared<ScriptedPrompter>()).find("is marked @revoked in " + userKnownHostsPath()),
      std::string::npos);

  writeLocal(userKnownHostsPath(), "@cert-authority * " + strangerKey() + "\n");
  auto prompter = std::make_shared<ScriptedPrompter>();
  // The result is left aside, as only the note shown with the question matters here.
  connectWith(prompter);
  ASSERT_EQ(prompter->hostKeyQuestions.size(), 1u);
  EXPECT_NE(prompter->hostKeyQuestions[0].note.find("not supported"), std::string::npos);
  // Nobody to ask: refused with the same reason rather than trusted blindly.
  EXPECT_NE(connectWith(nullptr).find("(@cert-authority), which is not supported"), std::string::npos);
}

TEST_F(HostKeyTrustTest, TrustedOnceNotAskedAgainAndAReplacedKeyStaysReplaced) {
  auto prompter = std::make_shared<ScriptedPrompter>();
  prompter->trustHostKeys = true;
  EXPECT_EQ(connectWith(prompter), "(no error)");
  // A new pool that asks nothing: the key was found in our file, where the first login recorded
  // it.
  EXPECT_EQ(connectWith(prompter), "(no error)");
  EXPECT_EQ(prompter->hostKeyQuestions.size(), 1u);

  // Our file now holds a stale key: changed, replaced after the user agreed,
  // then accepted silently with the stale line gone.
  writeLocal(knownHostsPath(), "# kept\n" + entryName() + " " + strangerKey() + "\n");
  EXPECT_EQ(connectWith(prompter), "(no error)");
  ASSERT_EQ(prompter->hostKeyQuestions.size(), 2u);
  EXPECT_EQ(prompter->hostKeyQuestions[1].kind, HostKeyQuestion::Kind::changed);
  EXPECT_EQ(prompter->hostKeyQuestions[1].recordedIn, knownHostsPath());
  // Compares the whole file: the comment line survives, and the stale entry is replaced rather
  // than joined by a second one.
  EXPECT_EQ(readLocal(knownHostsPath()), "# kept\n" + sshd().knownHostsLine() + "\n");
  EXPECT_EQ(connectWith(prompter), "(no error)");
  EXPECT_EQ(prompter->hostKeyQuestions.size(), 2u);
}

TEST(KnownHostsFileTest, FingerprintMatchesOpenSsh) {
  // ssh-keygen -l of this key prints this fingerprint.
  EXPECT_EQ(sha256Fingerprint("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"),
            "SHA256:+DiY3wvvV6TuJJhbpZisF/zLDA0zPMSvHdkr4UvCOqU");
  EXPECT_EQ(sha256Fingerprint(""), "");
}

}  // namespace
}  // namespace prellix::test
