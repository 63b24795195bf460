#pragma once

#include <memory>
#include <string>

#include "support/sshd_fixture.h"

namespace prellix::test {

// A real sshd whose sftp subsystem is hostile_sftp_server.py in one of its
// modes ("unsolicited", "endless", "trickle", "freeze", "noinit", "normal";
// the script describes each). Logins, keys and commands are the fixture's.
class HostileSftpFixture {
 public:
  explicit HostileSftpFixture(const std::string& mode);
  ~HostileSftpFixture();
  HostileSftpFixture(const HostileSftpFixture&) = delete;
  HostileSftpFixture& operator=(const HostileSftpFixture&) = delete;

  SshdFixture& sshd() { return *sshd_; }
  // How many requests of this kind ("READ", "OPENDIR", "INIT"; "FROZEN" once
  // the connection has been stopped) the servers received so far.
  int requests(const std::string& kind) const;

 private:
  std::string logDir_;
  std::unique_ptr<SshdFixture> sshd_;
};

}  // namespace prellix::test
