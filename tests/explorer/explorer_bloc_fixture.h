#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/shared_result.h"
#include "explorer/archive_test_util.h"
#include "explorer/memory_servers.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"
#include "services/background_transfer_service.h"
#include "services/secret_store.h"
#include "services/storage_service.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/main_loop.h"
#include "support/memory_secret_store.h"
#include "support/sshd_fixture.h"

namespace prellix::test {

// Transfers that run only when the test lets them: each run waits for the
// gate, then succeeds (or fails when failing is set).
class GatedExecutors : public TransferExecutors {
 public:
  Task<void> sftpToLocal(TransferTask task, TransferRun run) override { return pass(std::move(task), run); }
  Task<void> localToSftp(TransferTask task, TransferRun run) override { return pass(std::move(task), run); }
  Task<void> sftpToSftp(TransferTask task, TransferRun run) override { return pass(std::move(task), run); }

  void open() { gate_.set(true); }
  bool failing = false;
  int started = 0;

 private:
  Task<void> pass(TransferTask task, TransferRun run) {
    ++started;
    SharedResult<bool> gate = gate_;
    auto waiting = gate.wait();
    co_await std::move(waiting);
    (void)task;
    (void)run;
    if (failing) throw std::runtime_error("transfer failed on purpose");
  }
  SharedResult<bool> gate_;
};

// One explorer, a throwaway data folder, and a transfer queue whose transfers
// are held at a gate. Where its servers are is up to the fixtures below.
class ExplorerBlocHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    BackgroundTransferService::Options quiet;
    // No notification server here: the service stays uninitialised and silent.
    quiet.busAddress = "unix:path=" + (temp / "no-bus");
    quiet.callTimeoutMs = 500;
    transfers = makeTransfers(BackgroundTransferService::create(quiet));
  }

  void TearDown() override {
    stopBloc();
    if (transfers) transfers->close();
    executors->open();
    drainMainContext();
    transfers.reset();
  }

  // The explorer over this fixture's servers.
  virtual std::shared_ptr<ExplorerBloc> makeBloc() = 0;
  virtual std::shared_ptr<TransferBloc> makeTransfers(std::shared_ptr<BackgroundTransferService> quiet) {
    return std::make_shared<TransferBloc>(executors, std::move(quiet));
  }
  virtual ServerConnection server(const std::string& id = "srv-1",
                                  const std::string& host = "127.0.0.1") const = 0;
  virtual std::vector<SftpFileModel> listRemote(const std::string& folder) = 0;
  virtual bool hasSession(const std::string& serverId) const = 0;

  // The store the explorer uses: files in the throwaway data home, secrets in memory.
  StorageService storage() const { return StorageService(secrets, temp / "data"); }

  void startBloc() {
    published.clear();
    bloc = makeBloc();
    subscription = bloc->listen([this](const ExplorerState& state) { published.push_back(state); });
    // The saved servers, the theme and the bookmarks have been loaded.
    settle();
  }

  void stopBloc() {
    if (!bloc) return;
    subscription.disconnect();
    bloc->close();
    // Let handlers that are still waiting finish before the services go.
    runMainLoopUntil([] { return false; }, 50);
    bloc.reset();
  }

  const ExplorerState& state() const { return bloc->state(); }

  void send(ExplorerEvent event) { bloc->add(std::move(event)); }

  // Sends event and runs the loop until pred holds of the state.
  template <class Pred>
  void sendAndWait(ExplorerEvent event, Pred pred, int timeoutMs = 20000) {
    send(std::move(event));
    pumpUntil([&] { return pred(state()); }, timeoutMs);
  }

  // Runs the loop until every event sent so far to the explorer and to the
  // transfer queue, and every event their handlers sent on, has been handled
  // to its end. Before a test checks that an event changed nothing, this
  // proves that the event is over, however late its effect would come.
  void settle() {
    pumpUntil([&] { return bloc->idle() && transfers->idle(); });
  }

  // Sends event and lets every handler it starts run to its end.
  void sendAndSettle(ExplorerEvent event) {
    send(std::move(event));
    settle();
  }

  // Connects and returns the new tab.
  TabModel connect(const ServerConnection& connection, std::optional<std::string> path) {
    const std::size_t since = published.size();
    send(ConnectServerEvent{connection, path});
    // Done once this attempt was seen loading and the status has moved on.
    pumpUntil([&] {
      const bool started =
          std::any_of(published.begin() + since, published.end(),
                      [](const ExplorerState& s) { return s.status() == ExplorerStatus::loading; });
      return started && state().status() != ExplorerStatus::loading;
    });
    EXPECT_EQ(state().status(), ExplorerStatus::loaded) << state().errorMessage().value_or("");
    return state().activeTab();
  }

  std::vector<std::string> namesIn(const ExplorerState::FileList& files) const {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    return names;
  }

  std::vector<std::string> namesOf(const TabModel& tab) const { return namesIn(state().filesForTab(tab)); }

  SftpFileModel remoteEntry(const std::string& folder, const std::string& name) {
    for (const auto& file : listRemote(folder)) {
      if (file.name == name) return file;
    }
    ADD_FAILURE() << "no remote entry " << name << " in " << folder;
    return {};
  }

  const TransferTaskList& tasks() const { return *transfers->state().tasks; }

  TempDir temp;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<GatedExecutors> executors = std::make_shared<GatedExecutors>();
  std::shared_ptr<TransferBloc> transfers;
  std::shared_ptr<ExplorerBloc> bloc;
  std::vector<ExplorerState> published;
  sigc::connection subscription;
};

// The explorer over servers held in memory (MemoryServers): its own logic,
// without sshd. remote is a folder that exists on every server.
class ExplorerBlocTest : public ExplorerBlocHarness {
 protected:
  void SetUp() override {
    ExplorerBlocHarness::SetUp();
    servers->addFolder(remote);
    startBloc();
  }

  std::shared_ptr<ExplorerBloc> makeBloc() override {
    return std::make_shared<ExplorerBloc>(servers, servers, transfers, storage());
  }
  ServerConnection server(const std::string& id = "srv-1",
                          const std::string& host = "127.0.0.1") const override {
    return ServerConnection(id, host, 22, "tester", "secret", SshAuthMethod::password, std::nullopt,
                            std::nullopt);
  }
  std::vector<SftpFileModel> listRemote(const std::string& folder) override {
    return runTask(servers->listDirectory(server().id, folder, {}));
  }
  bool hasSession(const std::string& serverId) const override { return servers->hasSession(serverId); }

  const std::string remote = "/srv/site";
  std::shared_ptr<MemoryServers> servers = std::make_shared<MemoryServers>();
};

// The explorer over the real sshd: what needs a server (logins, listings
// from OpenSSH, shell commands, real transfers). remote is a fresh folder of
// the sshd's key user.
class ExplorerServerTest : public ExplorerBlocHarness {
 protected:
  void SetUp() override {
    SshClientOptions options;
    options.knownHostsPath = temp / "known_hosts";
    ssh = std::make_shared<SshClientService>(options);
    sftp = std::make_unique<SftpService>(*ssh);
    ExplorerBlocHarness::SetUp();
    remote = sshd().makeRemoteDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    startBloc();
  }

  void TearDown() override {
    ExplorerBlocHarness::TearDown();
    ssh->disconnectAll();
    drainMainContext();
    sftp.reset();
    ssh.reset();
    std::error_code ignored;
    std::filesystem::remove_all(remote, ignored);
  }

  // With the real queue and executors instead of the gate.
  virtual bool realTransfers() const { return false; }

  std::shared_ptr<ExplorerBloc> makeBloc() override {
    return std::make_shared<ExplorerBloc>(*sftp, *ssh, transfers, storage());
  }
  std::shared_ptr<TransferBloc> makeTransfers(std::shared_ptr<BackgroundTransferService> quiet) override {
    if (realTransfers()) {
      // Lanes as in the application; the opener holds the pool, since a lane
      // may still be logging in when the test ends.
      auto openLane = [pool = ssh](std::string serverId) { return pool->openLane(std::move(serverId)); };
      return std::make_shared<TransferBloc>(*sftp, std::move(openLane));
    }
    return ExplorerBlocHarness::makeTransfers(std::move(quiet));
  }
  ServerConnection server(const std::string& id = "srv-1",
                          const std::string& host = "127.0.0.1") const override {
    return ServerConnection(id, host, sshd().port(), sshd().keyUser(), std::nullopt,
                            SshAuthMethod::privateKey, std::nullopt, sshd().keyPath(TestKey::ed25519));
  }
  std::vector<SftpFileModel> listRemote(const std::string& folder) override {
    return runTask(sftp->listDirectory(server().id, folder));
  }
  bool hasSession(const std::string& serverId) const override { return ssh->hasSession(serverId); }

  static SshdFixture& sshd() { return SshdFixture::shared(); }

  std::string remote;
  std::shared_ptr<SshClientService> ssh;
  std::unique_ptr<SftpService> sftp;
};

}  // namespace prellix::test
