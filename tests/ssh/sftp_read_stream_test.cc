/*
 * Drives SftpReadStream against an in-memory file that may answer a read with fewer bytes than it
 * asked for. The stream sends through sendRead and collects through takeRead, which answers in the
 * order of sending. readAll alternates fill and take until the stream is finished, and the
 * parametrised test compares the result with the file's content. The counters of asked and
 * answered bytes show whether something was fetched twice or asked for in excess. The remaining
 * tests cover how the request size adapts and what happens when an answer is too long.
 */
#include "ssh/sftp_read_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>

#include "ssh/ssh_error.h"

namespace prellix {
namespace {

// Room for eight full requests of kRequest bytes.
constexpr std::size_t kWindow = 512 * 1024;
constexpr std::uint32_t kRequest = 64 * 1024;

// A remote file that answers reads as a server may: with at most as many
// bytes as `answer` allows for each request, and end of file from its size on.
class AnsweringFile final : public SftpReadRequests {
 public:
  using Answer = std::function<std::size_t(std::uint32_t asked)>;
  AnsweringFile(std::size_t size, Answer answer) : answer_(std::move(answer)) {
    // Random content shows up bytes that are missing or out of place, and the fixed seed keeps it
    // the same in every run.
    std::mt19937 random(7);
    content.resize(size);
    for (auto& byte : content) byte = std::uint8_t(random());
  }

  void sendRead(std::uint64_t offset, std::uint32_t length) override {
    sent_.push_back({offset, length, {}});
    inFlightBytes_ += length;
    askedBytes += length;
  }
  Read takeRead() override {
    // Needs a request in flight, since front() on an empty deque is undefined.
    Read read = std::move(sent_.front());
    sent_.pop_front();
    // Takes off what was asked, not what is answered, to match what sendRead added; otherwise
    // short answers would leave a remainder in flight.
    inFlightBytes_ -= read.asked;
    // From the file's end on, the bytes stay empty, which stands for end of file. The check also
    // keeps the subtraction below from wrapping. With 300000 bytes, a read of 65536 at 262144 gets
    // the last 37856.
    if (read.offset < content.size()) {
      const std::size_t length =
          std::min({std::size_t(read.asked), answer_(read.asked), content.size() - std::size_t(read.offset)});
      read.bytes.assign(content.begin() + std::ptrdiff_t(read.offset),
                        content.begin() + std::ptrdiff_t(read.offset + length));
    }
    answeredBytes += read.bytes.size();
    return read;
  }
  std::size_t inFlight() const override { return sent_.size(); }
  std::size_t inFlightBytes() const override { return inFlightBytes_; }
  void drain() noexcept override {
    sent_.clear();
    inFlightBytes_ = 0;
  }

  Bytes content;
  // Both totals only grow: a stretch requested again counts again, and drain leaves them alone.
  std::size_t askedBytes = 0;
  std::size_t answeredBytes = 0;

 private:
  Answer answer_;
  std::deque<Read> sent_;
  std::size_t inFlightBytes_ = 0;
};

// Everything the stream hands out, as a consumer takes it.
Bytes readAll(SftpReadStream& stream) {
  Bytes all;
  while (!stream.finished()) {
    stream.fill(kWindow);
    const std::uint64_t at = stream.position();
    const Bytes bytes = stream.take(256 * 1024);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(at, stream.position() - bytes.size()) << "handed out in file order";
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

AnsweringFile::Answer atMost(std::size_t bytes) {
  return [bytes](std::uint32_t) { return bytes; };
}

struct StreamCase {
  const char* name;
  std::size_t fileSize;
  AnsweringFile::Answer answer;
  std::uint64_t offset;
  std::uint64_t end;  // of the stream: the size the server reported, or a range
  std::uint64_t expectedEnd;
};

class SftpReadStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(SftpReadStreamTest, HandsOutTheWholeRangeInOrderReadingNothingTwice) {
  const StreamCase& item = GetParam();
  AnsweringFile file(item.fileSize, item.answer);
  SftpReadStream stream(file, item.offset, item.end, kRequest, item.expectedEnd);
  const Bytes all = readAll(stream);
  // The stream can't go past the real end, even when the reported one is larger: a range to 300000
  // in a file of 100000 gives 100000 bytes.
  const std::size_t last = std::size_t(std::min<std::uint64_t>(item.end, item.fileSize));
  const Bytes expected(file.content.begin() + std::ptrdiff_t(std::min<std::uint64_t>(item.offset, last)),
                       file.content.begin() + std::ptrdiff_t(last));
  // Compared as a boolean so that a failure prints two counts instead of the whole content.
  EXPECT_TRUE(all == expected) << all.size() << " of " << expected.size() << " bytes";
  EXPECT_EQ(file.answeredBytes, expected.size()) << "no byte answered twice";
  EXPECT_EQ(file.inFlight(), 0u);
}

std::size_t randomLength(std::uint32_t asked) {
  static std::mt19937 random(3);
  // The lower bound is 1 because an empty answer inside the file would look like its end.
  return std::uniform_int_distribution<std::size_t>(1, asked)(random);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SftpReadStreamTest,
    testing::Values(StreamCase{"InFull", 300000, atMost(SIZE_MAX), 0, 300000, 300000},
                    StreamCase{"AtMost7001", 300000, atMost(7001), 0, 300000, 300000},
                    StreamCase{"OfRandomLengths", 300000, randomLength, 0, 300000, 300000},
                    StreamCase{"OneByteEach", 3000, atMost(1), 0, 3000, 3000},
                    StreamCase{"AtMost7001ForARange", 300000, atMost(7001), 1000, 200000, 200000},
                    StreamCase{"AtMost7001FromAFileThatShrank", 100000, atMost(7001), 0, 300000, 300000},
                    StreamCase{"AtMost7001ToAnUnknownEnd", 120000, atMost(7001), 0,
                               SftpReadStream::kUnknownEnd, 50000},
                    StreamCase{"OfAnEmptyFile", 0, atMost(7001), 0, SftpReadStream::kUnknownEnd, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SftpReadStreamSizing, RequestsShrinkToWhatTheServerGivesSoThatEachIsAnsweredInFull) {
  AnsweringFile file(4 << 20, atMost(7001));
  SftpReadStream stream(file, 0, 4 << 20, kRequest, 4 << 20);
  readAll(stream);
  EXPECT_EQ(stream.requestBytes(), 7001u);
  // Only the first window's requests asked for more than came back.
  EXPECT_LT(file.askedBytes, file.content.size() + kWindow);
}

TEST(SftpReadStreamSizing, AShortAnswerPastTheExpectedEndLeavesTheRequestSize) {
  // A file larger than listed ends with a short answer that is no cap.
  AnsweringFile file(50000 + 100, atMost(SIZE_MAX));
  SftpReadStream stream(file, 0, SftpReadStream::kUnknownEnd, kRequest, 50000);
  // The first request stops at the expected end and is answered in full. The second finds only the
  // 100 bytes beyond it, and taking that for the server's limit would shrink later requests to
  // 100.
  stream.askNext(50000);
  stream.askNext(kRequest);
  EXPECT_EQ(readAll(stream).size(), 50100u);
  EXPECT_EQ(stream.requestBytes(), kRequest);
}

TEST(SftpReadStreamSizing, AnAnswerLongerThanAskedIsRefused) {
  class Generous final : public SftpReadRequests {
   public:
    void sendRead(std::uint64_t offset, std::uint32_t length) override {
      // Holds a single request, so a second send before takeRead would overwrite the first.
      sent_ = {offset, length, {}};
      inFlight_ = 1;
    }
    Read takeRead() override {
      // One byte more than asked: 1001 for the 1000 requested below.
      sent_.bytes.resize(sent_.asked + 1);
      inFlight_ = 0;
      return sent_;
    }
    std::size_t inFlight() const override { return inFlight_; }
    std::size_t inFlightBytes() const override { return inFlight_ * sent_.asked; }
    void drain() noexcept override { inFlight_ = 0; }

   private:
    Read sent_;
    std::size_t inFlight_ = 0;
  } generous;
  SftpReadStream stream(generous, 0, 1000, kRequest, 1000);
  stream.askNext(1000);
  EXPECT_THROW(stream.take(kRequest), SshError);
}

}  // namespace
}  // namespace prellix
