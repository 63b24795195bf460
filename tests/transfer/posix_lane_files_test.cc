// The local half of lane jobs: whole files created with the permissions the
// transfer chose, a file over the limit left unread, and failures that name
// the path the user picked.
#include "features/transfer/posix_lane_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "async/unique_fd.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;

// Every test works in a fresh directory of its own, so file names cannot collide between tests,
// while files_ refers to the one shared instance.
class PosixLaneFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char templ[] = "/tmp/prellix-lane-files-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ));
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so only a comparison with non-empty
    // text also proves that the file exists.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

  fs::path dir_;
  const LaneLocalFiles& files_ = *PosixLaneFiles::shared();
};

TEST_F(PosixLaneFilesTest, WholeFilesAreCreatedWithTheirPermissionsOrTruncated) {
  const fs::path path = dir_ / "new.bin";
  // The umask would strip bits from the requested mode: under 077, 0640 would arrive as 0600. It
  // is process-wide, hence restored right after the write.
  const mode_t old = ::umask(0);
  files_.writeWhole(path, bytesOf("first version"), 0640);
  ::umask(old);
  EXPECT_EQ(read(path), "first version");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms(0640));
  // Shorter than the first text on purpose: without truncation the file would read "short
  // version".
  files_.writeWhole(path, bytesOf("short"), 0600);
  EXPECT_EQ(read(path), "short");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms(0640))
      << "an existing file keeps its own";
}

TEST_F(PosixLaneFilesTest, AFileOverTheLimitIsLeftUnread) {
  std::ofstream(dir_ / "ten") << "0123456789";
  struct Case {
    std::uint64_t limit;
    bool read;
  };
  // The limit is inclusive: ten bytes are refused at 9 and read at 10. A refusal returns false and
  // leaves the buffer empty.
  for (const Case c : {Case{9, false}, Case{10, true}, Case{1 << 20, true}}) {
    Bytes bytes;
    EXPECT_EQ(files_.readWhole((dir_ / "ten").string(), c.limit, bytes), c.read) << c.limit;
    EXPECT_EQ(bytes.size(), c.read ? 10u : 0u) << c.limit;
  }
}

TEST_F(PosixLaneFilesTest, FailuresNameThePath) {
  // The parent folder is never created, so even a write that may create the file fails.
  const std::string missing = (dir_ / "missing" / "f").string();
  Bytes bytes;
  try {
    files_.writeWhole(missing, bytesOf("x"), 0644);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot write " + missing + ": No such file or directory");
  }
  try {
    files_.readWhole(missing, 100, bytes);
    ADD_FAILURE() << "read a missing file";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot read " + missing + ": No such file or directory");
  }
}

TEST_F(PosixLaneFilesTest, RangesAreWrittenAndReadAtTheirOffsets) {
  const fs::path path = dir_ / "ranges";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.get() >= 0);
  const std::string tail = "tail", head = "head";
  // Written first and beyond the end, this leaves a gap: head then fills bytes 0 to 3, and bytes 4
  // and 5 read as zeros.
  files_.writeAt(fd.get(), reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size(), 6);
  files_.writeAt(fd.get(), reinterpret_cast<const std::uint8_t*>(head.data()), head.size(), 0);
  // The explicit length keeps the embedded zeros; without it the string would end at "head".
  EXPECT_EQ(read(path), std::string("head\0\0tail", 10));
  std::uint8_t into[8] = {};
  // Eight bytes are asked for at offset 6 of a ten-byte file, so the count returned is the four
  // that remain.
  EXPECT_EQ(files_.readAt(fd.get(), into, sizeof into, 6), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(into), 4), "tail");
  EXPECT_EQ(files_.readAt(fd.get(), into, sizeof into, 10), 0u) << "nothing past the end";
}

}  // namespace
}  // namespace prellix
