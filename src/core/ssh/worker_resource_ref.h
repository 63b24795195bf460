#pragma once

#include <cstdint>
#include <memory>

namespace prellix {

class SessionWorker;

// The UI side's hold on a resource that lives on a session worker. Dropping it
// releases the resource on the worker, in the background.
class WorkerResourceRef {
 public:
  WorkerResourceRef() = default;
  WorkerResourceRef(std::shared_ptr<SessionWorker> worker, std::uint64_t id);
  WorkerResourceRef(WorkerResourceRef&& other) noexcept;
  WorkerResourceRef& operator=(WorkerResourceRef&& other) noexcept;
  WorkerResourceRef(const WorkerResourceRef&) = delete;
  WorkerResourceRef& operator=(const WorkerResourceRef&) = delete;
  ~WorkerResourceRef();

  explicit operator bool() const { return id_ != 0; }
  std::uint64_t id() const { return id_; }
  const std::shared_ptr<SessionWorker>& worker() const { return worker_; }

  // Queues the release on the worker and lets go.
  void reset();
  // Lets go without releasing: the worker has already done it or will.
  void forget();

 private:
  std::shared_ptr<SessionWorker> worker_;
  std::uint64_t id_ = 0;
};

}  // namespace prellix
