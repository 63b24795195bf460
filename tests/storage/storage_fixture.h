/*
 * Shared ground for the storage tests: small helpers that make ids and look at files without going
 * through the service, and a fixture that points XDG_DATA_HOME at a new temporary folder. SetUp
 * changes the environment before the test body runs, so a StorageService must be created inside
 * the body to find that folder. TearDown restores the variable and deletes the tree.
 */
#pragma once

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "models/server_connection.h"
#include "services/storage_service.h"
#include "support/main_loop.h"

namespace prellix::test {

using Json = nlohmann::ordered_json;

inline std::string newId() {
  gchar* id = g_uuid_string_random();
  std::string result = id;
  g_free(id);
  return result;
}

// nullopt means that the file can't be opened; an empty file gives an empty string.
inline std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file on
  // return.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing folder gives an empty list. Names are sorted because readdir promises no order.
inline std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // The store's lock file is not data.
      if (name != "." && name != ".." && name != StorageService::kLockFile) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline unsigned modeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  // The mask drops the file type bits and keeps the permissions.
  return info.st_mode & 07777;
}

// A fresh XDG data home per test, removed afterwards; the environment is put
// back so that tests do not see each other's folders.
class DataHomeTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
    char name[] = "/tmp/prellix-storage-XXXXXX";
    root_ = mkdtemp(name);
    // Copied, because g_setenv may invalidate the pointer g_getenv returned.
    saved_ = g_getenv("XDG_DATA_HOME") ? std::optional<std::string>(g_getenv("XDG_DATA_HOME")) : std::nullopt;
    // Not created here, so that the service has to make it.
    dataHome_ = root_ + "/data";
    g_setenv("XDG_DATA_HOME", dataHome_.c_str(), TRUE);
  }
  void TearDown() override {
    if (saved_) {
      g_setenv("XDG_DATA_HOME", saved_->c_str(), TRUE);
    } else {
      g_unsetenv("XDG_DATA_HOME");
    }
    std::system(("rm -rf '" + root_ + "'").c_str());
  }

  std::string folder() const { return dataHome_ + "/" PRELLIX_APP_ID; }
  std::string file(const char* name) const { return folder() + "/" + name; }
  // Puts content into a data file as if an earlier run (or damage) left it.
  void plant(const char* name, const std::string& content) const {
    g_mkdir_with_parents(folder().c_str(), 0700);
    writeText(file(name), content);
  }

  static ServerConnection server(std::string id, std::string host, std::string user, int port = 22) {
    return ServerConnection(std::move(id), std::move(host), port, std::move(user));
  }

  // Keeps order and repeats, which the tests compare.
  static std::vector<std::string> ids(const std::vector<ServerConnection>& list) {
    std::vector<std::string> result;
    for (const auto& c : list) result.push_back(c.id);
    return result;
  }

  std::string root_;
  std::string dataHome_;
  std::optional<std::string> saved_;
};

}  // namespace prellix::test
