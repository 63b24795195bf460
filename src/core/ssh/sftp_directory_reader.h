#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ssh/libssh_handles.h"
#include "ssh/sftp_file_attributes.h"
#include "ssh/worker_resource.h"

namespace prellix {

class SessionWorker;

// The worker side of a folder listing, read in batches so that other jobs of
// the session run between them. Each batch keeps several READDIR requests in
// flight on the handle and takes their answers in order, so that a large
// folder costs a few round trips, not one per hundred entries. Worker thread
// only.
class SftpDirectoryReader : public WorkerResource {
 public:
  SftpDirectoryReader(SessionWorker& worker, const std::string& path);

  // Appends about limit entries (servers answer up to about a hundred per
  // request; without "." and ".."); true at the end.
  bool read(std::vector<SftpDirectoryEntry>& entries, std::size_t limit);

 private:
  SessionWorker& worker_;
  std::string path_;
  SftpDirPtr dir_;
  bool first_ = true;
};

}  // namespace prellix
