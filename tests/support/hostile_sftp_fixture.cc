/*
 * Runs an sshd whose sftp subsystem is a Python script, and counts the requests that script logs.
 * The log folder is made first because its path is part of the subsystem command, and it is
 * removed only after sshd has stopped.
 */
#include "support/hostile_sftp_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace prellix::test {

HostileSftpFixture::HostileSftpFixture(const std::string& mode) {
  char templ[] = "/tmp/prellix-hostile-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  logDir_ = templ;
  // The subsystem runs as whichever account logged in.
  chmod(logDir_.c_str(), 0777);
  SshdOptions options;
  options.sftpSubsystem = std::string("/usr/bin/python3 ") + PRELLIX_TEST_SUPPORT_DIR +
                          "/hostile_sftp_server.py --mode " + mode + " --log " + logDir_ + "/requests.log";
  sshd_ = std::make_unique<SshdFixture>(std::move(options));
}

HostileSftpFixture::~HostileSftpFixture() {
  // Stopped sessions are killed with the rest.
  sshd_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(logDir_, ignored);
}

int HostileSftpFixture::requests(const std::string& kind) const {
  std::ifstream log(logDir_ + "/requests.log");
  int count = 0;
  // The whole line has to match, so "READ" does not count "READDIR". Without a log file the count
  // is 0.
  for (std::string line; std::getline(log, line);) count += line == kind;
  return count;
}

}  // namespace prellix::test
