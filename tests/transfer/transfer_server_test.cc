#include "transfer/transfer_server_test.h"

#include <fstream>
#include <random>

#include "services/background_transfer_service.h"
#include "support/main_loop.h"
#include "transfer/transfer_test_events.h"

namespace prellix::test {

namespace fs = std::filesystem;

namespace {

Task<std::shared_ptr<SftpClient>> afterGate(std::optional<SharedResult<bool>> gate,
                                            Task<std::shared_ptr<SftpClient>> lane) {
  if (gate) co_await gate->wait();
  co_return co_await std::move(lane);
}

}  // namespace

bool openHere(const fs::path& path) {
  std::error_code error;
  const fs::path wanted = fs::absolute(path);
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error && target == wanted) return true;
  }
  return false;
}

Task<void> CountedExecutors::counted(Task<void> run) {
  const auto running = running_;
  ++*running;
  // Counted down however the run ends.
  struct Ended {
    std::shared_ptr<int> running;
    ~Ended() { --*running; }
  } ended{running};
  co_await std::move(run);
}

Task<void> CountedExecutors::sftpToLocal(TransferTask task, TransferRun run) {
  return counted(inner_->sftpToLocal(std::move(task), std::move(run)));
}

Task<void> CountedExecutors::localToSftp(TransferTask task, TransferRun run) {
  return counted(inner_->localToSftp(std::move(task), std::move(run)));
}

Task<void> CountedExecutors::sftpToSftp(TransferTask task, TransferRun run) {
  return counted(inner_->sftpToSftp(std::move(task), std::move(run)));
}

void writeFile(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = char(random());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void TransferServerTest::startWith(TestSftpServer& server, Setup setup) {
  server_ = &server;
  makeScratch();
  remote_ = server.makeRemoteDir(scratch_.filename().string());
  const int port = setup.port ? setup.port : server.port();
  startOn(setup.unprivileged
              ? ServerConnection(setup.serverId, server.host(), port, SshdFixture::unprivilegedUser(),
                                 std::nullopt, SshAuthMethod::password, SshdFixture::unprivilegedPassword())
              : ServerConnection(setup.serverId, server.host(), port, server.keyUser(), std::nullopt,
                                 SshAuthMethod::privateKey, std::nullopt, server.keyPath(TestKey::ed25519)),
          setup);
}

void TransferServerTest::makeScratch() {
  char templ[] = "/tmp/prellix-transfer-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(templ));
  scratch_ = templ;
}

void TransferServerTest::startOn(ServerConnection connection, Setup setup) {
  serverId_ = setup.serverId;
  SshClientOptions sshOptions;
  sshOptions.knownHostsPath = (scratch_ / "known_hosts").string();
  sshOptions.timeouts = setup.timeouts;
  ssh_ = std::make_shared<SshClientService>(sshOptions);
  sftp_ = std::make_unique<SftpService>(*ssh_);
  connection_ = std::move(connection);
  if (!setup.jumpHosts.empty()) connection_.jumpHosts = setup.jumpHosts;
  runTask(ssh_->connect(connection_));
  TransferLanePool::Opener opener;
  if (setup.withLanes) {
    // No `this`: a lane asked for near the end of a test may open after it.
    // The pool decides what a lane is and closes it with the session, as in
    // the application. The count goes on over restarts; the gates count from
    // this start.
    opener = [logins = laneLogins_, ssh = ssh_, gates = setup.laneGates,
              before = *laneLogins_](std::string serverId) {
      const auto login = std::size_t((*logins)++ - before);
      return afterGate(login < gates.size() ? std::optional(gates[login]) : std::nullopt,
                       ssh->openLane(std::move(serverId)));
    };
  }
  executors_ = std::make_shared<SftpTransferExecutors>(*sftp_, opener, setup.options);
  runs_ = std::make_shared<CountedExecutors>(executors_);
  bloc_ = std::make_shared<TransferBloc>(
      runs_,
      BackgroundTransferService::create({.busAddress = "unix:path=/nonexistent", .callTimeoutMs = 100}));
  bloc_->listen([this](const TransferState& state) {
    for (const auto& task : *state.tasks) {
      auto& seen = progress_[task.id];
      if (seen.empty() || seen.back() != task.transferredBytes) seen.push_back(task.transferredBytes);
    }
  });
}

void TransferServerTest::TearDown() {
  if (bloc_) {
    bloc_->close();
    // Running executors stop at their next chunk; let them wind down.
    runMainLoopUntil([] { return false; }, 100);
  }
  bloc_.reset();
  runs_.reset();
  executors_.reset();
  sftp_.reset();
  ssh_.reset();
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
  fs::remove_all(remote_, ignored);
}

void TransferServerTest::add(TransferType type, const std::string& source, const std::string& target,
                             bool isDirectory) {
  bloc_->add(transferEvent(type, source, target, isDirectory, serverId_));
}

TransferTask TransferServerTest::transfer(TransferType type, const std::string& source,
                                          const std::string& target, bool isDirectory, int timeoutMs) {
  const std::size_t index = bloc_->state().tasks->size();
  add(type, source, target, isDirectory);
  pumpUntil(
      [&] { return bloc_->state().tasks->size() > index && bloc_->state().tasks->at(index).isFinished(); },
      timeoutMs);
  return bloc_->state().tasks->at(index);
}

}  // namespace prellix::test
