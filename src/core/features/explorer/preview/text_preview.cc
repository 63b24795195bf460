/*
 * Loads the beginning of a local file as UTF-8 for the preview and words the notice for a
 * shortened text. readTextPreview reads through one descriptor, drops a character that the cut
 * split, and only then validates, so a cut alone is not reported as bad encoding.
 */
#include "features/explorer/preview/text_preview.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "async/unique_fd.h"
#include "features/explorer/archive/file_error.h"
#include "models/file_model.h"

namespace prellix {

namespace {

// How many bytes at the end of text belong to a sequence that the cut split.
std::size_t incompleteTail(const std::string& text) {
  // Walks back over at most four bytes, the longest UTF-8 sequence, to the last lead byte. A text
  // ending in E2 82 meets the lead E2 at back 2 with length 3, so 2 bytes are dropped; ending in
  // E2 82 AC it meets it at back 3 and drops none.
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto byte = static_cast<unsigned char>(text[n - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for the lead
    const std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : 4;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

TextPreview readTextPreview(const std::string& path, std::uint64_t limit,
                            std::optional<std::uint64_t> wholeSize) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw archive::fileError(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw archive::fileError(path, errno);
  // A folder can be opened read-only without an error, so it has to be refused here.
  if (S_ISDIR(info.st_mode)) throw archive::fileError(path, EISDIR);

  TextPreview preview;
  const auto localSize = static_cast<std::uint64_t>(info.st_size);
  // With a partial local copy this is the remote size, so truncated below becomes true even when
  // all local bytes were read.
  preview.fileSize = wholeSize.value_or(localSize);
  const std::uint64_t wanted = std::min(localSize, limit);
  preview.text.resize(wanted);
  std::uint64_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(fd.get(), preview.text.data() + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw archive::fileError(path, errno);
    if (n == 0) break;  // the file shrank while we read it
    got += static_cast<std::uint64_t>(n);
  }
  preview.text.resize(got);
  preview.truncated = preview.fileSize > got;
  if (preview.truncated) preview.text.resize(got - incompleteTail(preview.text));

  const char* end = nullptr;
  if (!g_utf8_validate_len(preview.text.data(), preview.text.size(), &end)) {
    throw std::runtime_error("Invalid UTF-8 data at byte " + std::to_string(end - preview.text.data()));
  }
  return preview;
}

std::string truncationNotice(std::uint64_t limit, std::uint64_t fileSize) {
  SftpFileModel sized;
  sized.size = static_cast<std::int64_t>(fileSize);
  return "Showing the first " + std::to_string(limit / (1024 * 1024)) + " MiB of " + sized.formattedSize();
}

}  // namespace prellix
