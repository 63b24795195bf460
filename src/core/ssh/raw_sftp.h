#pragma once

#include <libssh/sftp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "async/cancellation.h"
#include "ssh/bytes.h"
#include "ssh/sftp_file_attributes.h"

namespace prellix {

class SessionWorker;
class SshError;

// SFTP wire encoding, for requests libssh 0.10 cannot keep in flight.
namespace sftp_wire {

constexpr std::uint8_t kOpen = 3;
constexpr std::uint8_t kClose = 4;
constexpr std::uint8_t kRead = 5;
constexpr std::uint8_t kWrite = 6;
constexpr std::uint8_t kOpendir = 11;
constexpr std::uint8_t kReaddir = 12;
constexpr std::uint8_t kStatus = 101;
constexpr std::uint8_t kHandle = 102;
constexpr std::uint8_t kData = 103;
constexpr std::uint8_t kName = 104;
constexpr std::uint8_t kExtended = 200;
constexpr std::uint32_t kOpenRead = 0x01;
// Create, write and truncate, as every upload opens its files.
constexpr std::uint32_t kOpenWriteCreateTruncate = 0x1A;
constexpr std::uint32_t kOpenWrite = 0x02;
constexpr std::uint32_t kFxEof = 1;

void putU32(Bytes& out, std::uint32_t value);
void putU64(Bytes& out, std::uint64_t value);
void putString(Bytes& out, const void* data, std::size_t length);
void putHandle(Bytes& out, sftp_file file);
std::uint32_t getU32(const std::uint8_t* at);
[[noreturn]] void malformed();

// Reads the fields of one reply, refusing anything that runs past its end.
class ReplyReader {
 public:
  explicit ReplyReader(const Bytes& body) : body_(body) {}
  std::uint32_t u32();
  std::uint64_t u64();
  Bytes string();
  // The same field as a view into the reply, for fields read by the thousand.
  std::string_view text();
  SftpFileAttributes attributes();

 private:
  void need(std::size_t length) const;
  const Bytes& body_;
  std::size_t at_ = 0;
};

}  // namespace sftp_wire

// SFTP requests written and replies read directly on one SFTP channel, so
// that many requests go out together: libssh's client sends one request and
// waits for its reply. Used only while nothing of libssh's own is in flight
// on that channel. Worker thread only.
class RawSftp {
 public:
  struct Reply {
    std::uint8_t type = 0;
    Bytes body;  // after the request id
  };

  // On the worker's main SFTP channel, or on another channel of its session.
  explicit RawSftp(SessionWorker& worker);
  RawSftp(SessionWorker& worker, sftp_session channel);

  std::uint32_t send(std::uint8_t type, const Bytes& body);
  // The reply to a request sent here. Replies to other requests still owed
  // are kept until their turn; a reply to a request that is not owed (never
  // sent, or answered already) is a protocol failure: nothing the server
  // sends is kept without a request to account for it.
  Reply wait(std::uint32_t id);
  // Every reply still owed, so that nothing stays behind on the channel.
  void drain(const std::vector<std::uint32_t>& ids);
  // libssh 0.10 keeps a channel's receive window near 1.25 MB unless a read
  // asks for more, when it widens the window to that. At a distance that
  // window, not the requests in flight, caps what a channel carries per round
  // trip; nearby, a wide window only lets more pile up in libssh's buffers.
  // From this call on, reads ask for 3 MiB at a time (4 MiB left twice the
  // memory behind in libssh's buffers for little more speed).
  void widenReceiveWindow() { wide_ = true; }
  // From now on a wait for a reply ends with OperationCancelled as soon as
  // token is raised, whatever the server does. The channel then has replies
  // owed or half read: its owner must not reuse it (the worker's main channel
  // is replaced by itself).
  void watch(CancellationToken token) { cancellation_ = std::move(token); }

  // With permissions, a file the open creates gets them; without, the
  // server's defaults apply.
  static Bytes openRequest(const std::string& path, std::uint32_t flags,
                           std::optional<std::uint32_t> permissions = std::nullopt);
  static Bytes handleRequest(const Bytes& handle);
  static Bytes handleRequest(sftp_file file);
  static Bytes readRequest(const Bytes& handle, std::uint64_t offset, std::uint32_t length);
  static Bytes writeRequest(const Bytes& handle, std::uint64_t offset, const std::uint8_t* data,
                            std::size_t length);

  // The status a reply carries: OK (0), end of file (1), or the server's
  // refusal as a serverStatus error with its code, its message and path (the
  // path the request named, when it named one).
  static std::uint32_t status(const Reply& reply, const std::string& path = {});
  static Bytes handle(const Reply& reply, const std::string& path = {});
  // The data of a read reply; empty at the end of the file.
  static Bytes data(Reply&& reply);
  // Each entry of a READDIR reply handed to sink (without "." and "..");
  // false at the end of the folder. The name is a view into the reply.
  static bool names(const Reply& reply, const DirectoryEntrySink& sink, const std::string& path = {});

 private:
  void readExactly(std::uint8_t* into, std::size_t length);
  // What has arrived, at least one byte and at most length; while nothing
  // has, keeps the connection's keepalives going and watches the
  // cancellation.
  std::size_t readSome(std::uint8_t* into, std::size_t length);
  // After a failure that leaves the channel out of step with the server.
  [[noreturn]] void abandon(const SshError& error);

  SessionWorker& worker_;
  sftp_session sftp_;
  // Requests sent and not yet answered: every reply must match one of them.
  std::unordered_set<std::uint32_t> owed_;
  std::map<std::uint32_t, Reply> early_;
  // Bytes read from the channel ahead of the reply being taken; every reply
  // is taken before the object goes, so nothing here is ever lost.
  std::unique_ptr<std::uint8_t[]> inbox_;
  std::size_t inboxStart_ = 0;
  std::size_t inboxEnd_ = 0;
  bool wide_ = false;
  CancellationToken cancellation_;
};

}  // namespace prellix
