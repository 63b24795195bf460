#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation.h"
#include "ssh/bytes.h"
#include "ssh/libssh_handles.h"
#include "ssh/raw_sftp.h"
#include "ssh/sftp_file_attributes.h"
#include "ssh/worker_resource.h"

namespace prellix {

class SessionWorker;

// The worker side of a folder listing, read in batches so that other jobs of
// the session run between them. The folder is read on an SFTP channel of its
// own, with READDIR requests kept in flight also between batches, so that the
// server goes on answering while a batch travels to its caller: a large folder
// costs a few round trips, and the server never waits for us. Worker thread
// only.
class SftpDirectoryReader : public WorkerResource {
 public:
  // A raised cancellation ends a wait for the server at once (the channel
  // is then dropped, see RawSftp::watch).
  SftpDirectoryReader(SessionWorker& worker, const std::string& path, CancellationToken cancellation = {});
  // Closes the folder (if the end was not reached) and takes the answers
  // still owed, so that the channel can serve the next reader.
  ~SftpDirectoryReader() override;

  // Hands about limit entries to sink, whole answers at a time (servers answer
  // up to about a hundred per request; without "." and ".."); true at the end.
  bool read(std::size_t limit, const DirectoryEntrySink& sink);
  bool read(std::vector<SftpDirectoryEntry>& entries, std::size_t limit);

 private:
  void fill();
  // Sends the close request behind the read requests in flight.
  void close();
  // Every answer still owed (the close's included); false when the channel
  // broke on the way.
  bool drain();

  SessionWorker& worker_;
  // What the folder was opened as, for the failures it names.
  std::string path_;
  // Declared before raw_, which reads and writes on it.
  SftpSessionPtr channel_;
  std::optional<RawSftp> raw_;
  Bytes readRequest_;
  std::deque<std::uint32_t> inFlight_;
  std::size_t window_;
  std::size_t answered_ = 0;
  bool ended_ = false;
  bool closing_ = false;
  bool broken_ = false;
  bool shared_ = false;  // on the worker's main channel
};

}  // namespace prellix
