#pragma once

#include <memory>

#include "async/cancellation.h"
#include "ssh/remote_writer.h"
#include "ssh/worker_resource_ref.h"

namespace prellix {

class SftpClient;

// Shared by a RemoteWriter and its running writes, so that moving the writer
// while a write is in flight is harmless.
struct RemoteWriter::State {
  std::shared_ptr<SftpClient> client;  // keeps a lane's connection alive
  WorkerResourceRef file;
  CancellationToken cancellation;
};

}  // namespace prellix
