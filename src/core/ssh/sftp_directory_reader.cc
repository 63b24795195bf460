#include "ssh/sftp_directory_reader.h"

#include <algorithm>

#include "ssh/session_worker.h"
#include "ssh/ssh_error.h"

namespace prellix {

using namespace sftp_wire;

namespace {

// The first requests are few: most folders end in them, and a request past
// the end costs the server an answer all the same.
constexpr std::size_t kFirstWindow = 4;
// The most requests in flight. OpenSSH's server answers a hundred entries per
// request, about 12 KB, in 0.5 to 1 ms nearby: 256 answers, about 3 MB (the
// widened receive window), keep it answering through a batch's trip through
// the UI thread and through a pause of ours of a couple of hundred
// milliseconds (a busy machine, the growth of a large listing), and cover a
// round trip of 100 ms at a distance.
constexpr std::size_t kMostInFlight = 256;
// On a channel shared with other jobs the answers in flight are all taken
// before a batch ends, so fewer are asked for at once there.
constexpr std::size_t kMostInFlightShared = 32;

}  // namespace

SftpDirectoryReader::SftpDirectoryReader(SessionWorker& worker, const std::string& path,
                                         CancellationToken cancellation)
    : worker_(worker), path_(path), channel_(worker.tryTakeReadChannel()), window_(kFirstWindow) {
  // Without a channel of its own the folder is read on the main one, which
  // other jobs use between batches: nothing of the listing stays in flight
  // then.
  shared_ = !channel_;
  raw_.emplace(worker, shared_ ? worker.sftp() : channel_.get());
  raw_->watch(std::move(cancellation));
  // The answers in flight must fit the receive window, or the server waits
  // for us whenever we pause.
  if (!shared_) raw_->widenReceiveWindow();
  Bytes request;
  putString(request, path.data(), path.size());
  const RawSftp::Reply reply = raw_->wait(raw_->send(kOpendir, request));
  Bytes handle;
  try {
    handle = RawSftp::handle(reply, path_);
  } catch (const SshError&) {
    // A refusal leaves nothing in flight: the channel can serve the next reader.
    worker_.returnReadChannel(std::move(channel_));
    throw;
  }
  putString(readRequest_, handle.data(), handle.size());
  // The server starts on the folder now, not after the handle has travelled
  // to the caller and the first batch back here.
  if (!shared_) fill();
}

SftpDirectoryReader::~SftpDirectoryReader() {
  if ((!channel_ && !shared_) || broken_) return;
  try {
    if (!closing_) close();
    if (!drain() || shared_) return;
    worker_.returnReadChannel(std::move(channel_));
  } catch (...) {
    // A channel that failed here is dropped with the reader.
  }
}

void SftpDirectoryReader::close() {
  try {
    // The close request carries the handle, as a read request does. Its
    // answer comes after those of the requests before it.
    inFlight_.push_back(raw_->send(kClose, readRequest_));
    closing_ = true;
  } catch (...) {
    broken_ = true;
    throw;
  }
}

void SftpDirectoryReader::fill() {
  try {
    while (inFlight_.size() < window_) inFlight_.push_back(raw_->send(kReaddir, readRequest_));
  } catch (...) {
    broken_ = true;
    throw;
  }
}

bool SftpDirectoryReader::drain() {
  try {
    for (; !inFlight_.empty(); inFlight_.pop_front()) raw_->wait(inFlight_.front());
    return true;
  } catch (...) {
    broken_ = true;
    return false;
  }
}

bool SftpDirectoryReader::read(std::size_t limit, const DirectoryEntrySink& sink) {
  std::size_t taken = 0;
  while (!ended_ && (taken < limit || (shared_ && !inFlight_.empty()))) {
    // On a shared channel the answers in flight are taken before the batch
    // ends, and no more are asked for then.
    if (taken < limit) fill();
    const std::uint32_t id = inFlight_.front();
    inFlight_.pop_front();
    RawSftp::Reply reply;
    try {
      reply = raw_->wait(id);
    } catch (...) {
      broken_ = true;
      throw;
    }
    const auto count = [&](std::string_view name, const SftpFileAttributes& attributes) {
      ++taken;
      sink(name, attributes);
    };
    try {
      ended_ = !RawSftp::names(reply, count, path_);
    } catch (const SshError&) {
      // A refusal: on a shared channel the rest is taken now, before
      // another job's requests; on our own, by the destructor.
      if (shared_ && !closing_) {
        close();
        drain();
      }
      throw;
    }
    const std::size_t most = shared_ ? kMostInFlightShared : kMostInFlight;
    if (!ended_ && window_ < most && ++answered_ >= kFirstWindow) {
      // The first requests all answered without the end: the folder is
      // large, and answers past its end cost the server next to nothing, so
      // ask as far ahead as allowed at once (at a distance each doubling
      // would be a round trip).
      window_ = most;
    }
  }
  if (ended_ && !closing_) {
    // Closed at once: the answers still owed and the close's arrive together
    // while this batch travels to its caller, and the channel is free for
    // the next job a round trip sooner. Every entry is in: a channel that
    // fails now only loses the channel.
    try {
      close();
      if (shared_) drain();
    } catch (...) {
    }
  } else if (!ended_ && !shared_) {
    // The server goes on answering while this batch travels to its caller.
    fill();
  }
  return ended_;
}

bool SftpDirectoryReader::read(std::vector<SftpDirectoryEntry>& entries, std::size_t limit) {
  return read(limit, [&entries](std::string_view name, const SftpFileAttributes& attributes) {
    entries.push_back({std::string(name), attributes});
  });
}

}  // namespace prellix
