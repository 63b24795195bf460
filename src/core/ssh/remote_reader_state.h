#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ssh/remote_reader.h"
#include "ssh/worker_resource_ref.h"

namespace prellix {

class ChunkReadAhead;
class SftpClient;

// Shared by a RemoteReader and its running next(), so that moving the reader
// while a chunk is on its way is harmless.
struct RemoteReader::State {
  ClientSource clientSource;
  std::string path;
  ReadOptions options;
  std::shared_ptr<SftpClient> client;  // keeps a lane's connection alive
  WorkerResourceRef pipeline;
  std::shared_ptr<ChunkReadAhead> readAhead;
  bool started = false;
  bool ended = false;
  std::optional<std::uint64_t> reportedSize;
  std::uint64_t delivered = 0;
};

}  // namespace prellix
