/*
 * Converts saved SSH servers to and from JSON, compares them and reads private key files in the
 * background. Parsing runs through small typed readers that name the offending key when they
 * throw. Key reading treats failure differently: readKeyFile and readKeyFileLater turn problems
 * into an empty result, which readPrivateKey passes on.
 */
#include "models/server_connection.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "async/errors.h"
#include "async/executor.h"

namespace prellix {

namespace {

using Json = nlohmann::ordered_json;

// Key files are a few kilobytes; anything far larger is not a key and must not
// be pulled into memory whole.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

// Because this never returns, the readers below can use their iterator right after a check without
// an else branch.
[[noreturn]] void invalid(const std::string& key, const std::string& what) {
  throw GeneralError("Invalid connection: \"" + key + "\" " + what);
}

std::string requiredString(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) invalid(key, "is missing");
  if (!it->is_string()) invalid(key, "must be a string");
  return it->get<std::string>();
}

long long requiredInteger(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) invalid(key, "is missing");
  // is_number_integer() is also true for unsigned values, so this test must come first; otherwise
  // a number above the long long maximum would be converted without the range check.
  if (it->is_number_unsigned()) {
    const auto value = it->get<unsigned long long>();
    if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      invalid(key, "is out of range");
    return static_cast<long long>(value);
  }
  // A number stored as floating point is refused here, even a whole one such as 22.0.
  if (!it->is_number_integer()) invalid(key, "must be an integer");
  return it->get<long long>();
}

std::optional<std::string> optionalString(const Json& json, const char* key) {
  auto it = json.find(key);
  // Null and a missing key mean the same, which matches the null that optionalToJson writes for an
  // unset value.
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) invalid(key, "must be a string or null");
  return it->get<std::string>();
}

Json optionalToJson(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::optional<std::string> readKeyFile(const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, O_NOCTTY keeps a terminal
  // from becoming the controlling one, and O_CLOEXEC keeps the descriptor from programs started
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asking the open descriptor rather than the path means the file checked is the file read, even
  // if the path is replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > kMaxKeyFileBytes) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, std::size_t(n));
    // The file can grow after fstat, so the limit is applied again to the bytes actually read. The
    // text can pass it by at most one buffer before reading stops.
    if (text.size() > kMaxKeyFileBytes) return std::nullopt;
  }
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::nullopt;
  return text;
}

Task<std::optional<std::string>> readKeyFileLater(std::optional<std::string> path) {
  if (!path || path->empty()) co_return std::nullopt;
  std::optional<std::string> text;
  try {
    // The job captures its own copy of the path and so does not depend on this coroutine's frame.
    auto read = runInBackground([file = *path] { return readKeyFile(file); });
    text = co_await std::move(read);
  } catch (...) {
    // An exception from starting or awaiting the read becomes the same empty result as an
    // unreadable file.
    text.reset();
  }
  co_return text;
}

}  // namespace

ServerConnection::ServerConnection(std::string id, std::string host, int port, std::string username,
                                   std::optional<std::string> displayName, SshAuthMethod authMethod,
                                   std::optional<std::string> password,
                                   std::optional<std::string> privateKeyPath,
                                   std::optional<std::string> passphrase)
    : id(std::move(id)),
      host(std::move(host)),
      port(port),
      username(std::move(username)),
      authMethod(authMethod),
      password(std::move(password)),
      privateKeyPath(std::move(privateKeyPath)),
      passphrase(std::move(passphrase)) {
  // The parameter hides the field of the same name, hence this->. The default label must be built
  // from the fields, because the username and host parameters have already been moved from.
  this->displayName = displayName ? std::move(*displayName) : defaultDisplayName(this->username, this->host);
}

std::string ServerConnection::defaultDisplayName(const std::string& username, const std::string& host) {
  return username + "@" + host;
}

bool ServerConnection::operator==(const ServerConnection& other) const {
  return id == other.id && host == other.host && port == other.port && username == other.username &&
         authMethod == other.authMethod;
}

bool ServerConnection::isSameServerAs(const ServerConnection& other) const {
  return host == other.host && port == other.port && username == other.username;
}

nlohmann::ordered_json ServerConnection::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["host"] = host;
  json["port"] = port;
  json["username"] = username;
  json["displayName"] = displayName;
  json["authMethod"] = static_cast<int>(authMethod);
  json["password"] = optionalToJson(password);
  json["privateKeyPath"] = optionalToJson(privateKeyPath);
  json["passphrase"] = optionalToJson(passphrase);
  if (sshConfigHost) json["sshConfigHost"] = *sshConfigHost;
  if (jumpHosts) json["jumpHosts"] = *jumpHosts;
  return json;
}

ServerConnection ServerConnection::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) throw GeneralError("Invalid connection: not a JSON object");
  auto id = requiredString(json, "id");
  auto host = requiredString(json, "host");
  const long long port = requiredInteger(json, "port");
  // The value is narrowed to int below, so it is checked while still wide: 3000000000 is refused
  // instead of turning into another number.
  if (port < std::numeric_limits<int>::min() || port > std::numeric_limits<int>::max())
    invalid("port", "is out of range");
  auto username = requiredString(json, "username");
  const long long method = requiredInteger(json, "authMethod");
  // Checked before the cast to SshAuthMethod. A new enumerator has to raise this bound, or records
  // that use it will not load.
  if (method < 0 || method > 2) invalid("authMethod", "must be 0, 1 or 2");
  // Arguments are evaluated in no fixed order, so when several optional fields are malformed,
  // either one may be named in the error. A missing or null displayName gives the default label.
  ServerConnection connection(std::move(id), std::move(host), int(port), std::move(username),
                              optionalString(json, "displayName"), static_cast<SshAuthMethod>(method),
                              optionalString(json, "password"), optionalString(json, "privateKeyPath"),
                              optionalString(json, "passphrase"));
  // The constructor has no parameters for these two, so they are set afterwards.
  connection.sshConfigHost = optionalString(json, "sshConfigHost");
  connection.jumpHosts = optionalString(json, "jumpHosts");
  return connection;
}

Task<std::optional<std::string>> ServerConnection::readPrivateKey() const {
  // The task is lazy and may outlive this record, so it works on a copy of the path.
  return readKeyFileLater(privateKeyPath);
}

}  // namespace prellix
