#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/shared_result.h"
#include "async/task.h"
#include "async/task_scope.h"
#include "features/transfer/remote_side.h"

namespace prellix {

class SftpClient;

// The connections the executors move bytes over, per server: extra SSH
// connections ("lanes") where the server takes them, else the server's
// browsing session alone.
//
// One connection is capped by the server's one process per connection, so
// several lanes move parts of a large file, or several files of a folder, in
// parallel, and browsing (which never uses a lane) does not wait behind a
// transfer. A lane is lent to a few streams at once, so that one stream's
// waits (the local disk, the UI thread) leave the connection busy; the
// browsing session is lent to one stream at a time, to leave room for browsing.
//
// The first lane opens on first use, the others (up to maxLanes per server)
// when streams wait for them; they close after the server's connections have
// been unused for idleClose; lanes whose connection closed (channel lanes of
// a browsing session that was disconnected) are dropped before slots are
// handed out. While the first lane logs in, the browsing session lends its
// one slot, so that bytes move from the start; once a lane is open the
// session is not lent again. While the server can take more lanes, each open
// lane lends one slot: a second stream on it would wait behind the first on
// its one worker, where a lane of its own runs it at once.
// A server that refuses the first extra login gets no lanes and is not asked
// again before refusedRetry has passed; its transfers use the browsing
// session. A server that refuses a later one limits connections: its
// transfers go on over the lanes it took, and no more than those are asked
// for again while the pool lives. UI thread only.
class TransferLanePool : public std::enable_shared_from_this<TransferLanePool> {
 public:
  // Opens one extra connection to a server (same credentials and host-key
  // check as its browsing session).
  using Opener = std::function<Task<std::shared_ptr<SftpClient>>(std::string serverId)>;
  // The server's browsing session.
  using SessionSide = std::function<std::shared_ptr<RemoteSide>(const std::string& serverId)>;

  struct Options {
    std::size_t maxLanes = 4;
    // Streams a lane serves at once.
    std::size_t streamsPerLane = 2;
    std::chrono::milliseconds idleClose{30000};
    std::chrono::milliseconds refusedRetry{60000};
  };

 private:
  struct Connection {
    std::shared_ptr<RemoteSide> side;
    bool isLane = false;
    std::size_t holders = 0;
    // Not lent again, and dropped once nobody holds it: a connection that
    // failed, or the browsing session once a lane has taken over from it.
    bool broken = false;
  };

 public:
  // One share of a connection, held until it is destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(std::weak_ptr<TransferLanePool> pool, std::string serverId, std::shared_ptr<Connection> connection);
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    const std::shared_ptr<RemoteSide>& side() const;
    bool isLane() const;
    // The connection failed (a dropped network, a restarted server): it is
    // not handed out again and closes once nobody uses it.
    void discard();

   private:
    void giveBack();
    std::weak_ptr<TransferLanePool> pool_;
    std::string serverId_;
    std::shared_ptr<Connection> connection_;
  };

  static std::shared_ptr<TransferLanePool> create(SessionSide sessionSide, Opener opener, Options options);
  TransferLanePool(SessionSide sessionSide, Opener opener, Options options);
  TransferLanePool(const TransferLanePool&) = delete;
  TransferLanePool& operator=(const TransferLanePool&) = delete;

  // Starts opening the server's lanes, if it has none, without waiting.
  void warm(const std::string& serverId);
  // The server's browsing session, for the steps before the first byte
  // (walks, totals, folders), which run while its lanes open.
  std::shared_ptr<RemoteSide> session(const std::string& serverId) const { return sessionSide_(serverId); }

  // How many slots the server can lend at once, counting the lanes still to
  // open; starts opening them when it has none, without waiting for them.
  Task<std::size_t> capacity(std::string serverId);
  // Waits until the server's first lane is open or refused.
  Task<void> settled(std::string serverId);
  // Up to count slots of the server, on different connections where it has
  // enough; waits in turn for free ones. Fewer than count only when the
  // server has fewer.
  Task<std::vector<Slot>> checkout(std::string serverId, std::size_t count);

  // Lanes open now for the server.
  std::size_t openLanes(const std::string& serverId) const;
  // The most lanes the server is known to take, once it refused one more.
  std::optional<std::size_t> laneLimit(const std::string& serverId) const;
  // The server's lanes are channels of its one connection, not connections
  // of their own: as the open ones are, else as the last ones were (before
  // its first lane has opened: not).
  bool lanesShareConnection(const std::string& serverId) const;

 private:
  struct Waiter {
    std::size_t count = 0;
    std::vector<std::shared_ptr<Connection>> granted;
    SharedResult<bool> wake;
  };
  struct Server {
    std::vector<std::shared_ptr<Connection>> connections;
    std::optional<SharedResult<bool>> opening;
    std::size_t lanesPending = 0;
    // Lanes the server would still take, opened when streams wait for them.
    std::size_t lanesToOpen = 0;
    bool lanesShared = false;
    std::optional<std::chrono::steady_clock::time_point> refusedAt;
    // The most lanes the server took at once, once it refused one more.
    std::optional<std::size_t> laneLimit;
    bool laneRefused = false;
    std::deque<std::shared_ptr<Waiter>> waiters;
    std::uint64_t idleGeneration = 0;
  };

  void dropClosedLanes(Server& server);
  Task<void> ensureConnections(std::string serverId);
  void addSession(const std::string& serverId, Server& server);
  Task<void> openLanes(std::string serverId, SharedResult<bool> firstDone);
  Task<void> openOneMore(std::string serverId);
  void openForWaiters(const std::string& serverId);
  std::size_t sharesOf(const Connection& connection) const;
  std::size_t lendable(const Server& server, const Connection& connection) const;
  std::size_t usable(const Server& server) const;
  std::size_t capacityOf(const Server& server) const;
  std::size_t free(const Server& server) const;
  std::vector<std::shared_ptr<Connection>> take(Server& server, std::size_t count);
  void giveBack(const std::string& serverId, const std::shared_ptr<Connection>& connection);
  void serve(const std::string& serverId);
  void startIdleTimer(const std::string& serverId);
  static Task<void> closeWhenIdle(std::weak_ptr<TransferLanePool> pool, std::string serverId,
                                  std::uint64_t generation, std::chrono::milliseconds after);

  SessionSide sessionSide_;
  Opener opener_;
  Options options_;
  std::map<std::string, Server> servers_;
  TaskScope tasks_{"the transfer lane pool"};
};

}  // namespace prellix
