/*
 * Exchanges length-prefixed messages with an SSH agent over a Unix stream socket. The constructor
 * connects and sets the time limits. After that, each request writes one frame and blocks until
 * one reply frame is read, so calls on a connection must not overlap. Listing keys goes through
 * the same request path, then walks the reply with a cursor that the parsing helpers check and
 * advance. Socket failures travel up as false or nullopt and become an SshError in request.
 */
#include "ssh/ssh_agent_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ssh/ssh_error.h"

namespace prellix {

namespace {

constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
// An agent reply larger than this is not one.
constexpr std::uint32_t kLargestMessage = 256 * 1024;

// A stream may deliver a message in pieces, so this loops until size bytes are in. End of file, an
// error or an expired time limit gives false, possibly with data partly filled.
bool readExactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

bool writeExactly(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// Big-endian: bytes 0, 0, 1, 2 give 258. The cursor moves past the four bytes only when all of
// them are there.
std::uint32_t readUint32(const std::string& data, std::size_t& at) {
  if (at + 4 > data.size())
    throw SshError::general(SshErrorKind::authentication, "The SSH agent sent a malformed list of keys");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data() + at);
  at += 4;
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
         bytes[3];
}

std::string readString(const std::string& data, std::size_t& at) {
  const std::uint32_t length = readUint32(data, at);
  // Compared with what is left, since readUint32 keeps at within data; adding a huge length to at
  // could wrap where size_t is 32 bits.
  if (length > data.size() - at)
    throw SshError::general(SshErrorKind::authentication, "The SSH agent sent a malformed list of keys");
  std::string text = data.substr(at, length);
  at += length;
  return text;
}

}  // namespace

SshAgentConnection::SshAgentConnection(const std::string& socketPath) {
  std::string path = socketPath;
  if (path.empty()) {
    const char* fromEnvironment = std::getenv("SSH_AUTH_SOCK");
    if (!fromEnvironment || !*fromEnvironment) {
      throw SshError::general(SshErrorKind::authentication,
                              "No SSH agent is running: SSH_AUTH_SOCK is not set");
    }
    path = fromEnvironment;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, because the terminating zero copied below
  // needs a byte.
  if (path.size() >= sizeof address.sun_path)
    throw SshError::general(SshErrorKind::authentication, "The SSH agent's socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw SshError::general(SshErrorKind::authentication,
                            "Could not reach the SSH agent at " + path + ": " + reason);
  }
  // An agent that stops answering must not hold a login for ever.
  timeval limit{10, 0};
  // A wait that runs out makes read or send return -1 with EAGAIN, which the helpers above treat
  // as failure.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

SshAgentConnection::~SshAgentConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> SshAgentConnection::readMessage(int fd) {
  char header[4];
  if (!readExactly(fd, header, sizeof header)) return std::nullopt;
  std::size_t at = 0;
  const std::uint32_t length = readUint32(std::string(header, 4), at);
  // Checked before the allocation, so a bad length can't claim up to 4 GiB.
  if (length == 0 || length > kLargestMessage) return std::nullopt;
  std::string message(length, '\0');
  if (!readExactly(fd, message.data(), length)) return std::nullopt;
  return message;
}

bool SshAgentConnection::writeMessage(int fd, const std::string& message) {
  const auto length = std::uint32_t(message.size());
  const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
  return writeExactly(fd, header, 4) && writeExactly(fd, message.data(), message.size());
}

std::string SshAgentConnection::request(const std::string& message) {
  if (!writeMessage(fd_, message))
    throw SshError::general(SshErrorKind::authentication, "The SSH agent closed the connection");
  auto reply = readMessage(fd_);
  if (!reply) throw SshError::general(SshErrorKind::authentication, "The SSH agent did not answer");
  return *reply;
}

std::vector<AgentIdentity> SshAgentConnection::identities() {
  const std::string reply = request(std::string(1, char(kRequestIdentities)));
  if (reply.empty() || static_cast<unsigned char>(reply[0]) != kIdentitiesAnswer) {
    throw SshError::general(SshErrorKind::authentication, "The SSH agent refused to list its keys");
  }
  std::size_t at = 1;
  const std::uint32_t count = readUint32(reply, at);
  std::vector<AgentIdentity> keys;
  // The count is only an upper bound: if it says 3 and the reply ends after two whole entries, two
  // are returned. An entry cut off midway throws.
  for (std::uint32_t i = 0; i < count && at < reply.size(); ++i) {
    AgentIdentity key;
    key.blob = readString(reply, at);
    key.comment = readString(reply, at);
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace prellix
