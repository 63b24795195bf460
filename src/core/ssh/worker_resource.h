#pragma once

namespace prellix {

// Something a session worker owns for a caller between jobs: an open remote
// file, a folder being read, a running command. It is created, used and
// destroyed only on that worker's thread, and destroyed before the SFTP and
// SSH sessions it depends on.
class WorkerResource {
 public:
  WorkerResource() = default;
  WorkerResource(const WorkerResource&) = delete;
  WorkerResource& operator=(const WorkerResource&) = delete;
  virtual ~WorkerResource() = default;
};

}  // namespace prellix
