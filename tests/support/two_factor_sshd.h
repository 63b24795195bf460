#pragma once

#include <memory>
#include <string>

#include "support/sshd_fixture.h"

namespace prellix::test {

// An sshd whose sign-in runs through a PAM stack of its own: the password of
// SshdFixture::passwordUser() checked by pam_exec and a one-time code from
// pam_google_authenticator (base32 secret totpSecret(), codes from oathtool),
// in the order given.
// sshd takes its PAM service from the name it runs under, so the stack lives
// in /etc/pam.d/<that name> for the life of the server: root only.
class TwoFactorSshd {
 public:
  enum class Order { passwordThenCode, codeThenPassword };

  // authenticationMethods: sshd's AuthenticationMethods line.
  explicit TwoFactorSshd(const std::string& authenticationMethods, Order order = Order::passwordThenCode);
  ~TwoFactorSshd();
  TwoFactorSshd(const TwoFactorSshd&) = delete;
  TwoFactorSshd& operator=(const TwoFactorSshd&) = delete;

  SshdFixture& sshd() { return *sshd_; }
  static const char* totpSecret() { return "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"; }
  static std::string currentCode();

  // Why the server cannot run here, or "" when it can.
  static std::string unavailableReason();

 private:
  std::string name_;
  std::string dir_;
  std::unique_ptr<SshdFixture> sshd_;
};

}  // namespace prellix::test
