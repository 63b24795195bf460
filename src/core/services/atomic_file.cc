/*
 * Replaces, reads and preserves whole files with blocking POSIX calls, keeping no state between
 * calls. A write goes to a temporary file first, then through flush, close and rename in that
 * order, so the target name never points at partly written data. Setting a file aside gives it a
 * second name by hard link, or moves it where linking does not work. Flushing the folder
 * afterwards is best effort: its result is not reported.
 */
#include "services/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "async/unique_fd.h"

namespace prellix {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Without a slash the file lies in the current folder. A slash at index 0 means the root, where
// the substring would be empty; "/a/b" gives "/a".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A rename is only durable once the folder entry itself is flushed.
void syncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

void writeAll(int fd, std::string_view content, const std::string& path) {
  // write may accept only part of the data, so the view shrinks by what was taken: 10 bytes with 4
  // accepted leaves 6 for the next round.
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "Cannot write " + path);
    }
    content.remove_prefix(std::size_t(n));
  }
}

}  // namespace

void AtomicFile::write(const std::string& path, std::string_view content) {
  const std::string folder = folderOf(path);
  // mkostemp overwrites the X characters in this string, so afterwards it holds the real name for
  // rename and unlink. Sharing the target's folder matters because rename cannot cross file
  // systems.
  std::string temporary = folder + "/." + baseOf(path) + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "Cannot create a file in " + folder);
  try {
    writeAll(fd.get(), content, path);
    if (::fsync(fd.get()) != 0) fail(errno, "Cannot write " + path);
    // Closed by hand because close can still report a write error, and that must prevent the
    // rename.
    if (fd.close() != 0) fail(errno, "Cannot write " + path);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno, "Cannot replace " + path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncFolder(folder);
}

std::optional<std::string> AtomicFile::read(const std::string& path, std::size_t maxBytes) {
  // Non-blocking open: a FIFO or device planted under the name must not hang the worker.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(errno, "Cannot open " + path);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(errno, "Cannot read " + path);
  if (!S_ISREG(info.st_mode)) fail(EINVAL, path + " is not a regular file");
  if (info.st_size < 0 || std::size_t(info.st_size) > maxBytes) fail(EFBIG, "Cannot read " + path);
  std::string text;
  text.reserve(std::size_t(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "Cannot read " + path);
    }
    if (n == 0) break;
    text.append(buffer, std::size_t(n));
    // The file may grow while it is read.
    if (text.size() > maxBytes) fail(EFBIG, "Cannot read " + path);
  }
  return text;
}

std::string AtomicFile::setAside(const std::string& path) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".corrupt-" + stamp;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    // Two calls within one second share a stamp, so later tries append "-2", "-3" and so on up to
    // "-100".
    const std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::link(path.c_str(), aside.c_str()) == 0) {
      syncFolder(folderOf(path));
      return aside;
    }
    // link refuses an existing name instead of replacing it, so an earlier kept file survives and
    // the next number is tried.
    if (errno == EEXIST) continue;
    // File systems without hard links: move it instead (never replacing another kept file).
    struct stat taken {};
    // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
    if (::lstat(aside.c_str(), &taken) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) fail(errno, "Cannot keep a copy of " + path);
    syncFolder(folderOf(path));
    return aside;
  }
  fail(EEXIST, "Cannot keep a copy of " + path);
}

}  // namespace prellix
