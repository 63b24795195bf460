/*
 * Turns read answers of uneven length into one contiguous run of bytes. fill() sends requests from
 * next_ on, and take() files each reply in held_ by offset and releases pieces once the one at
 * position_ is there; position_ <= next_ <= end_ holds throughout. A short answer gets its
 * remainder requested again, and an empty one pulls end_ back. Callers alternate fill() and
 * take(), since take() sends nothing except those remainders.
 */
#include "ssh/sftp_read_stream.h"

#include <algorithm>
#include <utility>

#include "ssh/raw_sftp.h"

namespace prellix {

SftpReadStream::SftpReadStream(SftpReadRequests& requests, std::uint64_t offset, std::uint64_t end,
                               std::uint32_t requestBytes, std::uint64_t expectedEnd)
    : requests_(requests),
      position_(offset),
      next_(offset),
      end_(std::max(offset, end)),
      expectedEnd_(expectedEnd),
      requestBytes_(std::max(requestBytes, kLeastRequestBytes)) {}

void SftpReadStream::askNext(std::uint32_t length) {
  length = std::uint32_t(std::min<std::uint64_t>(length, end_ - next_));
  if (length == 0) return;
  requests_.sendRead(next_, length);
  next_ += length;
}

void SftpReadStream::fill(std::size_t most) {
  while (next_ < end_) {
    const auto length = std::uint32_t(std::min<std::uint64_t>(requestBytes_, end_ - next_));
    // Held bytes use up the budget too, so an open gap cannot make memory grow: at 64 KiB requests
    // and most = 256 KiB, three in flight plus one held stop the sending.
    if (requests_.inFlightBytes() + heldBytes_ + length > most) return;
    askNext(length);
  }
}

Bytes SftpReadStream::take(std::size_t most) {
  Bytes out;
  for (;;) {
    // The first piece goes out whole even if larger than most, and the last one appended may
    // overshoot it.
    while (!held_.empty() && held_.begin()->first == position_ && (out.empty() || out.size() < most)) {
      auto piece = held_.extract(held_.begin());
      Bytes& bytes = piece.mapped();
      position_ += bytes.size();
      heldBytes_ -= bytes.size();
      if (out.empty()) {
        out = std::move(bytes);
      } else {
        out.insert(out.end(), bytes.begin(), bytes.end());
      }
    }
    if (finished()) {
      // Answers past an end that came early are of no use.
      requests_.drain();
      return out;
    }
    if (!out.empty() || requests_.inFlight() == 0) return out;
    accept(requests_.takeRead());
  }
}

void SftpReadStream::accept(SftpReadRequests::Read&& read) {
  const std::size_t got = read.bytes.size();
  if (got > read.asked) sftp_wire::malformed();
  if (got == 0) {
    endAt(read.offset);
    return;
  }
  if (read.offset >= end_) return;
  const std::uint64_t answered = read.offset + got;
  const std::uint64_t askedEnd = std::min(read.offset + read.asked, end_);
  // With 64 KiB asked at 0 and 32 KiB received, requestBytes_ drops to 32 KiB first, so the rest
  // [32 KiB, 64 KiB) is already asked for at the new size.
  if (answered < askedEnd) {
    if (answered < expectedEnd_)
      requestBytes_ = std::max(kLeastRequestBytes, std::min(requestBytes_, std::uint32_t(got)));
    askRange(answered, askedEnd);
  } else if (answered > end_) {
    read.bytes.resize(std::size_t(end_ - read.offset));
  }
  heldBytes_ += read.bytes.size();
  held_.emplace(read.offset, std::move(read.bytes));
}

void SftpReadStream::endAt(std::uint64_t end) {
  if (end >= end_) return;
  // Bytes handed out cannot be recalled, so the end never moves below position_.
  end_ = std::max(end, position_);
  next_ = std::min(next_, end_);
  for (auto it = held_.lower_bound(end_); it != held_.end();) {
    heldBytes_ -= it->second.size();
    it = held_.erase(it);
  }
  if (held_.empty()) return;
  // Held pieces do not overlap, so only the last can straddle the new end.
  auto& [offset, bytes] = *held_.rbegin();
  if (offset + bytes.size() > end_) {
    heldBytes_ -= std::size_t(offset + bytes.size() - end_);
    bytes.resize(std::size_t(end_ - offset));
  }
}

void SftpReadStream::askRange(std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    const auto length = std::uint32_t(std::min<std::uint64_t>(requestBytes_, to - from));
    requests_.sendRead(from, length);
    from += length;
  }
}

}  // namespace prellix
