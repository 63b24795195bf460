// Starts the loopback sshd test fixture for the transfer comparison script,
// prints how to reach it as one JSON line, and keeps it running until its
// standard input closes.
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "support/sshd_fixture.h"

int main() {
  using prellix::test::SshdFixture;
  using prellix::test::TestKey;
  SshdFixture sshd;
  const nlohmann::json info = {
      {"host", sshd.host()},
      {"port", sshd.port()},
      {"user", sshd.keyUser()},
      {"identity", sshd.keyPath(TestKey::ed25519)},
      {"knownHostsLine", sshd.knownHostsLine()},
      {"hostKeys", sshd.hostKeys()},
      {"remoteDir", sshd.makeRemoteDir("bench")},
  };
  std::printf("%s\n", info.dump().c_str());
  std::fflush(stdout);
  char buffer[256];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
