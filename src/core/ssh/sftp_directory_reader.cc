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
// request, about 12 KB: enough to cover a batch's trip through the UI thread
// on loopback, and a round trip of 100 ms at a distance.
constexpr std::size_t kMostInFlight = 128;

}  // namespace

SftpDirectoryReader::SftpDirectoryReader(SessionWorker& worker, const std::string& path)
    : worker_(worker), channel_(worker.takeReadChannel()), window_(kFirstWindow) {
  raw_.emplace(worker, channel_.get());
  Bytes request;
  putString(request, path.data(), path.size());
  const RawSftp::Reply reply = raw_->wait(raw_->send(kOpendir, request));
  Bytes handle;
  try {
    handle = RawSftp::handle(reply);
  } catch (const SshError&) {
    // A refusal leaves nothing in flight: the channel can serve the next reader.
    worker_.returnReadChannel(std::move(channel_));
    throw;
  }
  putString(readRequest_, handle.data(), handle.size());
}

SftpDirectoryReader::~SftpDirectoryReader() {
  if (!channel_ || broken_) return;
  try {
    if (!closing_) close();
    if (!drain()) return;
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
  while (!ended_ && taken < limit) {
    fill();
    const std::uint32_t id = inFlight_.front();
    inFlight_.pop_front();
    RawSftp::Reply reply;
    try {
      reply = raw_->wait(id);
    } catch (...) {
      broken_ = true;
      throw;
    }
    // Answers still in flight after a refusal are taken by the destructor.
    ended_ = !RawSftp::names(reply, [&](std::string_view name, const SftpFileAttributes& attributes) {
      ++taken;
      sink(name, attributes);
    });
    if (!ended_ && window_ < kMostInFlight && ++answered_ >= kFirstWindow) {
      // The first requests all answered without the end: the folder is
      // large, and answers past its end cost the server next to nothing, so
      // ask as far ahead as allowed at once (at a distance each doubling
      // would be a round trip).
      window_ = kMostInFlight;
    }
  }
  if (ended_ && !closing_) {
    // Closed at once: the answers still owed and the close's arrive together
    // while this batch travels to its caller, and the channel is free for
    // the next job a round trip sooner. Every entry is in: a channel that
    // fails now only loses the channel.
    try {
      close();
    } catch (...) {
    }
  } else if (!ended_) {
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
