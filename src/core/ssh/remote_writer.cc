/*
 * Splits a block of bytes into bounded write requests and runs each as a job on the session's
 * worker, where the open file lives. The coroutines take the shared state by value, so they don't
 * depend on the writer object once started.
 */
#include "ssh/remote_writer.h"

#include <algorithm>

#include "async/errors.h"
#include "ssh/remote_writer_state.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_open_file.h"
#include "ssh/ssh_error.h"

namespace prellix {

namespace {

// Each request is awaited before the next is queued, so a failure or cancellation midway leaves
// the earlier parts written. Empty input sends nothing.
Task<void> writeAll(std::shared_ptr<RemoteWriter::State> state, Bytes bytes, std::uint64_t offset) {
  if (!state || !state->file) throw StateError("The remote file is not open for writing");
  auto worker = state->file.worker();
  const std::uint64_t id = state->file.id();
  const CancellationToken cancellation = state->cancellation;
  auto data = std::make_shared<const Bytes>(std::move(bytes));
  for (std::size_t at = 0; at < data->size(); at += RemoteWriter::kMaxRequestBytes) {
    if (cancellation.cancelled()) throw OperationCancelled();
    // For 600 KiB the requests are 255, 255 and 90 KiB, at offset plus 0, 255 and 510 KiB.
    const std::size_t length = std::min(RemoteWriter::kMaxRequestBytes, data->size() - at);
    auto writeRequest = [id, data, at, length, offset, cancellation](SessionWorker& w) {
      // Checked again because the token may be set while the job waits in the queue.
      if (cancellation.cancelled()) throw OperationCancelled();
      SftpOpenFile& file = w.resource<SftpOpenFile>(id);
      file.watch(cancellation);
      file.write(data->data() + at, length, offset + at);
    };
    co_await worker->run(std::move(writeRequest));
  }
}

Task<void> closeFile(std::shared_ptr<RemoteWriter::State> state) {
  if (!state || !state->file) co_return;
  auto worker = state->file.worker();
  const std::uint64_t id = state->file.id();
  // Worker and id are copied first, since the job still needs them after this.
  state->file.forget();
  co_await worker->run([id](SessionWorker& w) {
    SftpOpenFile& file = w.resource<SftpOpenFile>(id);
    try {
      file.close();
    } catch (...) {
      // Releasing destroys the file, so it comes after the close, and on failure too.
      w.release(id);
      throw;
    }
    w.release(id);
  });
}

}  // namespace

RemoteWriter::RemoteWriter() = default;
RemoteWriter::RemoteWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
RemoteWriter::RemoteWriter(RemoteWriter&&) noexcept = default;
RemoteWriter& RemoteWriter::operator=(RemoteWriter&&) noexcept = default;
RemoteWriter::~RemoteWriter() = default;

Task<void> RemoteWriter::write(Bytes bytes, std::uint64_t offset) {
  return writeAll(state_, std::move(bytes), offset);
}

Task<void> RemoteWriter::close() {
  return closeFile(state_);
}

bool RemoteWriter::isOpen() const {
  return state_ && state_->file;
}

}  // namespace prellix
