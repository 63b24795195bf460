/*
 * Relays TCP connections on loopback to a target port, holding the bytes back for half the round
 * trip in each direction. An acceptor thread pairs each client with a new connection to the
 * target, and relay() gives the pair four threads: a reader and a writer per direction. The reader
 * stamps what arrives with a due time and queues it in the shared Direction; the writer sleeps
 * until that time and sends it on. Destruction ends the acceptor first, then wakes and joins the
 * relay threads.
 */
#include "support/delay_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace prellix::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 256 * 1024;

struct Chunk {
  Clock::time_point due;
  std::vector<char> bytes;  // empty: the end of the stream
};

// One direction of one connection.
struct Direction {
  // Guards the fields below; both threads of the direction wait on changed, so each change to them
  // is followed by a notify.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> chunks;
  // Bytes taken in but not yet fully sent, including a chunk the writer has already popped.
  std::size_t queued = 0;
  bool stopped = false;
};

// The port stays 0, so the kernel picks a free one, which the constructor reads back with
// getsockname().
int listenOnLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind: " + std::string(std::strerror(errno)));
  }
  return fd;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Without this, small writes could wait for earlier ones to be acknowledged, adding delay beyond
// the one asked for.
void noDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

struct DelayLine::State {
  int listener = -1;
  int port = 0;
  int targetPort = 0;
  Clock::duration oneWay{};
  std::size_t bufferCap = 0;
  std::atomic<bool> closing{false};
  std::atomic<bool> frozen{false};
  std::mutex mutex;
  std::vector<int> sockets;
  std::vector<std::shared_ptr<Direction>> directions;
  std::vector<std::thread> threads;
  std::thread acceptor;

  void read(int from, std::shared_ptr<Direction> direction) {
    std::vector<char> buffer(kReadBytes);
    for (;;) {
      const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      // Each chunk holds only what arrived: many small ones must not cost a
      // whole buffer each.
      std::vector<char> bytes(buffer.data(), buffer.data() + (got > 0 ? got : 0));
      // End of stream and a receive error both leave bytes empty. The empty chunk is queued like
      // data, so the end arrives after everything before it and just as late.
      const bool end = bytes.empty();
      std::unique_lock lock(direction->mutex);
      // Room is checked before adding, so one read may overshoot: with a cap of 100000 and 99999
      // queued, a full 262144-byte read still goes in. While this waits nothing is received, and
      // TCP flow control slows the sender.
      direction->changed.wait(lock, [&] { return direction->queued < bufferCap || direction->stopped; });
      if (direction->stopped) return;
      direction->queued += bytes.size();
      direction->chunks.push_back({Clock::now() + oneWay, std::move(bytes)});
      direction->changed.notify_all();
      if (end) return;
    }
  }

  void write(int to, int from, std::shared_ptr<Direction> direction) {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(direction->mutex);
        direction->changed.wait(lock, [&] { return !direction->chunks.empty() || direction->stopped; });
        if (direction->stopped) return;
        const auto due = direction->chunks.front().due;
        // True only when stopped; newly queued chunks wake the wait but do not shorten it. The
        // front chunk is the earliest due, since one reader stamps them in order.
        if (direction->changed.wait_until(lock, due, [&] { return direction->stopped; })) return;
        chunk = std::move(direction->chunks.front());
        direction->chunks.pop_front();
      }
      while (frozen && !closing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Only the sending half is shut, so the opposite direction can still finish its data.
      if (chunk.bytes.empty()) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      std::size_t at = 0;
      while (at < chunk.bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = ::send(to, chunk.bytes.data() + at, chunk.bytes.size() - at, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
          // The peer is gone: stop taking from the other side too.
          ::shutdown(from, SHUT_RD);
          std::lock_guard lock(direction->mutex);
          // The shutdown wakes a reader blocked in recv(); this flag releases one waiting for
          // room.
          direction->stopped = true;
          direction->changed.notify_all();
          return;
        }
        at += std::size_t(sent);
      }
      std::lock_guard lock(direction->mutex);
      // Released only after the whole chunk is sent, so a slow receiver holds the reader back too.
      direction->queued -= chunk.bytes.size();
      direction->changed.notify_all();
    }
  }

  void relay(int client, int server) {
    noDelay(client);
    noDelay(server);
    auto up = std::make_shared<Direction>();
    auto down = std::make_shared<Direction>();
    std::lock_guard lock(mutex);
    sockets.push_back(client);
    sockets.push_back(server);
    directions.push_back(up);
    directions.push_back(down);
    threads.emplace_back([this, client, up] { read(client, up); });
    threads.emplace_back([this, server, client, up] { write(server, client, up); });
    threads.emplace_back([this, server, down] { read(server, down); });
    threads.emplace_back([this, client, server, down] { write(client, server, down); });
  }

  void accept() {
    while (!closing) {
      pollfd ready{listener, POLLIN, 0};
      // The 100 ms limit lets the loop notice closing even when no client comes.
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = connectTo(targetPort);
      if (server < 0) {
        ::close(client);
        continue;
      }
      relay(client, server);
    }
  }
};

DelayLine::DelayLine(int targetPort, std::chrono::microseconds roundTrip, std::size_t bufferCap)
    : state_(std::make_shared<State>()) {
  state_->targetPort = targetPort;
  // A round trip of 50 ms becomes 25 ms each way.
  state_->oneWay = roundTrip / 2;
  state_->bufferCap = bufferCap;
  state_->listener = listenOnLoopback();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  // Started last, because the thread reads the fields set above. The bare pointer holds because
  // the destructor joins the thread.
  state_->acceptor = std::thread([state = state_.get()] { state->accept(); });
}

DelayLine::~DelayLine() {
  state_->closing = true;
  // Once the acceptor is joined, no relay() can add sockets or threads behind the steps below.
  state_->acceptor.join();
  {
    std::lock_guard lock(state_->mutex);
    for (const int fd : state_->sockets) ::shutdown(fd, SHUT_RDWR);
    for (const auto& direction : state_->directions) {
      std::lock_guard directionLock(direction->mutex);
      direction->stopped = true;
      direction->changed.notify_all();
    }
  }
  for (auto& thread : state_->threads) thread.join();
  // Closed only after the joins, so no thread can use a descriptor number that has been given out
  // again.
  for (const int fd : state_->sockets) ::close(fd);
  ::close(state_->listener);
}

int DelayLine::port() const {
  return state_->port;
}

// Connections stay open but nothing more is sent: writers hold their due chunk until destruction,
// while readers go on filling the queue up to the cap. A send already under way still completes.
void DelayLine::freeze() {
  state_->frozen = true;
}

}  // namespace prellix::test
