/*
 * Gives one sshd a sign-in of its own, password plus one-time code. The constructor writes a
 * secret file and a password script to a temporary folder, names both in a new file under
 * /etc/pam.d, then starts an SshdFixture under that file's name. The name holds the process id, so
 * a test program can have one such server at a time. Ask unavailableReason() first: the
 * constructor does not check for root or the tools.
 */
#include "support/two_factor_sshd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/command_output.h"

namespace prellix::test {

namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the text is on file before the mode
// changes.
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

}  // namespace

TwoFactorSshd::TwoFactorSshd(const std::string& authenticationMethods, Order order)
    : name_("prellix-sshd-2fa-" + std::to_string(getpid())) {
  char templ[] = "/tmp/prellix-2fa-XXXXXX";
  dir_ = mkdtemp(templ);
  chmod(dir_.c_str(), 0755);
  writeFile(dir_ + "/secret", std::string(totpSecret()) + "\n\" TOTP_AUTH\n", 0600);
  writeFile(dir_ + "/check_password",
            "#!/bin/sh\nread -r pw\n[ \"$pw\" = '" + SshdFixture::password() + "' ]\n", 0755);
  // pam_exec asks for the password itself when no module before it did.
  const std::string password = "auth required pam_exec.so expose_authtok quiet " + dir_ + "/check_password\n";
  const std::string code = "auth required pam_google_authenticator.so secret=" + dir_ + "/secret user=root\n";
  // Both auth lines are "required": a wrong first answer still runs the second module, and the
  // sign-in fails after it.
  writeFile("/etc/pam.d/" + name_,
            (order == Order::passwordThenCode ? password + code : code + password) +
                "account required pam_permit.so\n"
                "session required pam_permit.so\n",
            0644);
  SshdOptions options;
  options.programName = name_;
  options.extraConfig = {"UsePAM yes", "KbdInteractiveAuthentication yes",
                         "AuthenticationMethods " + authenticationMethods};
  sshd_ = std::make_unique<SshdFixture>(options);
}

TwoFactorSshd::~TwoFactorSshd() {
  // The server stops before the stack and the scripts its logins use are removed.
  sshd_.reset();
  std::error_code ignored;
  fs::remove("/etc/pam.d/" + name_, ignored);
  fs::remove_all(dir_, ignored);
}

std::string TwoFactorSshd::currentCode() {
  return commandOutput(std::string("oathtool --totp -b ") + totpSecret());
}

std::string TwoFactorSshd::unavailableReason() {
  if (geteuid() != 0) return "a PAM stack of its own needs root";
  if (!SshdFixture::hasAccounts()) return "test accounts need root";
  if (!fs::exists("/lib/x86_64-linux-gnu/security/pam_google_authenticator.so") &&
      !fs::exists("/usr/lib/x86_64-linux-gnu/security/pam_google_authenticator.so")) {
    return "libpam-google-authenticator is not installed";
  }
  if (commandOutput("command -v oathtool").empty()) return "oathtool is not installed";
  return "";
}

}  // namespace prellix::test
