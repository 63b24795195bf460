#pragma once

#include <libssh/sftp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ssh/bytes.h"
#include "ssh/libssh_handles.h"
#include "ssh/raw_sftp.h"
#include "ssh/sftp_read_stream.h"

namespace prellix {

class SessionWorker;

// A remote file open on several SFTP channels of one connection, its requests
// spread over them in turn. One channel carries at most its window per round
// trip (libssh's receive window is fixed near 1.25 MB, OpenSSH's server window
// is 2 MiB), so at a distance a large file needs several. Requests stay in
// flight until taken, in the order they were sent.
//
// The first stripe uses the channel it is given; the others come from the
// worker's spare read channels and go back to them when nothing is left in
// flight. Worker thread only; nothing else may be in flight on the channels.
class SftpStripedFile : public SftpReadRequests {
 public:
  // Stripes for a file of this many bytes: one for a small file, whose
  // extra opens would cost more than they bring.
  static std::size_t stripesFor(std::uint64_t bytes);

  // Opens for reading; with wantSize the size the server reports for the
  // open file is asked too (it must be reported).
  SftpStripedFile(SessionWorker& worker, sftp_session primary, const std::string& path, std::size_t stripes,
                  bool wantSize);
  // Opens for writing with SFTP open flags (kOpenWriteCreateTruncate or
  // kOpenWrite); a file the open creates gets createPermissions.
  SftpStripedFile(SessionWorker& worker, sftp_session primary, const std::string& path, std::size_t stripes,
                  std::uint32_t openFlags, std::uint32_t createPermissions);
  ~SftpStripedFile() override;
  SftpStripedFile(const SftpStripedFile&) = delete;
  SftpStripedFile& operator=(const SftpStripedFile&) = delete;

  std::optional<std::uint64_t> size() const { return size_; }
  // Nothing was lost with a failed connection: the channels can serve again.
  bool clean() const { return !broken_; }
  std::size_t inFlightBytes() const override { return inFlightBytes_; }
  std::size_t inFlight() const override { return inFlight_.size(); }
  // The quickest answer any of its requests got, its opens included: the
  // link's round trip with nothing queued ahead.
  std::chrono::steady_clock::duration shortestRoundTrip() const { return shortestRoundTrip_; }

  // Waits for replies end as soon as token is raised (see RawSftp::watch).
  void watch(const CancellationToken& token);

  void sendRead(std::uint64_t offset, std::uint32_t length) override;
  Read takeRead() override;

  void sendWrite(std::uint64_t offset, const std::uint8_t* data, std::size_t length);
  // Waits for the oldest write; its length, or the server's refusal.
  std::size_t takeWrite();

  void drain() noexcept override;
  // Drains, then closes every handle; a refused close is reported.
  void close();

 private:
  struct Stripe {
    SftpSessionPtr owned;
    sftp_session channel = nullptr;
    std::unique_ptr<RawSftp> raw;
    std::optional<Bytes> handle;
  };
  struct Request {
    std::size_t stripe;
    std::uint32_t id;
    std::uint64_t offset;
    std::uint32_t length;
    std::chrono::steady_clock::time_point sent;
  };
  void answeredAfter(std::chrono::steady_clock::time_point sent);
  void addStripes(sftp_session primary, std::size_t stripes);
  void openAll(const std::string& path, std::size_t from, std::uint32_t flags,
               std::optional<std::uint32_t> permissions);
  std::size_t nextStripe();
  void send(std::uint8_t type, const Bytes& body, std::size_t stripe, std::uint64_t offset,
            std::uint32_t length);
  std::pair<Request, RawSftp::Reply> takeOldest();

  SessionWorker& worker_;
  std::vector<Stripe> stripes_;
  std::deque<Request> inFlight_;
  std::size_t inFlightBytes_ = 0;
  std::size_t turn_ = 0;
  std::chrono::steady_clock::duration shortestRoundTrip_ = std::chrono::steady_clock::duration::max();
  std::optional<std::uint64_t> size_;
  // A connection failure left replies unread: the channels are not reused.
  bool broken_ = false;
  bool closed_ = false;
};

}  // namespace prellix
