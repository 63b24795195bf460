/*
 * Lends shares of connections to transfers, per server: the browsing session at first, then extra
 * logged-in lanes once a login succeeds. A checkout makes sure there are connections, takes shares
 * or waits in line, and returns them as slots; a slot that goes away gives its share back, which
 * serves the line and may start the idle timer. The coroutines work on the same entry in servers_
 * without a lock, so the stretch between two waits must leave its counters, connections and
 * waiters consistent.
 */
#include "features/transfer/transfer_lane_pool.h"

#include <algorithm>

#include "features/transfer/sftp_client_side.h"
#include "ssh/sftp_client.h"

namespace prellix {

// Takes over a share that take() has already added to holders, so nothing is counted here.
TransferLanePool::Slot::Slot(std::weak_ptr<TransferLanePool> pool, std::string serverId,
                             std::shared_ptr<Connection> connection)
    : pool_(std::move(pool)), serverId_(std::move(serverId)), connection_(std::move(connection)) {}

// The moved-from slot is left without a connection, so its destructor gives nothing back and the
// share is returned once.
TransferLanePool::Slot::Slot(Slot&& other) noexcept
    : pool_(std::exchange(other.pool_, {})),
      serverId_(std::move(other.serverId_)),
      connection_(std::exchange(other.connection_, {})) {}

// The slot's own share goes back before it takes the other one. Without the self test, assigning a
// slot to itself would return a share still in use.
TransferLanePool::Slot& TransferLanePool::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    giveBack();
    pool_ = std::exchange(other.pool_, {});
    serverId_ = std::move(other.serverId_);
    connection_ = std::exchange(other.connection_, {});
  }
  return *this;
}

TransferLanePool::Slot::~Slot() {
  giveBack();
}

// Needs a slot that still has its connection; one that was moved from has none. isLane and discard
// accept such a slot.
const std::shared_ptr<RemoteSide>& TransferLanePool::Slot::side() const {
  return connection_->side;
}

bool TransferLanePool::Slot::isLane() const {
  return connection_ && connection_->isLane;
}

// Affects the connection for all its holders, not just this slot: it is lent no more, and it
// leaves the pool when the last holder gives it back.
void TransferLanePool::Slot::discard() {
  if (connection_) connection_->broken = true;
}

// Clearing connection_ makes a second call do nothing. If the pool is already gone, only the
// holder count is lowered.
void TransferLanePool::Slot::giveBack() {
  if (!connection_) return;
  if (auto pool = pool_.lock()) {
    pool->giveBack(serverId_, connection_);
  } else if (connection_->holders > 0) {
    --connection_->holders;
  }
  connection_.reset();
  pool_.reset();
}

// The pool must be owned by a shared_ptr, because its coroutines use shared_from_this to stay
// valid across their waits.
std::shared_ptr<TransferLanePool> TransferLanePool::create(SessionSide sessionSide, Opener opener,
                                                           Options options) {
  return std::make_shared<TransferLanePool>(std::move(sessionSide), std::move(opener), options);
}

TransferLanePool::TransferLanePool(SessionSide sessionSide, Opener opener, Options options)
    : sessionSide_(std::move(sessionSide)), opener_(std::move(opener)), options_(options) {}

// Uses find rather than the index operator, so that asking about an unknown server does not create
// an entry for it.
std::size_t TransferLanePool::openLanes(const std::string& serverId) const {
  const auto found = servers_.find(serverId);
  if (found == servers_.end()) return 0;
  const auto& connections = found->second.connections;
  return std::size_t(std::count_if(connections.begin(), connections.end(),
                                   [](const auto& c) { return c->isLane && !c->broken; }));
}

std::optional<std::size_t> TransferLanePool::laneLimit(const std::string& serverId) const {
  const auto found = servers_.find(serverId);
  if (found == servers_.end()) return std::nullopt;
  return found->second.laneLimit;
}

// An open lane answers for itself; with none open, what the last successful first login showed is
// used.
bool TransferLanePool::lanesShareConnection(const std::string& serverId) const {
  const auto found = servers_.find(serverId);
  if (found == servers_.end()) return false;
  const auto& connections = found->second.connections;
  const auto lane = std::find_if(connections.begin(), connections.end(),
                                 [](const auto& c) { return c->isLane && !c->broken; });
  return lane != connections.end() ? (*lane)->side->sharesConnection() : found->second.lanesShared;
}

std::size_t TransferLanePool::sharesOf(const Connection& connection) const {
  return connection.isLane ? std::max<std::size_t>(1, options_.streamsPerLane) : 1;
}

// While more lanes may still come, a connection lends a single share. With two streams per lane,
// the second stream then waits, its wait opens another lane, and the streams spread out instead of
// crowding the first. Once no lane is pending or left to open, both shares can be lent.
std::size_t TransferLanePool::lendable(const Server& server, const Connection& connection) const {
  return server.lanesPending > 0 || server.lanesToOpen > 0 ? 1 : sharesOf(connection);
}

// Counts the shares of unbroken connections whether they are held or not; free() counts those that
// can be lent now.
std::size_t TransferLanePool::usable(const Server& server) const {
  std::size_t shares = 0;
  for (const auto& connection : server.connections)
    if (!connection->broken) shares += sharesOf(*connection);
  return shares;
}

// Includes lanes that are not open yet, so that a transfer can plan for them. With 4 lanes of 2
// streams it is 8 during the first login, and still 8 afterwards: 2 on the open lane plus 3 × 2 to
// come.
std::size_t TransferLanePool::capacityOf(const Server& server) const {
  // While the first lane logs in, the session stands in for all of them.
  if (server.opening) return std::max(usable(server), options_.maxLanes * options_.streamsPerLane);
  return usable(server) + (server.lanesPending + server.lanesToOpen) * options_.streamsPerLane;
}

// The minimum keeps the unsigned subtraction from wrapping if a connection has more holders than
// it may lend at present.
std::size_t TransferLanePool::free(const Server& server) const {
  std::size_t shares = 0;
  for (const auto& connection : server.connections)
    if (!connection->broken)
      shares += lendable(server, *connection) - std::min(connection->holders, lendable(server, *connection));
  return shares;
}

// Raises holders for each share it takes and returns fewer than asked when the shares run out, so
// callers compare with free() first. Two idle lanes of two shares, asked for three, give the
// first, the second and the first again.
std::vector<std::shared_ptr<TransferLanePool::Connection>> TransferLanePool::take(Server& server,
                                                                                  std::size_t count) {
  // The least used connection each time, so that the slots of one request
  // (and the streams of one transfer) spread over different connections.
  std::vector<std::shared_ptr<Connection>> taken;
  while (taken.size() < count) {
    std::shared_ptr<Connection> best;
    for (const auto& connection : server.connections) {
      if (connection->broken || connection->holders >= lendable(server, *connection)) continue;
      if (!best || connection->holders < best->holders) best = connection;
    }
    if (!best) break;
    ++best->holders;
    taken.push_back(best);
  }
  return taken;
}

void TransferLanePool::dropClosedLanes(Server& server) {
  // Lanes that are channels of the browsing connection close with it (a
  // disconnect, a reconnect): they are not lent again.
  for (const auto& connection : server.connections) {
    if (connection->isLane && !connection->broken && connection->side->closed()) connection->broken = true;
  }
  // A broken connection that is still held stays listed until its last slot returns it.
  std::erase_if(server.connections, [](const auto& c) { return c->broken && c->holders == 0; });
}

// Does not wait for a login: the session is added so that work can begin at once, and the first
// lane is opened in the background. After a refused first login, the session serves alone until
// refusedRetry has passed.
Task<void> TransferLanePool::ensureConnections(std::string serverId) {
  auto self = shared_from_this();
  Server& server = servers_[serverId];
  dropClosedLanes(server);
  if (server.opening || usable(server) > 0 || server.lanesPending > 0) co_return;
  addSession(serverId, server);
  const bool refusedRecently =
      server.refusedAt && std::chrono::steady_clock::now() - *server.refusedAt < options_.refusedRetry;
  if (!opener_ || options_.maxLanes == 0 || refusedRecently) co_return;
  SharedResult<bool> firstDone;
  // Set before the login is spawned, so that calls made meanwhile return at the test above and
  // start no second login.
  server.opening = firstDone;
  tasks_.spawn(openLanes(serverId, firstDone));
}

void TransferLanePool::addSession(const std::string& serverId, Server& server) {
  server.connections.push_back(
      std::make_shared<Connection>(Connection{sessionSide_(serverId), false, 0, false}));
}

// Returns when the first login has ended, whether it succeeded or not; further lanes may still be
// opening. The result is copied out because openLanes clears the field before setting it.
Task<void> TransferLanePool::settled(std::string serverId) {
  auto self = shared_from_this();
  co_await ensureConnections(serverId);
  if (const auto opening = servers_[serverId].opening) co_await opening->wait();
}

Task<void> TransferLanePool::openLanes(std::string serverId, SharedResult<bool> firstDone) {
  auto self = shared_from_this();
  std::shared_ptr<SftpClient> first;
  // One login first: a server that refuses it (connection limits, one-time
  // passwords) must not see a burst of failed logins.
  try {
    first = co_await opener_(serverId);
  } catch (...) {
  }
  Server& server = servers_[serverId];
  // From here capacityOf counts real connections instead of the expected ones. If the login failed
  // and only the session is left, a waiter for 4 shares exceeds the capacity of 1; serve wakes it
  // empty-handed and checkout asks again for 1.
  server.opening.reset();
  if (!first) {
    server.refusedAt = std::chrono::steady_clock::now();
    // The session that stood in goes on alone, unless it failed meanwhile.
    if (usable(server) == 0) addSession(serverId, server);
  } else {
    server.refusedAt.reset();
    // Browsing keeps its session to itself again; a stream on it ends its piece first.
    for (const auto& connection : server.connections)
      if (!connection->isLane) connection->broken = true;
    std::erase_if(server.connections, [](const auto& c) { return c->broken && c->holders == 0; });
    server.connections.push_back(
        std::make_shared<Connection>(Connection{std::make_shared<SftpClientSide>(first), true, 0, false}));
    server.lanesShared = server.connections.back()->side->sharesConnection();
    // One lane is open already, hence the minus one: 4 lanes with a learned limit of 3 leave 2 to
    // open. Neither number can be 0 here, so the subtraction does not wrap.
    server.lanesToOpen = std::min(options_.maxLanes, server.laneLimit.value_or(options_.maxLanes)) - 1;
  }
  firstDone.set(true);
  // Serving first means that openForWaiters counts only the streams that the present connections
  // could not take. The idle timer comes last, as it must see whether work or logins remain.
  serve(serverId);
  openForWaiters(serverId);
  startIdleTimer(serverId);
}

void TransferLanePool::openForWaiters(const std::string& serverId) {
  // Only as many lanes as the streams that wait need: a transfer that ended
  // on the first lane or the session asks for no logins it cannot use.
  Server& server = servers_[serverId];
  std::size_t waiting = 0;
  for (const auto& waiter : server.waiters) waiting += waiter->count;
  const std::size_t spl = std::max<std::size_t>(1, options_.streamsPerLane);
  // Rounds up: 5 waiting streams at 2 per lane need 3 lanes.
  const std::size_t needed = (waiting + spl - 1) / spl;
  // Logins under way count towards the need, so repeated calls for the same waiters open nothing
  // twice. Moving a lane from one counter to the other leaves capacityOf unchanged.
  while (server.lanesToOpen > 0 && server.lanesPending < needed) {
    --server.lanesToOpen;
    ++server.lanesPending;
    tasks_.spawn(openOneMore(serverId));
  }
}

Task<void> TransferLanePool::openOneMore(std::string serverId) {
  auto self = shared_from_this();
  std::shared_ptr<SftpClient> lane;
  try {
    lane = co_await opener_(serverId);
  } catch (...) {
  }
  Server& server = servers_[serverId];
  --server.lanesPending;
  if (lane) {
    server.connections.push_back(
        std::make_shared<Connection>(Connection{std::make_shared<SftpClientSide>(lane), true, 0, false}));
  } else {
    // Fewer lanes: the server limits connections.
    server.lanesToOpen = 0;
    server.laneRefused = true;
  }
  // The limit is worked out when the last pending login is back, since others may still succeed
  // after a refusal. With one lane open and three logins of which one is refused, 3 lanes are open
  // and the limit becomes 3. A later refusal can lower it, but not below 1.
  if (server.laneRefused && server.lanesPending == 0) {
    // What the server took is its limit for as long as the pool lives.
    server.laneRefused = false;
    const std::size_t open = openLanes(serverId);
    server.laneLimit = std::max<std::size_t>(1, std::min(open, server.laneLimit.value_or(open)));
  }
  serve(serverId);
  openForWaiters(serverId);
  startIdleTimer(serverId);
}

// Returns at once. If nobody checks out a share after the login, the idle timer started by
// openLanes closes the connections again.
void TransferLanePool::warm(const std::string& serverId) {
  tasks_.spawn(ensureConnections(serverId));
}

Task<std::size_t> TransferLanePool::capacity(std::string serverId) {
  auto self = shared_from_this();
  co_await ensureConnections(serverId);
  co_return std::max<std::size_t>(1, capacityOf(servers_[serverId]));
}

// Grants the whole request together or waits, so that no caller sits on part of its shares while
// waiting for the rest. The count is cut to the server's capacity, so fewer slots than asked for
// may come back.
Task<std::vector<TransferLanePool::Slot>> TransferLanePool::checkout(std::string serverId,
                                                                     std::size_t count) {
  auto self = shared_from_this();
  std::vector<std::shared_ptr<Connection>> granted;
  while (granted.empty()) {
    co_await ensureConnections(serverId);
    Server& server = servers_[serverId];
    // Makes an idle timer that is already running ineffective.
    ++server.idleGeneration;
    // The inner maximum keeps the upper bound at 1 or more; std::clamp needs bounds that are in
    // order.
    const std::size_t want = std::clamp<std::size_t>(count, 1, std::max<std::size_t>(capacityOf(server), 1));
    // Free shares are not enough if others wait already: a small request must not overtake an
    // earlier, larger one.
    if (server.waiters.empty() && free(server) >= want) {
      granted = take(server, want);
      break;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->count = want;
    server.waiters.push_back(waiter);
    // Called after the waiter has joined the line, because the lanes to open are computed from the
    // line.
    openForWaiters(serverId);
    co_await waiter->wake.wait();
    // Woken without connections when the server's capacity changed: ask again.
    granted = std::move(waiter->granted);
  }
  std::vector<Slot> slots;
  for (auto& connection : granted) slots.emplace_back(weak_from_this(), serverId, std::move(connection));
  co_return slots;
}

// Works strictly from the front and stops at the first request that does not fit yet, even if a
// later one would, so that large requests get their turn.
void TransferLanePool::serve(const std::string& serverId) {
  Server& server = servers_[serverId];
  while (!server.waiters.empty()) {
    auto head = server.waiters.front();
    // Such a request could not be met and would block the line, so it is woken without connections
    // and checkout repeats it with a smaller count.
    if (head->count > capacityOf(server)) {
      server.waiters.pop_front();
      head->wake.set(false);
      continue;
    }
    if (free(server) < head->count) break;
    head->granted = take(server, head->count);
    server.waiters.pop_front();
    head->wake.set(true);
  }
}

void TransferLanePool::giveBack(const std::string& serverId, const std::shared_ptr<Connection>& connection) {
  Server& server = servers_[serverId];
  if (connection->holders > 0) --connection->holders;
  if (connection->broken && connection->holders == 0) {
    // Closes once the last holder of its client lets go.
    std::erase(server.connections, connection);
  }
  // Needed after a broken connection too: if no capacity is left, serve wakes the waiters and
  // their checkouts set up connections again.
  serve(serverId);
  startIdleTimer(serverId);
}

void TransferLanePool::startIdleTimer(const std::string& serverId) {
  Server& server = servers_[serverId];
  const bool busy = std::any_of(server.connections.begin(), server.connections.end(),
                                [](const auto& c) { return c->holders > 0; });
  if (busy || !server.waiters.empty() || server.opening || server.lanesPending > 0 ||
      server.connections.empty())
    return;
  // The new generation overrides earlier timers, so the full idle time runs from the latest
  // release.
  tasks_.spawn(closeWhenIdle(weak_from_this(), serverId, ++server.idleGeneration, options_.idleClose));
}

// Static with a weak pointer, so that a long wait does not keep an otherwise unused pool and its
// connections alive.
Task<void> TransferLanePool::closeWhenIdle(std::weak_ptr<TransferLanePool> pool, std::string serverId,
                                           std::uint64_t generation, std::chrono::milliseconds after) {
  co_await delay(int(after.count()));
  auto self = pool.lock();
  if (!self) co_return;
  Server& server = self->servers_[serverId];
  // Used again meanwhile: its next release starts a new wait.
  if (server.idleGeneration != generation || !server.waiters.empty() || server.opening ||
      server.lanesPending > 0)
    co_return;
  if (std::any_of(server.connections.begin(), server.connections.end(),
                  [](const auto& c) { return c->holders > 0; })) {
    co_return;
  }
  // The lanes close as their clients are released.
  server.connections.clear();
  // Lanes planned beside the closed ones must no longer count as capacity. The next checkout
  // begins again with the session and a single login; laneLimit and refusedAt are kept.
  server.lanesToOpen = 0;
}

}  // namespace prellix
