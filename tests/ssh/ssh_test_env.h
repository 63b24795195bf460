#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "async/errors.h"
#include "models/server_connection.h"
#include "ssh/ssh_client_service.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"

namespace prellix::test {

// A scratch folder per test and an SSH pool whose known-hosts file lives in it.
class SshTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/prellix-ssh-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ));
    scratch_ = templ;
  }
  void TearDown() override {
    pool_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  static SshdFixture& sshd() { return SshdFixture::shared(); }

  std::string knownHostsPath() const { return scratch_ + "/data/known_hosts"; }

  SshClientOptions options() const {
    SshClientOptions options;
    options.knownHostsPath = knownHostsPath();
    return options;
  }

  SshClientService& pool() {
    if (!pool_) pool_ = std::make_unique<SshClientService>(options());
    return *pool_;
  }

  static ServerConnection keyConnection(const std::string& id, TestKey key,
                                        std::optional<std::string> passphrase = std::nullopt,
                                        SshdFixture& server = sshd()) {
    return ServerConnection(id, server.host(), server.port(), server.keyUser(), std::nullopt,
                            SshAuthMethod::privateKey, std::nullopt, server.keyPath(key),
                            std::move(passphrase));
  }

  static ServerConnection passwordConnection(const std::string& id, std::optional<std::string> password,
                                             SshdFixture& server = sshd()) {
    return ServerConnection(id, server.host(), server.port(), SshdFixture::passwordUser(), std::nullopt,
                            SshAuthMethod::password, std::move(password));
  }

  // Connects id with the ed25519 key and fails the test on error.
  void connectWithKey(const std::string& id) { runTask(pool().connect(keyConnection(id, TestKey::ed25519))); }

  // For conditions that change on worker threads without waking the main
  // loop (a socket closed, a file released): checks every few milliseconds.
  static bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      runMainLoopUntil(condition, 10);
    }
    return true;
  }

  template <class T>
  static std::string errorOf(Task<T> task, int timeoutMs = 30000) {
    try {
      runTask(std::move(task), timeoutMs);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  // The failure of task, for tests that look at its kind as well as its text
  // (errorText).
  template <class T>
  static std::exception_ptr failureOf(Task<T> task, int timeoutMs = 30000) {
    try {
      runTask(std::move(task), timeoutMs);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  static std::string readLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static void writeLocal(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

  // Child processes of this test program running the ssh client (a
  // configuration's ProxyCommand).
  static int sshChildren() {
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
      const std::string stat = "/proc/" + std::string(entry->d_name) + "/stat";
      std::ifstream in(stat);
      std::string pid, name, state;
      long parent = 0;
      if (in >> pid >> name >> state >> parent && parent == getpid() && name == "(ssh)") ++count;
    }
    if (proc) closedir(proc);
    return count;
  }

  std::string scratch_;
  std::unique_ptr<SshClientService> pool_;
};

}  // namespace prellix::test
