#include "features/explorer/archive/archive_commands.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace prellix::archive {

namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower;
}

// The value as one complete single-quoted shell word.
std::string quotedWord(std::string_view value) {
  return "'" + quoteShellValue(value) + "'";
}

// unzip reads "*", "?" and "[" in the archive's own name as a pattern, so
// that an archive named "*.zip" would unpack every archive of its folder. In
// brackets each stands for itself; a name holding one is a pattern, in which
// a backslash escapes, so it is doubled. The folder part is taken as written.
std::string unzipArchiveOperand(const std::string& archive) {
  const auto slash = archive.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (archive.find_first_of("*?[", nameStart) == std::string::npos) return archive;
  std::string operand = archive.substr(0, nameStart);
  for (const char c : std::string_view(archive).substr(nameStart)) {
    if (c == '*' || c == '?' || c == '[') {
      operand += '[';
      operand += c;
      operand += ']';
    } else if (c == '\\') {
      operand += "\\\\";
    } else {
      operand += c;
    }
  }
  return operand;
}

}  // namespace

std::string quoteShellValue(std::string_view value) {
  std::string quoted;
  quoted.reserve(value.size() + 8);
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted;
}

std::string asOperand(std::string value) {
  if (!value.empty() && value.front() == '-') return "./" + value;
  return value;
}

std::string baseName(std::string_view path) {
  path = withoutTrailingSlashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentFolder(std::string_view path) {
  path = withoutTrailingSlashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view parent = withoutTrailingSlashes(path.substr(0, slash));
  if (parent.empty()) return "/";
  return std::string(parent);
}

std::string joinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return std::string(folder) + std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

std::string normalisedItemPath(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string archiveNameFor(const std::vector<std::string>& normalisedPaths, std::int64_t nowMs) {
  if (normalisedPaths.size() == 1) {
    const std::string base = baseName(normalisedPaths.front());
    if (!base.empty()) return base + ".zip";
  }
  return "archive_" + std::to_string(nowMs) + ".zip";
}

std::string archiveExtension(std::string_view archivePath) {
  const std::string name = baseName(archivePath);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0) return "";
  return lowerAscii(std::string_view(name).substr(dot));
}

std::string archiveBase(std::string_view archivePath) {
  const std::string name = baseName(archivePath);
  const std::string lower = lowerAscii(name);
  constexpr std::string_view kTarGz = ".tar.gz";
  if (lower.size() >= kTarGz.size() && lower.ends_with(kTarGz))
    return name.substr(0, name.size() - kTarGz.size());
  return name.substr(0, name.size() - archiveExtension(archivePath).size());
}

ArchiveKind remoteArchiveKind(std::string_view extension) {
  if (extension == ".zip") return ArchiveKind::zip;
  if (extension == ".gz" || extension == ".tgz") return ArchiveKind::gzipTar;
  if (extension == ".tar") return ArchiveKind::tar;
  return ArchiveKind::unsupported;
}

std::string extractTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

std::int64_t nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string buildRemoteCompressCommand(const std::vector<std::string>& paths, std::int64_t nowMs) {
  std::vector<std::string> items;
  items.reserve(paths.size());
  for (const auto& path : paths) items.push_back(normalisedItemPath(path));
  const std::string folder = items.empty() ? std::string(".") : parentFolder(items.front());
  const std::string archiveName = asOperand(archiveNameFor(items, nowMs));

  std::string names;
  for (const auto& item : items) {
    if (!names.empty()) names += ' ';
    names += quotedWord(asOperand(baseName(item)));
  }
  // zip adds to an archive that is already there, so it writes a fresh file
  // in a private folder beside the target, which replaces the target only when
  // zip succeeded; zip's own exit status decides and is the command's. zip
  // reports its errors on standard output, hence >&2, so that they become the
  // failure's text. A folder in the archive's place would swallow the archive,
  // so it fails the command instead.
  const std::string archive = quotedWord(archiveName);
  return "cd '" + quoteShellValue(asOperand(folder)) + "' && if [ -d " + archive + " ]; then echo " +
         archive +
         "': Is a folder' >&2; false; else T=$(mktemp -d ./.prellix-zip-XXXXXX) && { zip -rq \"$T/a.zip\" " +
         names + " >&2 && mv -f \"$T/a.zip\" " + archive +
         "; S=$?; rm -rf \"$T\"; (exit $S); }; fi && echo 'SFTP_PRELLIX_ZIP_OK'";
}

std::string buildRemoteExtractCommand(const std::string& archivePath, const std::string& destinationPath,
                                      const std::string& timestamp) {
  const std::string extension = archiveExtension(archivePath);
  // A relative archive name holding a colon would make tar look for a remote
  // host; "./" keeps it a local file. Absolute paths are left as they are.
  std::string archive = archivePath;
  if (!archive.empty() && archive.front() != '/') archive = "./" + archive;
  std::string unpacker;
  switch (remoteArchiveKind(extension)) {
    case ArchiveKind::zip:
      // unzip's exit 1 means warnings only: the files are there.
      unpacker = "{ unzip -o '" + quoteShellValue(unzipArchiveOperand(archive)) +
                 "' -d \"$TDIR\" || [ $? -eq 1 ]; }";
      break;
    case ArchiveKind::tar:
    case ArchiveKind::gzipTar:
      unpacker =
          "tar -xf '" + quoteShellValue(archive) + "' -C \"$TDIR\" --no-same-permissions --no-same-owner";
      break;
    case ArchiveKind::unsupported:
      throw std::runtime_error("Unsupported archive format: " + extension);
  }
  return "DEST='" + quoteShellValue(asOperand(destinationPath)) + "'; BASE='" +
         quoteShellValue(archiveBase(archivePath)) + "'; TS='" + quoteShellValue(timestamp) +
         "'; TDIR=\"$DEST/$BASE\"; if [ -e \"$TDIR\" ]; then TDIR=\"${TDIR}_$TS\"; fi; mkdir -p \"$TDIR\" "
         "&& " +
         unpacker + " && echo 'SFTP_PRELLIX_EXTRACT_OK'";
}

}  // namespace prellix::archive
