#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A private folder for the files one fuzzer writes on every input, made once
// and removed when the run ends. In memory where /dev/shm is there: files are
// written, and synced, thousands of times a second.
inline std::string scratchFolder(const std::string& name) {
  static std::string made;
  if (!made.empty()) return made;
  const std::string parent = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string templ = parent + "/prellix-fuzz-" + name + "-XXXXXX";
  if (!::mkdtemp(templ.data())) std::abort();
  made = templ;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}
