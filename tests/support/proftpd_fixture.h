#pragma once

#include <string>
#include <vector>

#include "support/test_sftp_server.h"

namespace prellix::test {

// What a ProFTPD server limits, as hosting providers and appliances set it up.
enum class ProftpdLimit {
  none,
  // SFTPMaxChannels 1: the server closes the whole connection when a second
  // channel is asked for.
  oneChannelPerConnection,
  // MaxClientsPerHost 2: a third connection is accepted, then refused at
  // sign-in.
  twoConnectionsPerHost,
};

// ProFTPD with mod_sftp on 127.0.0.1 and a free port: its own configuration,
// host keys, logs and scoreboard in a temporary folder, the tests' ed25519 key
// authorised for the account the tests run as. It runs
// in the foreground (-n) as a child of the test program, which kills it and
// every session process below it by PID; it dies with the test program too.
// Root only: the server switches to the account that signed in.
class ProftpdFixture : public TestSftpServer {
 public:
  explicit ProftpdFixture(ProftpdLimit limit = ProftpdLimit::none);
  ~ProftpdFixture() override;
  ProftpdFixture(const ProftpdFixture&) = delete;
  ProftpdFixture& operator=(const ProftpdFixture&) = delete;

  // Why the server cannot run here, or "" when it can.
  static std::string unavailableReason();

  int port() const override { return port_; }
  std::string keyUser() const override { return keyUser_; }
  // TestKey::ed25519 only.
  std::string keyPath(TestKey key) const override;
  std::string tempDir() const override { return dir_; }
  // The server's own log and mod_sftp's, for a failing test's message.
  std::string logText() const;

  void kill();

 private:
  void writeConfig(ProftpdLimit limit);
  std::string dir_;
  std::string keyUser_;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace prellix::test
