#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>

#include "ssh/bytes.h"

namespace prellix {

// Read requests in flight on an open remote file, answered in the order sent.
class SftpReadRequests {
 public:
  struct Read {
    std::uint64_t offset = 0;
    std::uint32_t asked = 0;
    Bytes bytes;  // empty at the end of the file
  };

  virtual ~SftpReadRequests() = default;
  virtual void sendRead(std::uint64_t offset, std::uint32_t length) = 0;
  // The reply to the oldest request; throws the server's refusal.
  virtual Read takeRead() = 0;
  virtual std::size_t inFlight() const = 0;
  virtual std::size_t inFlightBytes() const = 0;
  // Takes every reply still owed, ignoring refusals; never throws.
  virtual void drain() noexcept = 0;
};

// A range of a remote file read with many requests in flight, handed out in
// file order. A server may answer a read with fewer bytes than asked (some
// cap every answer); only the end-of-file status ends a file. The rest of a
// short answer is asked for again at once, and the answers that already came
// for later offsets are held until the gap is filled, so nothing is read
// twice. A short answer that ends before the file is expected to end shows
// what the server gives per request: new requests are cut to that size, so
// that each is answered in full and the pipeline stays full.
class SftpReadStream {
 public:
  static constexpr std::uint64_t kUnknownEnd = std::numeric_limits<std::uint64_t>::max();
  // Never smaller requests than this, whatever a server answers.
  static constexpr std::uint32_t kLeastRequestBytes = 512;

  // Reads from offset up to end (kUnknownEnd: up to the end of the file).
  // expectedEnd: where the file is expected to end; short answers before it
  // set the request size.
  SftpReadStream(SftpReadRequests& requests, std::uint64_t offset, std::uint64_t end,
                 std::uint32_t requestBytes, std::uint64_t expectedEnd);

  // Asks for the next length bytes with one request.
  void askNext(std::uint32_t length);
  // Asks for more while the bytes in flight, those held out of order and the
  // next request stay within most.
  void fill(std::size_t most);
  // The next bytes in file order (at most about most), taking replies until
  // some are in hand; empty once finished, or when nothing is in flight.
  Bytes take(std::size_t most);

  // Everything up to the end (of the range, or of the file) was handed out.
  bool finished() const { return position_ >= end_; }
  // Where the bytes of the next take() start.
  std::uint64_t position() const { return position_; }
  std::uint32_t requestBytes() const { return requestBytes_; }

 private:
  void accept(SftpReadRequests::Read&& read);
  void endAt(std::uint64_t end);
  // Asks for [from, to) in requests of requestBytes_.
  void askRange(std::uint64_t from, std::uint64_t to);

  SftpReadRequests& requests_;
  std::uint64_t position_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::uint64_t expectedEnd_;
  std::uint32_t requestBytes_;
  // Answers ahead of a gap still on its way, by offset.
  std::map<std::uint64_t, Bytes> held_;
  std::size_t heldBytes_ = 0;
};

}  // namespace prellix
