#include "ssh/tcp_connector.h"

#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "ssh/ssh_error.h"

namespace prellix {

namespace {

using Clock = TcpConnector::Clock;

int millisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, 60'000));
}

// What a lookup thread hands back; shared, so that an abandoned lookup can
// still finish safely after its caller has gone.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::vector<TcpAddress> addresses;
  std::exception_ptr error;
};

}  // namespace

std::vector<TcpAddress> resolveWithSystem(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    throw SshError(SshErrorKind::connect, "Failed to resolve hostname " + host + " (" + reason + ")");
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
  std::vector<TcpAddress> addresses;
  for (const addrinfo* item = found; item; item = item->ai_next) {
    if (item->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TcpAddress address;
    std::memcpy(&address.address, item->ai_addr, item->ai_addrlen);
    address.length = item->ai_addrlen;
    addresses.push_back(address);
  }
  return addresses;
}

std::vector<TcpAddress> TcpConnector::resolve(const HostResolver& resolver, const std::string& host, int port,
                                              Clock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  // getaddrinfo has no time limit of its own: it runs on a thread of its own,
  // which is left to finish by itself when the deadline passes first.
  std::thread([lookup, resolver, host, port] {
    std::vector<TcpAddress> addresses;
    std::exception_ptr error;
    try {
      addresses = resolver(host, port);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(lookup->mutex);
    lookup->addresses = std::move(addresses);
    lookup->error = error;
    lookup->done = true;
    lookup->finished.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) throw TcpTimedOut();
  // Taken out under the lock, so that the lookup thread never releases the
  // error object this thread is still reading.
  if (lookup->error) std::rethrow_exception(std::exchange(lookup->error, nullptr));
  return std::move(lookup->addresses);
}

UniqueFd TcpConnector::connectFirst(const std::vector<TcpAddress>& addresses, Clock::time_point deadline,
                                    std::chrono::milliseconds stagger) {
  std::vector<UniqueFd> pending;
  std::size_t next = 0;
  int lastError = 0;
  Clock::time_point nextStart = Clock::now();
  for (;;) {
    if (Clock::now() >= deadline) throw TcpTimedOut();
    // Start the next address when nothing is in flight, or when what is in
    // flight has been silent for the stagger.
    while (next < addresses.size() && (pending.empty() || Clock::now() >= nextStart)) {
      const TcpAddress& target = addresses[next++];
      UniqueFd fd(::socket(target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (fd.get() < 0) {
        lastError = errno;
        continue;
      }
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0)
        return fd;
      if (errno != EINPROGRESS) {
        lastError = errno;
        continue;
      }
      pending.push_back(std::move(fd));
      nextStart = Clock::now() + stagger;
    }
    if (pending.empty()) {
      throw SshError(SshErrorKind::connect,
                     lastError != 0 ? std::strerror(lastError) : "No address to connect to");
    }

    const Clock::time_point wakeAt = next < addresses.size() ? std::min(deadline, nextStart) : deadline;
    std::vector<pollfd> waiting;
    for (const auto& fd : pending) waiting.push_back({fd.get(), POLLOUT, 0});
    const int ready = ::poll(waiting.data(), waiting.size(), millisecondsUntil(wakeAt));
    if (ready < 0 && errno != EINTR) throw SshError(SshErrorKind::connect, std::strerror(errno));
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (waiting[i].revents == 0) continue;
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(waiting[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error == 0) return std::move(pending[i]);
      lastError = error;
      pending.erase(pending.begin() + std::ptrdiff_t(i));
    }
  }
}

}  // namespace prellix
