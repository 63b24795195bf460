/*
 * Passes a worker's resource id between refs by move and posts its release to that worker on reset
 * or destruction.
 */
#include "ssh/worker_resource_ref.h"

#include <utility>

#include "ssh/session_worker.h"

namespace prellix {

WorkerResourceRef::WorkerResourceRef(std::shared_ptr<SessionWorker> worker, std::uint64_t id)
    : worker_(std::move(worker)), id_(id) {}

// Zeroing the source's id keeps its destructor from posting a second release.
WorkerResourceRef::WorkerResourceRef(WorkerResourceRef&& other) noexcept
    : worker_(std::move(other.worker_)), id_(std::exchange(other.id_, 0)) {}

WorkerResourceRef& WorkerResourceRef::operator=(WorkerResourceRef&& other) noexcept {
  if (this != &other) {
    reset();
    worker_ = std::move(other.worker_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

WorkerResourceRef::~WorkerResourceRef() {
  reset();
}

void WorkerResourceRef::reset() {
  if (id_ != 0 && worker_) {
    // The lambda copies the id because forget() clears id_ right after posting.
    worker_->post([id = id_](SessionWorker& worker) { worker.release(id); });
  }
  forget();
}

void WorkerResourceRef::forget() {
  id_ = 0;
  worker_.reset();
}

}  // namespace prellix
