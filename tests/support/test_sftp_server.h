#pragma once

#include <string>

namespace prellix::test {

// Key files the fixtures generate, all authorised for the server's keyUser().
enum class TestKey {
  ed25519,           // OpenSSH format
  ecdsa,             // OpenSSH format
  rsaOpenssh,        // OpenSSH format
  rsaPem,            // PEM PKCS#1 ("BEGIN RSA PRIVATE KEY")
  ed25519Encrypted,  // OpenSSH format, passphrase testKeyPassphrase()
  rsaPemEncrypted,   // PEM PKCS#1 with passphrase testKeyPassphrase()
  rsaPkcs8,          // "BEGIN PRIVATE KEY" (libssh would accept it; we must refuse it)
};

inline std::string testKeyPassphrase() {
  return "prellix-passphrase";
}

// A real SFTP server on 127.0.0.1 that a test program starts and stops
// itself. Its file system is this machine's, so tests prepare and inspect
// remote files directly.
class TestSftpServer {
 public:
  virtual ~TestSftpServer() = default;

  std::string host() const { return "127.0.0.1"; }
  virtual int port() const = 0;
  // The account every key logs in as: root under CI, else the current user.
  virtual std::string keyUser() const = 0;
  virtual std::string keyPath(TestKey key) const = 0;
  // A fresh folder under the server's temporary folder, world-writable, so
  // that every test account can use it.
  std::string makeRemoteDir(const std::string& name) const;
  virtual std::string tempDir() const = 0;
};

}  // namespace prellix::test
