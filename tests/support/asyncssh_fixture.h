#pragma once

#include <cstddef>
#include <string>

#include "support/test_sftp_server.h"

namespace prellix::test {

struct AsyncsshOptions {
  // Every read is answered with at most this many bytes; 0: as asked.
  std::size_t shortReads = 0;
};

// An SFTP server that is not OpenSSH (asyncssh, tests/support/asyncssh_server.py)
// on 127.0.0.1 and a free port, with its own host key and a client key in a
// temporary folder. Any user name logs in with the key. The remote file
// system is this machine's, as with SshdFixture.
class AsyncsshFixture : public TestSftpServer {
 public:
  explicit AsyncsshFixture(AsyncsshOptions options = {});
  ~AsyncsshFixture();
  AsyncsshFixture(const AsyncsshFixture&) = delete;
  AsyncsshFixture& operator=(const AsyncsshFixture&) = delete;

  int port() const override { return port_; }
  std::string keyUser() const override { return keyUser_; }
  // Its one client key, whatever the kind asked for.
  std::string keyPath(TestKey = TestKey::ed25519) const override { return dir_ + "/id_ed25519"; }
  std::string tempDir() const override { return dir_; }

 private:
  void stop();
  std::string dir_;
  std::string keyUser_;
  int port_ = 0;
  int pid_ = 0;
  // Its standard input: the server stops when this closes.
  int input_ = -1;
};

}  // namespace prellix::test
