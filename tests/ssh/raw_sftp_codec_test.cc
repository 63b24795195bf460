// The SFTP packets that batched transfers write and read themselves: requests
// byte for byte, and replies as a server might send them, whole, refused,
// truncated or of the wrong kind. A reply that runs past its end must fail as
// malformed, never read beyond its buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ssh/raw_sftp.h"
#include "ssh/ssh_error.h"

namespace prellix {
namespace {

using namespace sftp_wire;

// Shared with the decoding tests through kMalformedError, so a changed wording in the decoder's
// malformed error has to be repeated here.
constexpr const char* kMalformed = "The server sent a malformed reply";

// Wire text written independently of the code under test.
struct Wire {
  // Grows with each chained call. The calls return a reference to the same object, often a
  // temporary in the tables below, so `.bytes` has to be copied out before the full expression
  // ends, as the initialisers there do.
  Bytes bytes;
  Wire& u32(std::uint32_t v) {
    // Most significant byte first, the SFTP byte order: 0100644 is 0x81a4 and goes out as 00 00 81
    // a4.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(v >> shift));
    return *this;
  }
  Wire& u64(std::uint64_t v) {
    // High half first, so that the eight bytes together are big-endian too.
    u32(std::uint32_t(v >> 32));
    return u32(std::uint32_t(v));
  }
  Wire& raw(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  // An SSH string is its length in bytes and then the bytes, with no terminator: "abc" gives 00 00
  // 00 03 61 62 63.
  Wire& str(const std::string& text) { return u32(std::uint32_t(text.size())).raw(text); }
  // Drops bytes from the end while the lengths already written stay as they are, which is how a
  // truncated reply is made. `drop` must not exceed the size, or the unsigned subtraction wraps
  // round.
  Wire& cut(std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return *this;
  }
};

std::string hexOf(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const auto byte : bytes) {
    // Two digits for each byte, high nibble first, so the expected strings can be split into
    // fields: 0x2f becomes "2f".
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}
std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(RawSftpCodecTest, RequestsAreEncodedAsTheProtocolLaysThemOut) {
  const Bytes handle{'h', '1'};
  const std::uint8_t data[] = {'x', 'y', 'z'};
  struct Case {
    const char* name;
    Bytes encoded;
    std::string hex;
  };
  // The encodings hold the fields alone: they begin with the path or handle string, with no packet
  // length, type or request id before it. In the creating open, 0x1a is write 0x2, create 0x8 and
  // truncate 0x10; the 4 after it flags permissions as the one attribute present, and 0640 is
  // 0x1a0. Without permissions the attribute flags are 0 and no field follows.
  const Case cases[] = {
      {"open for reading", RawSftp::openRequest("/a", kOpenRead),
       "000000022f61"
       "00000001"
       "00000000"},
      {"open creating with permissions", RawSftp::openRequest("/a", kOpenWriteCreateTruncate, 0640),
       "000000022f61"
       "0000001a"
       "00000004"
       "000001a0"},
      {"close", RawSftp::handleRequest(handle), "000000026831"},
      {"read", RawSftp::readRequest(handle, 0x0102030405060708ull, 0x10000),
       "000000026831"
       "0102030405060708"
       "00010000"},
      {"write", RawSftp::writeRequest(handle, 5, data, sizeof data),
       "000000026831"
       "0000000000000005"
       "00000003"
       "78797a"},
      {"empty write", RawSftp::writeRequest(handle, 0, data, 0),
       "000000026831"
       "0000000000000000"
       "00000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexOf(c.encoded), c.hex) << c.name;
}

// What decoding one reply gave: its value as text, or the error's text.
using Decode = std::function<std::string(RawSftp::Reply)>;

// The expected text holds either the decoded value or "error: " and the message, so one table can
// mix replies that decode with replies that must fail.
struct ReplyCase {
  const char* name;
  std::uint8_t type;
  Bytes body;
  std::string expected;
};

void expectDecoded(const Decode& decode, const std::vector<ReplyCase>& cases) {
  for (const auto& c : cases) {
    std::string got;
    // Only SshError becomes text to compare. Another exception leaves the loop and fails the whole
    // test, so a decoder that let a standard library error escape would not pass for one reporting
    // a malformed reply.
    try {
      got = decode(RawSftp::Reply{c.type, c.body});
    } catch (const SshError& error) {
      got = std::string("error: ") + error.what();
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

const std::string kMalformedError = std::string("error: ") + kMalformed;

TEST(RawSftpCodecTest, StatusRepliesGiveTheirCodeOrTheServersRefusal) {
  // Codes 0 and 1 (end of file) come back as values, while the other codes here throw with the
  // server's message. The texts are therefore optional for code 0 but needed for a refusal: code 4
  // without a message is malformed. The cut "Failure" still claims 7 bytes where only 4 are left.
  const Decode status = [](RawSftp::Reply reply) { return std::to_string(RawSftp::status(reply)); };
  expectDecoded(
      status, {
                  {"ok", kStatus, Wire().u32(0).str("").str("").bytes, "0"},
                  {"ok without texts", kStatus, Wire().u32(0).bytes, "0"},
                  {"end of file", kStatus, Wire().u32(kFxEof).str("EOF").str("").bytes, "1"},
                  {"refused", kStatus, Wire().u32(2).str("No such file").str("en").bytes,
                   "error: SFTP server: No such file"},
                  {"refused without a message", kStatus, Wire().u32(4).bytes, kMalformedError},
                  {"message cut short", kStatus, Wire().u32(4).str("Failure").cut(3).bytes, kMalformedError},
                  {"code cut short", kStatus, Bytes{0, 0, 0}, kMalformedError},
                  {"empty", kStatus, Bytes{}, kMalformedError},
                  {"not a status", kHandle, Wire().str("h").bytes, kMalformedError},
              });
}

TEST(RawSftpCodecTest, HandleRepliesGiveTheHandle) {
  // A status can answer here only as a refusal. Code 0 brings no handle, so it counts as
  // malformed, whereas a handle of length 0 is a valid value and gives an empty text.
  const Decode handle = [](RawSftp::Reply reply) { return textOf(RawSftp::handle(reply)); };
  expectDecoded(handle,
                {
                    {"handle", kHandle, Wire().str("abc").bytes, "abc"},
                    {"empty handle", kHandle, Wire().str("").bytes, ""},
                    {"refused", kStatus, Wire().u32(3).str("Permission denied").str("").bytes,
                     "error: SFTP server: Permission denied"},
                    {"length past the end", kHandle, Wire().u32(10).raw("abc").bytes, kMalformedError},
                    {"length cut short", kHandle, Bytes{0, 0}, kMalformedError},
                    {"a status that is no refusal", kStatus, Wire().u32(0).bytes, kMalformedError},
                    {"data instead", kData, Wire().str("abc").bytes, kMalformedError},
                });
}

TEST(RawSftpCodecTest, DataRepliesGiveTheirBytesAndAnEmptyEnd) {
  // The length has to match the body exactly: 10 claimed with 5 present fails, and so does 2
  // claimed with 5 present. End of file decodes to no bytes instead of an error, which lets a
  // reader treat it as the end of the data.
  const Decode data = [](RawSftp::Reply reply) { return textOf(RawSftp::data(std::move(reply))); };
  expectDecoded(data, {
                          {"data", kData, Wire().str("hello").bytes, "hello"},
                          {"end of file", kStatus, Wire().u32(kFxEof).str("").str("").bytes, ""},
                          {"refused", kStatus, Wire().u32(4).str("Failure").str("").bytes,
                           "error: SFTP server: Failure"},
                          {"length past the end", kData, Wire().u32(10).raw("hello").bytes, kMalformedError},
                          {"bytes past the length", kData, Wire().u32(2).raw("hello").bytes, kMalformedError},
                          {"length cut short", kData, Bytes{0, 0, 5}, kMalformedError},
                          {"a handle instead", kHandle, Wire().str("h").bytes, kMalformedError},
                      });
}

// The entries of a folder as text: name, then each attribute present.
std::string entriesText(const std::vector<SftpDirectoryEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    const auto& a = entry.attributes;
    text += entry.name;
    if (a.size) text += " size=" + std::to_string(*a.size);
    // One flag, 0x2, covers uid and gid together, and 0x8 covers both times, so testing one of a
    // pair is enough before reading the other. Numbers are printed in decimal: mode 040755 shows
    // as 16877.
    if (a.uid) text += " uid=" + std::to_string(*a.uid) + " gid=" + std::to_string(*a.gid);
    if (a.permissions) text += " mode=" + std::to_string(*a.permissions);
    if (a.modifiedTime)
      text += " times=" + std::to_string(*a.accessTime) + "," + std::to_string(*a.modifiedTime);
    text += ";";
  }
  return text;
}

TEST(RawSftpCodecTest, NameRepliesGiveEntriesWithoutTheDotsAndEndWithEof) {
  const Decode names = [](RawSftp::Reply reply) {
    std::vector<SftpDirectoryEntry> entries;
    // The result tells whether to ask for further entries, and the entries themselves arrive
    // through the callback. A reply with a count of 0 still gives "more "; only the end of file
    // status gives "end ". The name comes as a view, so it is copied into a string of its own.
    const bool more = RawSftp::names(reply, [&](std::string_view name, const SftpFileAttributes& attributes) {
      entries.push_back({std::string(name), attributes});
    });
    return std::string(more ? "more " : "end ") + entriesText(entries);
  };
  // Writes the two strings that start an entry, the name and the long listing line, and stops
  // before the attribute flags. The caller has to add the flags and then the fields they announce,
  // in protocol order. The long line should not show up in the decoded text.
  const auto entry = [](Wire& wire, const std::string& name) -> Wire& {
    return wire.str(name).str("ls -l line");
  };
  Wire three;
  // The count includes "." and "..", which the decoder must read past but not report, so three
  // entries on the wire leave only "f".
  three.u32(3);
  entry(three, ".").u32(0);
  entry(three, "..").u32(0);
  // Flags 0x1 and 0x4 announce a 64-bit size and the permissions, with no owner or times between
  // them.
  entry(three, "f").u32(0x1 | 0x4).u64(42).u32(0100644);
  Wire everything;
  everything.u32(1);
  // All five flags are set, so the fields follow as size, uid, gid, permissions, access time,
  // modification time and last the extended pairs.
  entry(everything, "all").u32(0x1 | 0x2 | 0x4 | 0x8 | 0x80000000u).u64(7).u32(1000).u32(100).u32(040755);
  // One extended pair, which has to be stepped over as two strings; it has no place in the
  // expected text.
  everything.u32(11).u32(22).u32(1).str("key").str("value");
  Wire bare;
  bare.u32(1);
  entry(bare, "bare").u32(0);
  Wire countTooLarge;
  // Claims two entries but holds one, so the bytes run out where the second name's length should
  // be.
  countTooLarge.u32(2);
  entry(countTooLarge, "only").u32(0);
  Wire sizeCut;
  sizeCut.u32(1);
  // The size flag calls for 8 bytes and only 4 follow.
  entry(sizeCut, "cut").u32(0x1).u32(0);
  Wire extendedCut;
  extendedCut.u32(1);
  // One pair is announced, but the body ends after its key.
  entry(extendedCut, "ext").u32(0x80000000u).u32(1).str("key");
  // When the decoder throws, the text collected so far is lost with it. The failing cases
  // therefore don't show whether an entry such as "only" had reached the callback before the
  // error.
  expectDecoded(names, {
                           {"entries", kName, three.bytes, "more f size=42 mode=33188;"},
                           {"every attribute", kName, everything.bytes,
                            "more all size=7 uid=1000 gid=100 mode=16877 times=11,22;"},
                           {"no attributes", kName, bare.bytes, "more bare;"},
                           {"no entries", kName, Wire().u32(0).bytes, "more "},
                           {"end of folder", kStatus, Wire().u32(kFxEof).str("").str("").bytes, "end "},
                           {"refused", kStatus, Wire().u32(2).str("No such file").str("").bytes,
                            "error: SFTP server: No such file"},
                           {"ok is no answer to a listing", kStatus, Wire().u32(0).bytes, kMalformedError},
                           {"fewer entries than counted", kName, countTooLarge.bytes, kMalformedError},
                           {"size cut short", kName, sizeCut.bytes, kMalformedError},
                           {"extended pair cut short", kName, extendedCut.bytes, kMalformedError},
                           {"count cut short", kName, Bytes{0, 0}, kMalformedError},
                           {"data instead", kData, Wire().str("x").bytes, kMalformedError},
                       });
}

}  // namespace
}  // namespace prellix
