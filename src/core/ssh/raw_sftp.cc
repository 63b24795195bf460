/*
 * Encodes SFTP requests and decodes replies by hand over a libssh channel. A request builder makes
 * a body, send frames it and returns its id, wait returns the matching reply in whatever order the
 * server answers, and status, handle, data or names turns that reply into a result or an error.
 * owed_ and early_ account for requests in flight. When a wait is cancelled or meets an unexpected
 * id, the channel is discarded, since its byte stream is out of step by then.
 */
#include "ssh/raw_sftp.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cstring>

#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

constexpr std::uint32_t kLargestReply = 1024 * 1024;
// What one read asks libssh for once the receive window is to be wide.
constexpr std::size_t kWideReceiveBytes = 3u << 20;
constexpr std::uint32_t kAttrSize = 0x1;
constexpr std::uint32_t kAttrUidGid = 0x2;
constexpr std::uint32_t kAttrPermissions = 0x4;
constexpr std::uint32_t kAttrTimes = 0x8;
constexpr std::uint32_t kAttrExtended = 0x80000000u;
// How long a wait for a reply listens before it looks at the cancellation
// and the keepalives again.
constexpr int kWaitSliceMs = 100;

}  // namespace

namespace sftp_wire {

void putU32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}
void putU64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}
void putString(Bytes& out, const void* data, std::size_t length) {
  // The length goes first, highest byte leading, so "ab" becomes 00 00 00 02 61 62.
  putU32(out, std::uint32_t(length));
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + length);
}
void putHandle(Bytes& out, sftp_file file) {
  putString(out, ssh_string_data(file->handle), ssh_string_len(file->handle));
}
std::uint32_t getU32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}
void malformed() {
  throw SshError(SshErrorKind::protocol, "The server sent a malformed reply");
}

std::uint32_t ReplyReader::u32() {
  need(4);
  const std::uint32_t value = getU32(&body_[at_]);
  at_ += 4;
  return value;
}
std::uint64_t ReplyReader::u64() {
  // Two statements, because the operands of | have no fixed order of evaluation and the high half
  // comes first on the wire.
  const std::uint64_t high = u32();
  return high << 32 | u32();
}
Bytes ReplyReader::string() {
  const std::string_view value = text();
  return Bytes(value.begin(), value.end());
}
std::string_view ReplyReader::text() {
  const std::uint32_t length = u32();
  need(length);
  // Points into the reply's body, so the view must not outlive it.
  const std::string_view value(reinterpret_cast<const char*>(body_.data()) + at_, length);
  at_ += length;
  return value;
}
SftpFileAttributes ReplyReader::attributes() {
  SftpFileAttributes attributes;
  // The flags tell which fields follow, in this fixed order; each one present must be read, wanted
  // or not, for the position to reach the next entry of a listing.
  const std::uint32_t flags = u32();
  if (flags & kAttrSize) attributes.size = u64();
  if (flags & kAttrUidGid) {
    attributes.uid = u32();
    attributes.gid = u32();
  }
  if (flags & kAttrPermissions) attributes.permissions = u32();
  if (flags & kAttrTimes) {
    attributes.accessTime = std::int64_t(u32());
    attributes.modifiedTime = std::int64_t(u32());
  }
  if (flags & kAttrExtended) {
    const std::uint32_t count = u32();
    // Name and value of each extension are read past. A false count ends soon, as each text needs
    // at least 4 bytes and need throws when the body runs out.
    for (std::uint32_t i = 0; i < count; ++i) {
      text();
      text();
    }
  }
  return attributes;
}
void ReplyReader::need(std::size_t length) const {
  // at_ never passes the end, so the subtraction cannot wrap.
  if (body_.size() - at_ < length) malformed();
}

}  // namespace sftp_wire

using namespace sftp_wire;

RawSftp::RawSftp(SessionWorker& worker) : RawSftp(worker, worker.sftp()) {}
RawSftp::RawSftp(SessionWorker& worker, sftp_session channel) : worker_(worker), sftp_(channel) {}

std::uint32_t RawSftp::send(std::uint8_t type, const Bytes& body) {
  // libssh's own counter is used, so ids stay distinct from those of requests libssh sends on this
  // channel.
  const std::uint32_t id = ++sftp_->id_counter;
  Bytes packet;
  packet.reserve(body.size() + 9);
  // The length leaves out its own 4 bytes but counts type (1) and id (4): a body of 20 bytes is
  // announced as 25 and makes a packet of 29.
  putU32(packet, std::uint32_t(body.size() + 5));
  packet.push_back(type);
  putU32(packet, id);
  packet.insert(packet.end(), body.begin(), body.end());
  for (std::size_t at = 0; at < packet.size();) {
    const int written =
        ssh_channel_write(sftp_->channel, packet.data() + at, std::uint32_t(packet.size() - at));
    if (written <= 0) worker_.fail();
    at += std::size_t(written);
  }
  owed_.insert(id);
  return id;
}

RawSftp::Reply RawSftp::wait(std::uint32_t id) {
  for (;;) {
    // The reply may have come in while another was awaited. With 7 and 8 sent, a wait for 7 that
    // meets the reply to 8 first stores it, and the wait for 8 returns it without touching the
    // channel.
    if (const auto early = early_.find(id); early != early_.end()) {
      Reply reply = std::move(early->second);
      early_.erase(early);
      owed_.erase(id);
      return reply;
    }
    // Length, type and id first, then the body straight into its own buffer:
    // replies of a deep read carry most of the bytes a transfer moves.
    std::uint8_t header[9];
    readExactly(header, sizeof header);
    const std::uint32_t length = getU32(header);
    // Below 5 there is no room for type and id, and length - 5 would wrap round.
    if (length < 5 || length > kLargestReply) malformed();
    const std::uint32_t replyId = getU32(&header[5]);
    // Checked before the body is read: a server that answers what nobody
    // asked costs nothing more than this header.
    if (!owed_.contains(replyId) || early_.contains(replyId)) {
      abandon(SshError(SshErrorKind::protocol, "The server answered a request that was never sent"));
    }
    Reply reply{header[4], Bytes(length - 5)};
    readExactly(reply.body.data(), reply.body.size());
    if (replyId == id) {
      owed_.erase(id);
      return reply;
    }
    early_[replyId] = std::move(reply);
  }
}

void RawSftp::abandon(const SshError& error) {
  worker_.discardChannel(sftp_);
  throw error;
}

std::size_t RawSftp::readSome(std::uint8_t* into, std::size_t length) {
  for (;;) {
    // A read, unlike a poll, opens the channel's receive window for what it
    // asks before it waits: a wait that only polled could wait for bytes the
    // server may not send.
    const int read = ssh_channel_read_timeout(sftp_->channel, into, std::uint32_t(length), 0, kWaitSliceMs);
    if (read > 0) return std::size_t(read);
    // Zero is either a timeout or the end of the channel; the latter would otherwise be polled for
    // ever.
    if (read < 0 || ssh_channel_is_eof(sftp_->channel)) worker_.fail();
    if (cancellation_.cancelled()) {
      worker_.discardChannel(sftp_);
      throw OperationCancelled();
    }
    try {
      worker_.keepAlive();
    } catch (const SshError& error) {
      abandon(error);
    }
  }
}

void RawSftp::readExactly(std::uint8_t* into, std::size_t length) {
  while (length > 0) {
    if (inboxStart_ < inboxEnd_) {
      const std::size_t take = std::min(length, inboxEnd_ - inboxStart_);
      std::memcpy(into, inbox_.get() + inboxStart_, take);
      inboxStart_ += take;
      into += take;
      length -= take;
    } else if (!wide_) {
      // Asks for no more than is missing, so nothing of the next reply is taken; the wide branch
      // may take several replies at once and keeps the rest in inbox_.
      const std::size_t read = readSome(into, length);
      into += read;
      length -= read;
    } else {
      // Uninitialised: only what arrives is ever touched.
      if (!inbox_) inbox_.reset(new std::uint8_t[kWideReceiveBytes]);
      inboxStart_ = 0;
      inboxEnd_ = readSome(inbox_.get(), kWideReceiveBytes);
    }
  }
}

void RawSftp::drain(const std::vector<std::uint32_t>& ids) {
  // Replies are dropped unread, refusals included. Each id must still be owed: a reply taken
  // before does not come again.
  for (const auto id : ids) wait(id);
}

Bytes RawSftp::openRequest(const std::string& path, std::uint32_t flags,
                           std::optional<std::uint32_t> permissions) {
  Bytes body;
  putString(body, path.data(), path.size());
  putU32(body, flags);
  putU32(body, permissions ? kAttrPermissions : 0);
  if (permissions) putU32(body, *permissions);
  return body;
}
Bytes RawSftp::handleRequest(const Bytes& handle) {
  Bytes body;
  putString(body, handle.data(), handle.size());
  return body;
}
Bytes RawSftp::handleRequest(sftp_file file) {
  Bytes body;
  putHandle(body, file);
  return body;
}
Bytes RawSftp::readRequest(const Bytes& handle, std::uint64_t offset, std::uint32_t length) {
  Bytes body = handleRequest(handle);
  putU64(body, offset);
  putU32(body, length);
  return body;
}
Bytes RawSftp::writeRequest(const Bytes& handle, std::uint64_t offset, const std::uint8_t* data,
                            std::size_t length) {
  Bytes body = handleRequest(handle);
  putU64(body, offset);
  putString(body, data, length);
  return body;
}

std::uint32_t RawSftp::status(const Reply& reply, const std::string& path) {
  if (reply.type != kStatus) malformed();
  ReplyReader fields(reply.body);
  const std::uint32_t code = fields.u32();
  // Returned before the message is read, so these two need none.
  if (code == SSH_FX_OK || code == kFxEof) return code;
  const Bytes message = fields.string();
  throw SshError::serverStatus(code, path, "SFTP server: " + std::string(message.begin(), message.end()));
}
Bytes RawSftp::handle(const Reply& reply, const std::string& path) {
  // A refusal throws here; OK or end of file falls through to malformed, as neither carries a
  // handle.
  if (reply.type == kStatus) status(reply, path);
  if (reply.type != kHandle) malformed();
  return ReplyReader(reply.body).string();
}
Bytes RawSftp::data(Reply&& reply) {
  if (reply.type == kStatus) {
    status(reply);
    return {};
  }
  if (reply.type != kData) malformed();
  // The inner length must fill the body exactly: 12 bytes of body have to announce 8 of data.
  if (reply.body.size() < 4 || getU32(reply.body.data()) != reply.body.size() - 4) malformed();
  Bytes bytes = std::move(reply.body);
  bytes.erase(bytes.begin(), bytes.begin() + 4);
  return bytes;
}
bool RawSftp::names(const Reply& reply, const DirectoryEntrySink& sink, const std::string& path) {
  if (reply.type == kStatus) {
    if (status(reply, path) == kFxEof) return false;
    malformed();
  }
  if (reply.type != kName) malformed();
  ReplyReader fields(reply.body);
  const std::uint32_t count = fields.u32();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view name = fields.text();
    fields.text();  // the long name, as ls would print it
    const SftpFileAttributes attributes = fields.attributes();
    // Skipped after its attributes are read, so the position is already at the next entry.
    if (name == "." || name == "..") continue;
    sink(name, attributes);
  }
  return true;
}

}  // namespace prellix
