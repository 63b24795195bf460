// Starts, for the end-to-end login test, a jump host and behind it a server
// that asks for a password and then a one-time code: prints one JSON line
// with what to log in with, then keeps both until standard input closes.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/sshd_fixture.h"
#include "support/two_factor_sshd.h"

int main() {
  using prellix::test::SshdFixture;
  using prellix::test::TwoFactorSshd;
  const std::string reason = TwoFactorSshd::unavailableReason();
  if (!reason.empty()) {
    std::cout << nlohmann::json{{"unavailable", reason}}.dump() << std::endl;
    return 0;
  }
  SshdFixture jump(prellix::test::SshdOptions{{"LogLevel DEBUG1"}});
  TwoFactorSshd target("keyboard-interactive");
  nlohmann::json info = {{"host", target.sshd().host()},
                         {"port", target.sshd().port()},
                         {"jumpPort", jump.port()},
                         {"user", SshdFixture::passwordUser()},
                         {"password", SshdFixture::password()},
                         {"totpSecret", TwoFactorSshd::totpSecret()},
                         {"jumpLog", jump.tempDir() + "/sshd.log"}};
  std::cout << info.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
