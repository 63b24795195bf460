// The SFTP packet codec and reply reader against whatever a server sends:
// every reply kind parsed from the input, and requests and replies encoded
// from the input and read back field by field.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssh/raw_sftp.h"
#include "ssh/ssh_error.h"

namespace {

using namespace prellix;
using namespace prellix::sftp_wire;

// Aborts rather than throws, so a broken expectation inside a try block cannot be swallowed by its
// SshError handler and ends the run as a crash.
void check(bool holds) {
  if (!holds) std::abort();
}

// Each parser of a reply, on the input as the body of a reply of each type.
void parseAsEveryReply(const Bytes& body) {
  // Each parser meets each reply type, including the ones it is not meant for. The try blocks are
  // separate so that a refusal by one parser does not skip the next; an exception other than
  // SshError escapes and ends the run.
  for (const std::uint8_t type : {kStatus, kHandle, kData, kName, kExtended}) {
    RawSftp::Reply reply{type, body};
    try {
      RawSftp::status(reply, "/p");
    } catch (const SshError&) {
    }
    try {
      RawSftp::handle(reply, "/p");
    } catch (const SshError&) {
    }
    try {
      std::size_t seen = 0;
      RawSftp::names(
          reply, [&seen](std::string_view, const SftpFileAttributes&) { ++seen; }, "/p");
    } catch (const SshError&) {
    }
    try {
      const Bytes data = RawSftp::data(RawSftp::Reply{reply});
      // The four bytes are the length in front of the data. A body of 00 00 00 02 61 62 is six
      // bytes long and must yield two; with one more byte at the end it has to be refused.
      if (type == kData) check(data.size() + 4 == body.size());
    } catch (const SshError&) {
    }
  }
  try {
    ReplyReader fields(body);
    // Left only by an exception: each call consumes at least the four bytes of flags, so a finite
    // body runs out and the reader has to throw.
    for (;;) fields.attributes();
  } catch (const SshError&) {
  }
}

// What one NAME entry is encoded from and compared with. longName goes into the reply but the
// callback does not deliver it, so it is left out of the comparison.
struct Entry {
  std::string name;
  std::string longName;
  SftpFileAttributes attributes;
};

// The attribute encoding of the protocol (draft 3), written independently
// of the reader.
void putAttributes(Bytes& out, const SftpFileAttributes& a, std::uint32_t extendedCount) {
  // The flags word precedes the fields it announces, and the fields follow in the order of the
  // tests here. With size and permissions set and no extended pairs, flags is 0x5 and the output
  // is 4 + 8 + 4 = 16 bytes.
  std::uint32_t flags = 0;
  if (a.size) flags |= 0x1;
  if (a.uid) flags |= 0x2;
  if (a.permissions) flags |= 0x4;
  if (a.accessTime) flags |= 0x8;
  if (extendedCount) flags |= 0x80000000u;
  putU32(out, flags);
  if (a.size) putU64(out, *a.size);
  // One flag covers both ids, so gid is read on the strength of uid alone: a caller that sets uid
  // must set gid too. The two times are paired in the same way.
  if (a.uid) {
    putU32(out, *a.uid);
    putU32(out, *a.gid);
  }
  if (a.permissions) putU32(out, *a.permissions);
  if (a.accessTime) {
    putU32(out, std::uint32_t(*a.accessTime));
    putU32(out, std::uint32_t(*a.modifiedTime));
  }
  // The pairs have no counterpart in the attributes that are compared later. The reader must still
  // step over them, or the next entry would be read from the wrong place.
  if (extendedCount) {
    putU32(out, extendedCount);
    for (std::uint32_t i = 0; i < extendedCount; ++i) {
      putString(out, "k", 1);
      putString(out, "value", 5);
    }
  }
}

// Sets uid with gid and accessTime with modifiedTime, as putAttributes requires. Once the input is
// used up, ConsumeBool gives false and the remaining fields stay unset.
SftpFileAttributes attributesFrom(FuzzedDataProvider& input) {
  SftpFileAttributes a;
  if (input.ConsumeBool()) a.size = input.ConsumeIntegral<std::uint64_t>();
  if (input.ConsumeBool()) {
    a.uid = input.ConsumeIntegral<std::uint32_t>();
    a.gid = input.ConsumeIntegral<std::uint32_t>();
  }
  if (input.ConsumeBool()) a.permissions = input.ConsumeIntegral<std::uint32_t>();
  if (input.ConsumeBool()) {
    // Drawn as 32 bits and then widened, so the value is not negative and fits the wire field
    // without loss.
    a.accessTime = std::int64_t(input.ConsumeIntegral<std::uint32_t>());
    a.modifiedTime = std::int64_t(input.ConsumeIntegral<std::uint32_t>());
  }
  return a;
}

// A NAME reply encoded from the input reads back as the same entries, "."
// and ".." left out; cut anywhere short of its end, it is refused.
void nameReplyRoundTrip(FuzzedDataProvider& input) {
  std::vector<Entry> entries(input.ConsumeIntegralInRange<std::size_t>(0, 8));
  Bytes body;
  putU32(body, std::uint32_t(entries.size()));
  for (auto& entry : entries) {
    entry.name = input.ConsumeRandomLengthString(64);
    entry.longName = input.ConsumeRandomLengthString(64);
    entry.attributes = attributesFrom(input);
    putString(body, entry.name.data(), entry.name.size());
    putString(body, entry.longName.data(), entry.longName.size());
    putAttributes(body, entry.attributes, input.ConsumeIntegralInRange<std::uint32_t>(0, 2));
  }
  std::vector<Entry> expected;
  for (const auto& entry : entries)
    if (entry.name != "." && entry.name != "..") expected.push_back(entry);
  std::vector<Entry> read;
  const bool more = RawSftp::names(
      RawSftp::Reply{kName, body},
      [&read](std::string_view name, const SftpFileAttributes& attributes) {
        read.push_back({std::string(name), {}, attributes});
      },
      "/p");
  // Must be true for a reply without entries as well, and for one whose entries are all left out.
  check(more);
  check(read.size() == expected.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    check(read[i].name == expected[i].name);
    check(read[i].attributes == expected[i].attributes);
  }
  if (body.size() > 4) {
    // The cut keeps the four-byte count but loses at least the last byte, so the count promises
    // more than is there. One entry named "a" with an empty long name and no attributes makes 4 +
    // 5 + 4 + 4 = 17 bytes, cut to between 4 and 16.
    Bytes cut(body.begin(), body.begin() + input.ConsumeIntegralInRange<std::size_t>(4, body.size() - 1));
    bool refused = false;
    try {
      RawSftp::names(
          RawSftp::Reply{kName, cut}, [](std::string_view, const SftpFileAttributes&) {}, "/p");
    } catch (const SshError& error) {
      // Another kind of error leaves refused false and fails the check below.
      refused = error.kind() == SshErrorKind::protocol;
    }
    check(refused || entries.empty());
  }
}

// Requests read back field by field.
void requestRoundTrip(FuzzedDataProvider& input) {
  const std::string handleText = input.ConsumeRandomLengthString(256);
  const Bytes handle(handleText.begin(), handleText.end());
  const std::uint64_t offset = input.ConsumeIntegral<std::uint64_t>();
  const std::uint32_t length = input.ConsumeIntegral<std::uint32_t>();
  const std::string data = input.ConsumeRandomLengthString(512);
  const std::string path = input.ConsumeRandomLengthString(256);
  const std::uint32_t flags = input.ConsumeIntegral<std::uint32_t>();
  const bool withPermissions = input.ConsumeBool();
  const std::uint32_t permissions = input.ConsumeIntegral<std::uint32_t>();

  const Bytes read = RawSftp::readRequest(handle, offset, length);
  ReplyReader readFields(read);
  // Every call moves the reader on, and && evaluates from left to right, so the operands must stay
  // in the order of the fields on the wire.
  check(readFields.string() == handle && readFields.u64() == offset && readFields.u32() == length);

  const Bytes write =
      RawSftp::writeRequest(handle, offset, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  ReplyReader writeFields(write);
  check(writeFields.string() == handle && writeFields.u64() == offset && writeFields.text() == data);

  const Bytes open =
      RawSftp::openRequest(path, flags, withPermissions ? std::optional(permissions) : std::nullopt);
  ReplyReader openFields(open);
  check(openFields.text() == path && openFields.u32() == flags);
  const SftpFileAttributes attributes = openFields.attributes();
  check(attributes.permissions == (withPermissions ? std::optional(permissions) : std::nullopt));
  // An open request may carry permissions and none of these, even when the permissions are absent.
  check(!attributes.size && !attributes.uid && !attributes.accessTime);

  // A handle reply and a data reply carry back what was put in.
  Bytes handleBody;
  putString(handleBody, handle.data(), handle.size());
  check(RawSftp::handle(RawSftp::Reply{kHandle, handleBody}) == handle);
  Bytes dataBody;
  putString(dataBody, data.data(), data.size());
  const Bytes back = RawSftp::data(RawSftp::Reply{kData, dataBody});
  check(std::string(back.begin(), back.end()) == data);
  // A status reply: OK and end of file are answers, anything else a refusal
  // that carries the code and the server's message.
  const std::uint32_t code = input.ConsumeIntegralInRange<std::uint32_t>(0, 10);
  // The body stops after the message, without a language tag, and status() has to accept it like
  // that.
  Bytes statusBody;
  putU32(statusBody, code);
  putString(statusBody, data.data(), data.size());
  try {
    // Codes 0 and 1 must be returned and 2 to 10 must throw. A code of 4 that is returned fails
    // here on code <= 1; a code of 1 that throws fails in the handler.
    check(RawSftp::status(RawSftp::Reply{kStatus, statusBody}, path) == code && code <= 1);
  } catch (const SshError& error) {
    check(code > 1 && error.kind() == SshErrorKind::serverStatus);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same bytes serve twice: first raw, as a reply body, then as the source of the values for
  // the round trips.
  parseAsEveryReply(Bytes(data, data + size));
  FuzzedDataProvider input(data, size);
  nameReplyRoundTrip(input);
  requestRoundTrip(input);
  return 0;
}
