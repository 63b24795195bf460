// Starts the loopback sshd fixture for a test written in another language:
// prints one JSON line with what to log in with, then keeps the server until
// its standard input closes (the caller ended or closed the pipe).
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/sshd_fixture.h"

int main() {
  using prellix::test::SshdFixture;
  SshdFixture sshd;
  nlohmann::json info = {{"host", sshd.host()},
                         {"port", sshd.port()},
                         {"keyUser", sshd.keyUser()},
                         {"keyPath", sshd.keyPath(prellix::test::TestKey::ed25519)},
                         {"encryptedKeyPath", sshd.keyPath(prellix::test::TestKey::ed25519Encrypted)},
                         {"keyPassphrase", SshdFixture::keyPassphrase()}};
  bool hasAccounts = false;
  try {
    hasAccounts = SshdFixture::hasAccounts();
  } catch (const std::exception& e) {
    // The caller's tests that need the accounts fail with this.
    info["accountsError"] = e.what();
  }
  info["hasAccounts"] = hasAccounts;
  if (hasAccounts) {
    info["passwordUser"] = SshdFixture::passwordUser();
    info["password"] = SshdFixture::password();
  }
  std::cout << info.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
