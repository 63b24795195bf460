/*
 * Spreads the reads or writes of one remote file over several SFTP channels, each with its own
 * open handle. Requests go to the stripes in turn and are recorded in inFlight_, whose front
 * decides which channel is waited on next, so replies come back in the order sent. broken_
 * separates a refusal, after which the channels are still in step, from a failure that leaves
 * their state unknown; it stops further waiting and keeps channels from being reused. close()
 * drains, closes the handles and empties stripes_, so nothing may be sent after it.
 */
#include "ssh/sftp_striped_file.h"

#include <algorithm>
#include <chrono>

#include "async/errors.h"
#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix {

using namespace sftp_wire;

namespace {

constexpr std::uint8_t kFstat = 8;
constexpr std::uint8_t kAttrs = 105;
// Files from this size on are spread over several channels.
constexpr std::uint64_t kStripedFromBytes = 8u << 20;
constexpr std::size_t kMostStripes = 4;
// A server whose first answer to the opens takes longer than this is far
// enough for the channels' receive windows to cap the reads (see RawSftp).
// Nearby, a loaded machine can hold a reply back this long now and then;
// that costs one file wider windows, never the connection.
constexpr auto kDistantRoundTrip = std::chrono::milliseconds(10);

// A refusal is a complete answer from the server, so the channel stays usable; other errors are
// treated as breaking it.
bool isRefusal(const SshError& error) {
  return error.kind() == SshErrorKind::serverStatus;
}

}  // namespace

// At 8 MiB exactly the result is 4, one byte less gives 1. It is a wish: addStripes() may settle
// for fewer.
std::size_t SftpStripedFile::stripesFor(std::uint64_t bytes) {
  return bytes >= kStripedFromBytes ? kMostStripes : 1;
}

SftpStripedFile::SftpStripedFile(SessionWorker& worker, sftp_session primary, const std::string& path,
                                 std::size_t stripes, bool wantSize)
    : worker_(worker) {
  addStripes(primary, stripes);
  try {
    openAll(path, 0, kOpenRead, std::nullopt);
    if (wantSize) {
      RawSftp& raw = *stripes_[0].raw;
      const RawSftp::Reply reply = raw.wait(raw.send(kFstat, RawSftp::handleRequest(*stripes_[0].handle)));
      // A status in place of attributes is normally a refusal, thrown here; one that reports
      // success falls through to malformed().
      if (reply.type == kStatus) RawSftp::status(reply);
      if (reply.type != kAttrs) malformed();
      ReplyReader fields(reply.body);
      size_ = fields.attributes().size;
      if (!size_) throw GeneralError("The server reported no size for " + path);
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so handles and channels are given
    // back here. An error from close() is swallowed to let the first one through.
    try {
      close();
    } catch (...) {
    }
    throw;
  }
}

SftpStripedFile::SftpStripedFile(SessionWorker& worker, sftp_session primary, const std::string& path,
                                 std::size_t stripes, std::uint32_t openFlags,
                                 std::uint32_t createPermissions)
    : worker_(worker) {
  addStripes(primary, stripes);
  try {
    // The first open creates or empties the file; only then may the others
    // open it, each on a server process of its own.
    const bool creates = openFlags != kOpenWrite;
    if (creates) {
      Stripe& first = stripes_[0];
      const auto sent = std::chrono::steady_clock::now();
      first.handle = RawSftp::handle(
          first.raw->wait(first.raw->send(kOpen, RawSftp::openRequest(path, openFlags, createPermissions))));
      answeredAfter(sent);
    }
    // These opens carry no create or truncate flag, so none can empty the file again. Stripe 0 is
    // skipped if it already has its handle.
    openAll(path, creates ? 1 : 0, kOpenWrite, std::nullopt);
  } catch (...) {
    try {
      close();
    } catch (...) {
    }
    throw;
  }
}

SftpStripedFile::~SftpStripedFile() {
  try {
    close();
  } catch (...) {
  }
}

void SftpStripedFile::addStripes(sftp_session primary, std::size_t stripes) {
  // Stripe 0 borrows the caller's channel: owned stays null, so close() never hands that channel
  // to the worker.
  stripes_.push_back({nullptr, primary, std::make_unique<RawSftp>(worker_, primary), std::nullopt});
  for (std::size_t i = 1; i < stripes; ++i) {
    // A server that allows fewer channels gets fewer stripes, and so does a
    // lane that shares its connection.
    try {
      Stripe stripe;
      stripe.owned = worker_.takeStripeChannel();
      if (!stripe.owned) break;
      stripe.channel = stripe.owned.get();
      stripe.raw = std::make_unique<RawSftp>(worker_, stripe.channel);
      stripes_.push_back(std::move(stripe));
    } catch (const SshError&) {
      break;
    }
  }
}

void SftpStripedFile::openAll(const std::string& path, std::size_t from, std::uint32_t flags,
                              std::optional<std::uint32_t> permissions) {
  std::vector<std::uint32_t> ids;
  const auto sent = std::chrono::steady_clock::now();
  // All opens are sent before the first wait, so four stripes cost about one round trip instead of
  // four.
  for (std::size_t i = from; i < stripes_.size(); ++i) {
    ids.push_back(stripes_[i].raw->send(kOpen, RawSftp::openRequest(path, flags, permissions)));
  }
  // A refusal is held back until each open has been answered; otherwise replies would be left on
  // the channels, and handles opened meanwhile would be unknown to close().
  std::exception_ptr refusal;
  for (std::size_t i = from; i < stripes_.size(); ++i) {
    try {
      stripes_[i].handle = RawSftp::handle(stripes_[i].raw->wait(ids[i - from]), path);
      // Only the first reply is timed, as later ones may have lain waiting while it was read.
      // Widening covers all stripes, including those whose open is still unanswered.
      if (i == from) {
        answeredAfter(sent);
        if (shortestRoundTrip_ > kDistantRoundTrip) {
          for (auto& stripe : stripes_) stripe.raw->widenReceiveWindow();
        }
      }
    } catch (const SshError& error) {
      if (!isRefusal(error)) {
        broken_ = true;
        throw;
      }
      if (!refusal) refusal = std::current_exception();
    }
  }
  if (refusal) std::rethrow_exception(refusal);
}

void SftpStripedFile::answeredAfter(std::chrono::steady_clock::time_point sent) {
  // The minimum is kept because a reply queued behind others makes the link look slower than it
  // is.
  shortestRoundTrip_ = std::min(shortestRoundTrip_, std::chrono::steady_clock::now() - sent);
}

std::size_t SftpStripedFile::nextStripe() {
  const std::size_t stripe = turn_;
  turn_ = (turn_ + 1) % stripes_.size();
  return stripe;
}

void SftpStripedFile::send(std::uint8_t type, const Bytes& body, std::size_t stripe, std::uint64_t offset,
                           std::uint32_t length) {
  std::uint32_t id = 0;
  try {
    id = stripes_[stripe].raw->send(type, body);
  } catch (...) {
    // Part of the request may have gone out, so the channel can no longer be relied on. Nothing is
    // recorded, which keeps inFlight_ to requests that were really sent.
    broken_ = true;
    throw;
  }
  inFlight_.push_back({stripe, id, offset, length, std::chrono::steady_clock::now()});
  inFlightBytes_ += length;
}

std::pair<SftpStripedFile::Request, RawSftp::Reply> SftpStripedFile::takeOldest() {
  // The request leaves the books before the wait, so a failure here cannot make drain() wait for
  // the same reply again.
  const Request request = inFlight_.front();
  inFlight_.pop_front();
  inFlightBytes_ -= request.length;
  try {
    auto reply = stripes_[request.stripe].raw->wait(request.id);
    answeredAfter(request.sent);
    return {request, std::move(reply)};
  } catch (...) {
    // Only a failed wait gets here. A refusal arrives as an ordinary reply and is thrown later by
    // takeRead() or takeWrite(), with broken_ untouched.
    broken_ = true;
    throw;
  }
}

void SftpStripedFile::watch(const CancellationToken& token) {
  for (auto& stripe : stripes_) stripe.raw->watch(token);
}

void SftpStripedFile::sendRead(std::uint64_t offset, std::uint32_t length) {
  const std::size_t stripe = nextStripe();
  send(kRead, RawSftp::readRequest(*stripes_[stripe].handle, offset, length), stripe, offset, length);
}

SftpStripedFile::Read SftpStripedFile::takeRead() {
  auto [request, reply] = takeOldest();
  return {request.offset, request.length, RawSftp::data(std::move(reply))};
}

void SftpStripedFile::sendWrite(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
  const std::size_t stripe = nextStripe();
  send(kWrite, RawSftp::writeRequest(*stripes_[stripe].handle, offset, data, length), stripe, offset,
       std::uint32_t(length));
}

std::size_t SftpStripedFile::takeWrite() {
  const auto [request, reply] = takeOldest();
  RawSftp::status(reply);
  // A write's status carries no byte count, so success stands for the full length sent.
  return request.length;
}

void SftpStripedFile::drain() noexcept {
  // Replies are not looked into, which is how refusals get ignored. After one failed wait the
  // remaining requests are simply forgotten.
  while (!inFlight_.empty() && !broken_) {
    const Request request = inFlight_.front();
    inFlight_.pop_front();
    try {
      stripes_[request.stripe].raw->wait(request.id);
    } catch (...) {
      broken_ = true;
    }
  }
  inFlight_.clear();
  inFlightBytes_ = 0;
}

void SftpStripedFile::close() {
  if (closed_) return;
  // Set before the work, so that the destructor does not try again after a close that threw.
  closed_ = true;
  drain();
  std::exception_ptr failure;
  if (!broken_) {
    std::vector<std::pair<std::size_t, std::uint32_t>> ids;
    try {
      for (std::size_t i = 0; i < stripes_.size(); ++i) {
        // A stripe whose open was refused has no handle to close.
        if (stripes_[i].handle)
          ids.emplace_back(i, stripes_[i].raw->send(kClose, RawSftp::handleRequest(*stripes_[i].handle)));
      }
      for (const auto& [stripe, id] : ids) {
        try {
          RawSftp::status(stripes_[stripe].raw->wait(id));
        } catch (const SshError& error) {
          if (!isRefusal(error)) throw;
          // The first refusal is kept and the loop goes on, so that the other close replies do not
          // stay on their channels.
          if (!failure) failure = std::current_exception();
        }
      }
    } catch (...) {
      broken_ = true;
      if (!failure) failure = std::current_exception();
    }
  }
  for (auto& stripe : stripes_) {
    // One failure on any stripe keeps all the extra channels from going back, since a leftover
    // reply could reach the next user; they are dropped with stripes_ instead.
    if (stripe.owned && !broken_) worker_.returnReadChannel(std::move(stripe.owned));
  }
  stripes_.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace prellix
