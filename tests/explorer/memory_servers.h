#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/errors.h"
#include "async/task.h"
#include "features/explorer/bloc/explorer_bloc_support.h"
#include "features/explorer/bloc/remote_files.h"
#include "features/explorer/bloc/server_sessions.h"
#include "ssh/listing_capped.h"
#include "ssh/ssh_error.h"

namespace prellix::test {

// Servers held in memory, for the explorer's logic without sshd: one tree of
// folders and files that every server shows, sessions that open unless the
// port is 1, and operations that answer only after a turn of the main loop, as
// a round trip would. Fails the way the SSH services do: an operation without
// a session with "Bad state: No SSH session for server " + id, the rest with
// a text of its own.
class MemoryServers : public ServerSessions, public RemoteFiles {
 public:
  // Port on which nothing listens.
  static constexpr int kRefusingPort = 1;

  // Adds a folder with its parents, or a file (and its parents).
  void addFolder(const std::string& path) {
    for (std::string folder = normal(path); folder != "/" && !folder.empty(); folder = parentOf(folder))
      entries_.try_emplace(folder, true);
  }
  void addFile(const std::string& path) {
    addFolder(parentOf(normal(path)));
    entries_.insert_or_assign(normal(path), false);
  }
  // A symbolic link at path to target (absolute); its folder is added.
  void addLink(const std::string& path, const std::string& target) {
    addFolder(parentOf(normal(path)));
    links_.insert_or_assign(normal(path), normal(target));
  }
  // What realPath(".") answers.
  std::string home = "/home/tester";
  // How many times realPath was asked.
  int realPaths = 0;

  // Removes path and everything below it.
  void remove(const std::string& path) { eraseTree(path); }
  bool exists(const std::string& path) const { return entries_.contains(normal(path)); }
  bool isFolder(const std::string& path) const {
    const auto found = entries_.find(normal(path));
    return found != entries_.end() && found->second;
  }
  bool hasSession(const std::string& serverId) const { return sessions_.contains(serverId); }

  // How many times connect was asked for each server id.
  std::map<std::string, int> connects;

  Task<void> connect(ServerConnection connection) override {
    ++connects[connection.id];
    co_await delay(1);
    if (connection.port == kRefusingPort) throw std::runtime_error("Failed to connect: Connection refused");
    sessions_.insert(connection.id);
  }
  void disconnect(const std::string& serverId) override { sessions_.erase(serverId); }
  Task<std::string> runCommand(std::string serverId, std::string) override {
    co_await roundTrip(serverId);
    throw std::runtime_error("No shell on a server held in memory");
  }

  Task<std::vector<SftpFileModel>> listDirectory(std::string serverId, std::string path,
                                                 CancellationToken cancellation) override {
    co_await roundTrip(serverId);
    path = normal(path);
    if (endless.contains(path)) {
      // A listing that ends only when cancelled (or, at the latest, after ten
      // seconds, so that a test cannot hang on it).
      ++endlessListings;
      for (int turn = 0; turn < 2000 && !cancellation.cancelled(); ++turn) co_await delay(5);
      if (!cancellation.cancelled()) throw std::runtime_error("the endless listing was never cancelled");
      ++cancelledListings;
      throw OperationCancelled();
    }
    if (path != "/" && !isFolder(path)) throw std::runtime_error("No such file: " + path);
    std::vector<SftpFileModel> files;
    for (const auto& [entry, folder] : entries_) {
      if (entry != path && parentOf(entry) == path)
        files.emplace_back(nameOf(entry), joined(path, nameOf(entry)), folder ? 0 : 1, std::nullopt, folder,
                           "rw-r--r--");
    }
    for (const auto& [link, target] : links_) {
      if (parentOf(link) != path) continue;
      files.emplace_back(nameOf(link), joined(path, nameOf(link)), std::int64_t(target.size()), std::nullopt,
                         false, "rwxrwxrwx");
      files.back().isLink = true;
    }
    std::stable_sort(files.begin(), files.end(), [](const SftpFileModel& a, const SftpFileModel& b) {
      if (a.isDirectory != b.isDirectory) return a.isDirectory;
      return lower(a.name) < lower(b.name);
    });
    if (capped.contains(path)) throw ListingCapped(std::move(files));
    co_return files;
  }
  Task<void> createDirectory(std::string serverId, std::string path) override {
    co_await roundTrip(serverId);
    path = normal(path);
    if (exists(path)) throw std::runtime_error("Failure: " + path + " exists");
    if (!isFolder(parentOf(path)) && parentOf(path) != "/") throw std::runtime_error("No such file: " + path);
    entries_.emplace(path, true);
  }
  Task<void> rename(std::string serverId, std::string oldPath, std::string newPath) override {
    co_await roundTrip(serverId);
    oldPath = normal(oldPath);
    newPath = normal(newPath);
    if (!exists(oldPath)) throw std::runtime_error("No such file: " + oldPath);
    if (exists(newPath)) throw std::runtime_error("Failure: " + newPath + " exists");
    std::map<std::string, bool> moved;
    for (const auto& [entry, folder] : entries_) {
      if (entry == oldPath || entry.starts_with(oldPath + "/"))
        moved.emplace(newPath + entry.substr(oldPath.size()), folder);
    }
    eraseTree(oldPath);
    entries_.merge(moved);
  }
  Task<void> removeFile(std::string serverId, std::string path) override {
    co_await roundTrip(serverId);
    path = normal(path);
    if (!exists(path) || isFolder(path)) throw std::runtime_error("No such file: " + path);
    entries_.erase(path);
  }
  Task<std::string> realPath(std::string serverId, std::string path) override {
    co_await roundTrip(serverId);
    ++realPaths;
    if (path == ".") co_return home;
    path = normal(path);
    if (const auto link = links_.find(path); link != links_.end()) path = link->second;
    if (path != "/" && !exists(path)) throw std::runtime_error("No such file: " + path);
    co_return path;
  }
  Task<bool> isFolder(std::string serverId, std::string path) override {
    co_await roundTrip(serverId);
    co_return normal(path) == "/" || isFolder(path);
  }
  Task<void> removeDirectory(std::string serverId, std::string path) override {
    co_await roundTrip(serverId);
    path = normal(path);
    if (!isFolder(path)) throw std::runtime_error("No such file: " + path);
    eraseTree(path);
  }

 private:
  Task<void> roundTrip(const std::string& serverId) {
    co_await delay(1);
    if (!hasSession(serverId)) throw StateError("No SSH session for server " + serverId);
  }
  void eraseTree(const std::string& path) {
    const std::string root = normal(path);
    std::erase_if(entries_, [&](const auto& entry) {
      return entry.first == root || entry.first.starts_with(root + "/");
    });
  }
  // "//" runs and a trailing "/" dropped, as a server reads a path.
  static std::string normal(const std::string& path) { return explorer_support::comparablePath(path); }
  static std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  static std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  static std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
  }
  static std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  std::map<std::string, bool> entries_;       // path -> is a folder
  std::map<std::string, std::string> links_;  // path -> target
  std::set<std::string> sessions_;

 public:
  // Folders whose listing never ends, how many such listings began, and how
  // many were cancelled.
  std::set<std::string> endless;
  int endlessListings = 0;
  // Folders listed as too large to list whole (their entries are kept).
  std::set<std::string> capped;
  int cancelledListings = 0;
};

}  // namespace prellix::test
