#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "async/unique_fd.h"
#include "ssh/bytes.h"

// Blocking local file work of a job on a lane's worker thread, failing with
// the sentences the user sees.
namespace prellix::lane_jobs {

// A local file larger than a job takes whole.
struct TooLarge {};

[[noreturn]] void failLocal(const char* what, const std::string& path);

// Opens a local file for a transfer; fails with the sentence the user sees.
UniqueFd openLocal(const std::string& path, int flags, std::uint32_t createPermissions = 0666);

void closeWritten(UniqueFd& local, const std::string& path);

void writeLocal(const std::string& path, const Bytes& bytes, std::uint32_t createPermissions);

// Throws TooLarge for a file of more than limit bytes.
void readLocal(const std::string& path, std::uint64_t limit, Bytes& bytes);

void pwriteAll(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset);

}  // namespace prellix::lane_jobs
