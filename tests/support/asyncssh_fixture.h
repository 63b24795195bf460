#pragma once

#include <cstddef>
#include <string>

namespace prellix::test {

struct AsyncsshOptions {
  // Every read is answered with at most this many bytes; 0: as asked.
  std::size_t shortReads = 0;
};

// An SFTP server that is not OpenSSH (asyncssh, tests/support/asyncssh_server.py)
// on 127.0.0.1 and a free port, with its own host key and a client key in a
// temporary folder. Any user name logs in with the key. The remote file
// system is this machine's, as with SshdFixture.
class AsyncsshFixture {
 public:
  explicit AsyncsshFixture(AsyncsshOptions options = {});
  ~AsyncsshFixture();
  AsyncsshFixture(const AsyncsshFixture&) = delete;
  AsyncsshFixture& operator=(const AsyncsshFixture&) = delete;

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  std::string keyUser() const { return keyUser_; }
  std::string keyPath() const { return dir_ + "/id_ed25519"; }
  std::string makeRemoteDir(const std::string& name) const;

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
