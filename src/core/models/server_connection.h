#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "async/task.h"

namespace prellix {

// How a saved server is authenticated. The index is what files store.
// agent: the keys of the running SSH agent (SSH_AUTH_SOCK).
enum class SshAuthMethod { password = 0, privateKey = 1, agent = 2 };

// One saved SSH server: a value record. Copies are independent; equality
// compares the identifying fields only (see operator==).
struct ServerConnection {
  std::string id;
  std::string host;
  int port = 22;
  std::string username;
  std::string displayName;
  SshAuthMethod authMethod = SshAuthMethod::password;
  std::optional<std::string> password;
  std::optional<std::string> privateKeyPath;
  std::optional<std::string> passphrase;
  // Optional, written only when set, so records without them stay as they were:
  // the Host alias of ~/.ssh/config the server was chosen by, and the jump
  // hosts in OpenSSH's -J form ("user@host:port", comma-separated, first hop first).
  std::optional<std::string> sshConfigHost;
  std::optional<std::string> jumpHosts;

  ServerConnection() = default;
  // A missing displayName becomes username + "@" + host.
  ServerConnection(std::string id, std::string host, int port, std::string username,
                   std::optional<std::string> displayName = std::nullopt,
                   SshAuthMethod authMethod = SshAuthMethod::password,
                   std::optional<std::string> password = std::nullopt,
                   std::optional<std::string> privateKeyPath = std::nullopt,
                   std::optional<std::string> passphrase = std::nullopt);

  static std::string defaultDisplayName(const std::string& username, const std::string& host);

  // Two connections are the same server when id, host, port, username and
  // authMethod agree; the label and the secrets do not take part.
  bool operator==(const ServerConnection& other) const;

  // Whether both name the same account on the same machine: host, port and
  // user name agree. Two servers on one host under different ports are two
  // machines as far as anything stored or connected is concerned.
  bool isSameServerAs(const ServerConnection& other) const;

  // The nine keys in their fixed order, then "sshConfigHost" and "jumpHosts"
  // when set; secrets as they are held (callers that write files null them first).
  nlohmann::ordered_json toJson() const;
  // Strict reader: throws GeneralError naming the offending key.
  static ServerConnection fromJson(const nlohmann::ordered_json& json);

  // The key file's text, or nothing when the path is unset, the file is missing,
  // unreadable, not a regular file, implausibly large or not UTF-8. Never fails.
  Task<std::optional<std::string>> readPrivateKey() const;
};

}  // namespace prellix
