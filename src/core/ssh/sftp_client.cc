/*
 * Turns each SFTP operation into a job on the session worker and resumes the awaiting coroutine
 * with its result. Simple requests finish in one job and report failure through failSftp, which
 * always throws. Listings and writers span several jobs, so their open handle stays with the
 * worker under an id, and a WorkerResourceRef holds it from the coroutine's side. Jobs capture
 * their arguments by value because they run on another thread.
 */
#include "ssh/sftp_client.h"

#include <fcntl.h>

#include "ssh/libssh_attributes.h"
#include "ssh/remote_writer_state.h"
#include "ssh/session_worker.h"
#include "ssh/sftp_directory_reader.h"
#include "ssh/sftp_open_file.h"
#include "ssh/ssh_error.h"
#include "ssh/worker_resource_ref.h"

namespace prellix {

namespace {

// Entries taken per worker job while listing: large folders are read in
// several jobs so that other requests of the session get their turn.
constexpr std::size_t kListingBatch = 4096;

// Wraps a client that already exists in a task, the form in which RemoteReader asks for one.
Task<std::shared_ptr<SftpClient>> ready(std::shared_ptr<SftpClient> client) {
  co_return client;
}

}  // namespace

SftpClient::SftpClient(std::shared_ptr<SessionWorker> worker) : worker_(std::move(worker)) {}

SftpClient::~SftpClient() = default;

Task<std::vector<SftpDirectoryEntry>> SftpClient::readDirectory(std::string path) {
  // Shared because the sink is copied into every batch job. The worker fills the list and this
  // coroutine reads it only after the last job, so no lock is needed.
  auto entries = std::make_shared<std::vector<SftpDirectoryEntry>>();
  DirectoryEntrySink sink = [entries](std::string_view name, const SftpFileAttributes& attributes) {
    entries->push_back({std::string(name), attributes});
  };
  auto reading = readDirectory(std::move(path), std::move(sink), {});
  co_await std::move(reading);
  co_return std::move(*entries);
}

// Gives true when the folder was read to its end and false when afterBatch stopped it;
// cancellation throws instead.
Task<bool> SftpClient::readDirectory(std::string path, DirectoryEntrySink sink,
                                     std::function<bool()> afterBatch, CancellationToken cancellation) {
  // This copy keeps the worker alive across the suspensions below, without going back to the
  // member.
  auto worker = worker_;
  auto openDirectory = [path, cancellation](SessionWorker& w) {
    return w.adopt(std::make_unique<SftpDirectoryReader>(w, path, cancellation));
  };
  const std::uint64_t id = co_await worker->run(std::move(openDirectory));
  // Dropping the hold closes the folder on the worker after the last batch
  // has been handed over.
  WorkerResourceRef dir(worker, id);
  for (;;) {
    // Checked between jobs, before another batch is queued; the throw also drops the hold on the
    // folder.
    if (cancellation.cancelled()) throw OperationCancelled();
    auto readBatch = [id, sink, afterBatch](SessionWorker& w) {
      const bool end = w.resource<SftpDirectoryReader>(id).read(kListingBatch, sink);
      // Runs on the worker thread after every batch, the last included. Without a callback the
      // listing simply goes on.
      const bool more = !afterBatch || afterBatch();
      return std::pair{end, more};
    };
    auto batch = worker->run(std::move(readBatch));
    const auto [end, more] = co_await std::move(batch);
    // The end is tested first, so a callback that says stop on the final batch still yields true.
    if (end) co_return true;
    if (!more) co_return false;
  }
}

Task<SftpFileAttributes> SftpClient::stat(std::string path) {
  auto worker = worker_;
  auto request = [path](SessionWorker& w) {
    // Follows symbolic links, so the attributes are those of the target.
    SftpAttributesPtr raw(sftp_stat(w.sftp(), path.c_str()));
    if (!raw) w.failSftp(path);
    return attributesFrom(*raw);
  };
  co_return co_await worker->run(std::move(request));
}

Task<std::string> SftpClient::realPath(std::string path) {
  auto worker = worker_;
  auto request = [path](SessionWorker& w) {
    char* canonical = sftp_canonicalize_path(w.sftp(), path.c_str());
    if (!canonical) w.failSftp(path);
    // Copied before the library's string is freed, which has to be done with libssh's own
    // function.
    std::string result = canonical;
    ssh_string_free_char(canonical);
    return result;
  };
  co_return co_await worker->run(std::move(request));
}

Task<void> SftpClient::makeDirectory(std::string path, std::uint32_t permissions) {
  auto worker = worker_;
  auto request = [path, permissions](SessionWorker& w) {
    if (sftp_mkdir(w.sftp(), path.c_str(), mode_t(permissions)) != SSH_OK) w.failSftp(path);
  };
  co_await worker->run(std::move(request));
}

Task<void> SftpClient::rename(std::string oldPath, std::string newPath) {
  auto worker = worker_;
  auto request = [oldPath, newPath](SessionWorker& w) {
    // Of the two paths, the error names the old one.
    if (sftp_rename(w.sftp(), oldPath.c_str(), newPath.c_str()) != SSH_OK) w.failSftp(oldPath);
  };
  co_await worker->run(std::move(request));
}

Task<void> SftpClient::removeFile(std::string path) {
  auto worker = worker_;
  auto request = [path](SessionWorker& w) {
    if (sftp_unlink(w.sftp(), path.c_str()) != SSH_OK) w.failSftp(path);
  };
  co_await worker->run(std::move(request));
}

Task<void> SftpClient::removeDirectory(std::string path) {
  auto worker = worker_;
  auto request = [path](SessionWorker& w) {
    // The protocol removes only empty directories, so callers clear the contents first.
    if (sftp_rmdir(w.sftp(), path.c_str()) != SSH_OK) w.failSftp(path);
  };
  co_await worker->run(std::move(request));
}

RemoteReader SftpClient::openReader(std::string path, ReadOptions options) {
  // No worker job is run here. The lambda's shared reference keeps this client alive for the
  // reader, so the client must itself be owned by a shared_ptr.
  return RemoteReader([self = shared_from_this()] { return ready(self); }, std::move(path),
                      std::move(options));
}

Task<RemoteWriter> SftpClient::openWriter(std::string path, WriteMode mode, CancellationToken cancellation,
                                          std::uint32_t createPermissions, std::uint64_t expectedBytes) {
  auto self = shared_from_this();
  auto worker = worker_;
  // Without truncate there is no O_CREAT: the file must already exist, its contents are kept, and
  // createPermissions has nothing to apply to.
  const int flags = mode == WriteMode::truncate ? (O_WRONLY | O_CREAT | O_TRUNC) : O_WRONLY;
  auto openFile = [path, flags, createPermissions, expectedBytes](SessionWorker& w) {
    return w.adopt(std::make_unique<SftpOpenFile>(w, path, flags, createPermissions, expectedBytes));
  };
  const std::uint64_t id = co_await worker->run(std::move(openFile));
  // Reached only once the open succeeded, as a refusal is thrown from the await above. From here
  // the state holds both the client and the remote handle.
  auto state = std::make_shared<RemoteWriter::State>();
  state->client = self;
  state->file = WorkerResourceRef(worker, id);
  state->cancellation = cancellation;
  co_return RemoteWriter(state);
}

}  // namespace prellix
