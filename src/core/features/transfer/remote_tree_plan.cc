#include "features/transfer/remote_tree_plan.h"

#include <set>
#include <stdexcept>

#include "async/errors.h"
#include "async/executor.h"
#include "features/transfer/transfer_paths.h"
#include "models/path_rules.h"
#include "ssh/ssh_error.h"

namespace prellix::transfer_engine {

namespace {

// A refusal by the server (a missing or unreadable path), as opposed to a
// connection that failed.
bool refusedByServer(const SshError& error) {
  return error.kind() == SshErrorKind::serverStatus;
}

// What a link leads to, or nothing when it leads nowhere the server can
// follow.
Task<std::optional<SftpFileAttributes>> resolveLink(std::shared_ptr<RemoteSide> side, std::string path) {
  std::optional<SftpFileAttributes> target;
  try {
    target = co_await side->stat(path);
  } catch (const SshError& error) {
    if (!refusedByServer(error)) throw;
  }
  co_return target;
}

Task<std::optional<std::string>> canonicalFolder(std::shared_ptr<RemoteSide> side, std::string path) {
  std::optional<std::string> canonical;
  try {
    canonical = co_await side->realPath(path);
  } catch (const SshError& error) {
    if (!refusedByServer(error)) throw;
  }
  co_return canonical;
}

// A server can invent folders below folders for ever, under a new canonical
// name each time. OpenSSH's sftp refuses trees deeper than 64 levels, and no
// local path is longer than PATH_MAX.
constexpr std::size_t kDeepestFolder = 64;
constexpr std::size_t kLongestPath = 4096;

void refuseTooDeep(const std::string& root, std::size_t depth, const std::string& path) {
  if (depth > kDeepestFolder) {
    throw GeneralError("Refused the folder " + PathRules::displayName(root) +
                       ": its folders go deeper than " + std::to_string(kDeepestFolder) + " levels");
  }
  if (path.size() > kLongestPath) {
    throw GeneralError("Refused the folder " + PathRules::displayName(root) +
                       ": its paths grow longer than " + std::to_string(kLongestPath) + " bytes");
  }
}

struct Walk {
  std::shared_ptr<RemoteSide> side;
  std::shared_ptr<Transfer> transfer;
  std::string root;
  // The canonical paths of the folders the walk is inside.
  std::set<std::string> inside;
  std::shared_ptr<RemotePlan> plan;
};

// One folder of the remote tree. Links are followed: a link to a folder is
// walked as a folder unless it leads back to a folder the walk is already
// inside (compared by the server's canonical paths, so a cycle cannot make
// the walk endless), a link to a file is a file, a link that leads nowhere is
// left out. Names that are not one plain component are left out and noted.
Task<void> planRemoteFolder(std::shared_ptr<Walk> walk, std::string folder, std::string relative,
                            std::string canonical, std::size_t depth) {
  const auto& side = walk->side;
  const auto& transfer = walk->transfer;
  const auto& plan = walk->plan;
  transfer->check();
  auto entries = co_await side->list(folder);
  std::size_t handled = 0;
  for (auto& entry : entries) {
    if (++handled % kStepsBetweenTurns == 0) {
      co_await delay(1);
      transfer->check();
    }
    if (entry.name == "." || entry.name == "..") continue;
    if (!PathRules::isPlainName(entry.name)) {
      plan->unsafeNames.push_back(entry.name);
      continue;
    }
    const std::string path = TransferPaths::joinRemote(folder, entry.name);
    const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
    std::string childCanonical = TransferPaths::joinRemote(canonical, entry.name);
    if (entry.isLink) {
      transfer->check();
      const auto target = co_await resolveLink(side, path);
      if (!target) continue;
      entry.isDirectory = target->isDirectory();
      entry.size = std::int64_t(target->size.value_or(0));
      entry.permissions = target->permissions;
      if (entry.isDirectory) {
        const auto resolved = co_await canonicalFolder(side, path);
        if (!resolved) continue;
        childCanonical = *resolved;
      }
    }
    if (entry.isDirectory) {
      if (walk->inside.count(childCanonical)) continue;
      refuseTooDeep(walk->root, depth + 1, path);
      plan->directories.push_back({child, 0, entry.permissions});
      walk->inside.insert(childCanonical);
      co_await planRemoteFolder(walk, path, child, childCanonical, depth + 1);
      walk->inside.erase(childCanonical);
    } else {
      plan->files.push_back({child, entry.size, entry.permissions});
      plan->total += entry.size;
    }
  }
}

}  // namespace

Task<void> planRemote(std::shared_ptr<RemoteSide> side, std::shared_ptr<Transfer> transfer, std::string root,
                      std::shared_ptr<RemotePlan> plan) {
  transfer->check();
  const SftpFileAttributes attributes = co_await side->stat(root);
  plan->rootPermissions = attributes.permissions;
  const std::string canonical = co_await side->realPath(root);
  auto walk = std::make_shared<Walk>(Walk{side, transfer, root, {canonical}, plan});
  co_await planRemoteFolder(walk, root, "", canonical, 0);
}

void failOnUnsafeNames(const RemotePlan& plan) {
  if (plan.unsafeNames.empty()) return;
  std::string names;
  for (const auto& name : plan.unsafeNames) {
    if (!names.empty()) names += ", ";
    names += PathRules::displayName(name);
  }
  // The text the user sees as it is, without the prefix of our own errors.
  throw std::runtime_error("Skipped " + std::to_string(plan.unsafeNames.size()) +
                           " entries with unsafe names: " + names);
}

}  // namespace prellix::transfer_engine
