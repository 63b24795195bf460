#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Names, paths and remote shell commands of the compress and extract
// operations. Everything a user or a server chose (paths, file names) enters a
// command only as a single-quoted shell value, so it stays data whatever it
// holds.
namespace prellix::archive {

// value with every single quote written as '\'' ; the caller supplies the
// enclosing quotes.
std::string quoteShellValue(std::string_view value);

// A value that a program will read as an operand must not begin with "-",
// or the program would take it for an option; "./" in front names the same
// file. Other values are returned unchanged.
std::string asOperand(std::string value);

// POSIX path pieces, without touching the file system.
std::string baseName(std::string_view path);      // text after the last "/"
std::string parentFolder(std::string_view path);  // "." for a bare name, "/" for a root child
std::string joinPath(std::string_view folder, std::string_view name);  // one "/" between

// The item path with one trailing "/" removed, when longer than one character.
std::string normalisedItemPath(std::string_view path);

// "<base>.zip" for one item with a base name, else "archive_<nowMs>.zip".
std::string archiveNameFor(const std::vector<std::string>& normalisedPaths, std::int64_t nowMs);

// The last extension of the archive's file name with its dot, lower-cased
// (x.tar.gz gives ".gz"); empty when there is none.
std::string archiveExtension(std::string_view archivePath);

// The file name without its last extension, or without ".tar.gz" entirely.
std::string archiveBase(std::string_view archivePath);

enum class ArchiveKind { zip, tar, gzipTar, unsupported };
// How an archive with this extension is unpacked on a server.
ArchiveKind remoteArchiveKind(std::string_view extension);

// The local time as yyyyMMdd_HHmmss.
std::string extractTimestamp();
std::int64_t nowMilliseconds();

// In <folder>: zip -r of the names into a fresh file in a private temporary
// folder there, renamed to <archive> only when zip succeeds, so the archive
// holds exactly the named entries; fails with zip's status and error text.
std::string buildRemoteCompressCommand(const std::vector<std::string>& paths, std::int64_t nowMs);

// Unpacks into destination/base, or destination/base_<timestamp> when that
// name is taken. A failed mkdir or an unpacker's error exit fails the command
// with its own error text; unzip's warnings-only exit (1) counts as success, and
// wildcards in a zip's name stand for themselves. Throws "Unsupported archive
// format: <ext>" for anything but .zip, .gz, .tgz and .tar.
std::string buildRemoteExtractCommand(const std::string& archivePath, const std::string& destinationPath,
                                      const std::string& timestamp);

}  // namespace prellix::archive
