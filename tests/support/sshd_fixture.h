#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_sftp_server.h"

namespace prellix::test {

struct SshdOptions {
  // Extra sshd_config lines, e.g. "MaxStartups 1" or "AuthenticationMethods publickey".
  std::vector<std::string> extraConfig;
  // Runs sshd under this name (a link in the fixture's folder). sshd takes its
  // PAM service name from the name it runs under, so a test can give it a PAM
  // stack of its own in /etc/pam.d/<programName>.
  std::string programName;
  // Listens on this port; 0: a free one.
  int port = 0;
  // The command the server runs as its sftp subsystem; empty: its own
  // in-process SFTP server.
  std::string sftpSubsystem;
};

// A real OpenSSH server on 127.0.0.1 and a free port, with its own host keys,
// configuration and authorized keys in a temporary folder. The remote file
// system is this machine's, so tests prepare and inspect remote files directly.
class SshdFixture : public TestSftpServer {
 public:
  explicit SshdFixture(SshdOptions options = {});
  ~SshdFixture() override;
  SshdFixture(const SshdFixture&) = delete;
  SshdFixture& operator=(const SshdFixture&) = delete;

  // One server per test program, started on first use and stopped at exit.
  static SshdFixture& shared();

  int port() const override { return port_; }
  std::string keyUser() const override { return keyUser_; }
  std::string keyPath(TestKey key) const override;
  static std::string keyPassphrase() { return testKeyPassphrase(); }

  // A password account and a second, non-root account exist only when the
  // tests run as root (they are created on first use). Check before use:
  // false for other users; as root, throws when the accounts could not be
  // made, so that the test fails instead of skipping.
  static bool hasAccounts();
  static std::string passwordUser() { return "prellixpw"; }
  static std::string password() { return "Prellix-Test-Pw1"; }
  // Non-root, for permission-denied cases.
  static std::string unprivilegedUser() { return "prellixuser"; }
  static std::string unprivilegedPassword() { return "Prellix-Test-Pw2"; }

  std::string tempDir() const override { return dir_; }
  // What the server has logged so far (its LogLevel is ERROR unless the test's
  // own lines say otherwise).
  std::string logText() const;

  // Connections the server holds now, logged in or still logging in: each
  // runs in a process the listener forked for it.
  std::size_t sessionCount() const;

  // Kills the server and every session process it spawned (a dying server).
  void kill();
  // Kills every session process, keeping the listener: the servers of the
  // connections made so far die, new logins still work.
  void killSessions();
  // Starts again on the same port with the same host keys.
  void start();
  bool running() const { return pid_ > 0; }

  // The OpenSSH known_hosts line for this server's ed25519 host key, keyed [host]:port.
  std::string knownHostsLine() const;
  // Host public keys by type ("ssh-ed25519", "ecdsa-sha2-nistp256"), as "type base64".
  std::map<std::string, std::string> hostKeys() const;

 private:
  void generateKeys();
  void writeConfig();
  SshdOptions options_;
  std::string dir_;
  std::string keyUser_;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace prellix::test
