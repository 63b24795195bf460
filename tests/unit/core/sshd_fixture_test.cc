#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/sshd_fixture.h"

namespace prellix::test {
namespace {

// The fixture itself: the system ssh client logs in with the keys it made.
int sshRun(const SshdFixture& sshd, const std::string& user, const std::string& identity, const std::string& cmd) {
  const std::string line = "ssh -q -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                           "-o IdentitiesOnly=yes -i " + identity + " -p " + std::to_string(sshd.port()) + " " +
                           user + "@" + sshd.host() + " '" + cmd + "'";
  return std::system(line.c_str());
}

TEST(SshdFixture, KeyLoginWorksAndAKilledServerComesBack) {
  SshdFixture& sshd = SshdFixture::shared();
  const std::string marker = sshd.makeRemoteDir("fixture") + "/marker";
  EXPECT_EQ(sshRun(sshd, sshd.keyUser(), sshd.keyPath(TestKey::ed25519), "touch " + marker), 0);
  EXPECT_TRUE(std::ifstream(marker).good());
  sshd.kill();
  EXPECT_NE(sshRun(sshd, sshd.keyUser(), sshd.keyPath(TestKey::ed25519), "true"), 0);
  sshd.start();
  EXPECT_EQ(sshRun(sshd, sshd.keyUser(), sshd.keyPath(TestKey::ed25519), "true"), 0);
  EXPECT_EQ(sshd.knownHostsLine().rfind("[127.0.0.1]:" + std::to_string(sshd.port()) + " ssh-ed25519 ", 0), 0u);
}

TEST(SshdFixture, KeyFilesHaveTheFormatsTheirNamesPromise) {
  SshdFixture& sshd = SshdFixture::shared();
  auto firstLine = [&](TestKey key) {
    std::ifstream in(sshd.keyPath(key));
    std::string line;
    std::getline(in, line);
    return line;
  };
  EXPECT_EQ(firstLine(TestKey::ed25519), "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(firstLine(TestKey::rsaPem), "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(firstLine(TestKey::rsaPemEncrypted), "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(firstLine(TestKey::rsaPkcs8), "-----BEGIN PRIVATE KEY-----");
}

}  // namespace
}  // namespace prellix::test
