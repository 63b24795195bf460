#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/shared_result.h"
#include "features/transfer/sftp_transfer_executors.h"
#include "features/transfer/transfer_bloc.h"
#include "models/server_connection.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/asyncssh_fixture.h"
#include "support/sshd_fixture.h"

namespace prellix::test {

// Whether this process holds path open (a writer that has not finished).
bool openHere(const std::filesystem::path& path);

// The executors of a test, counting the runs that have started and not yet
// returned: a cancelled task is marked failed at once, its run ends later.
class CountedExecutors : public TransferExecutors {
 public:
  explicit CountedExecutors(std::shared_ptr<TransferExecutors> inner) : inner_(std::move(inner)) {}
  Task<void> sftpToLocal(TransferTask task, TransferRun run) override;
  Task<void> localToSftp(TransferTask task, TransferRun run) override;
  Task<void> sftpToSftp(TransferTask task, TransferRun run) override;
  int running() const { return *running_; }

 private:
  Task<void> counted(Task<void> run);
  std::shared_ptr<TransferExecutors> inner_;
  std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

// size bytes of seeded noise at path, its folders created.
void writeFile(const std::filesystem::path& path, std::size_t size, unsigned seed = 1);
std::string readFile(const std::filesystem::path& path);

// The transfer queue with the real executors over one server of a test
// fixture (OpenSSH or ProFTPD), whose file system is this machine's: tests prepare and inspect
// "remote" files directly. Each start gets a scratch folder and a folder on
// the server side of its own; TearDown removes both, so that a test may
// TearDown and start again with other settings.
class TransferServerTest : public testing::Test {
 protected:
  struct Setup {
    std::string serverId;
    bool withLanes = true;
    SftpTransferExecutors::Options options;
    // The fixture's password account instead of its key account.
    bool unprivileged = false;
    // Where the client connects, when something stands in front of the
    // server (a delay line); 0: the server itself.
    int port = 0;
    SshTimeouts timeouts;
    // The -J list of the server's record.
    std::string jumpHosts;
    // The n-th lane login waits until laneGates[n] is set, where there is one.
    std::vector<SharedResult<bool>> laneGates;
  };

  void startWith(TestSftpServer& server, Setup setup);
  void TearDown() override;

  void add(TransferType type, const std::string& source, const std::string& target, bool isDirectory);
  // Queues one transfer and waits for it to end.
  TransferTask transfer(TransferType type, const std::string& source, const std::string& target,
                        bool isDirectory, int timeoutMs = 60000);
  // Every distinct number of bytes done that the queue published for task.
  const std::vector<std::int64_t>& progressOf(const TransferTask& task) { return progress_[task.id]; }

  TestSftpServer* server_ = nullptr;
  std::string serverId_;
  std::filesystem::path scratch_;
  std::filesystem::path remote_;
  ServerConnection connection_;
  // Shared with the lane opener, which a lane still opening may call after the test.
  std::shared_ptr<SshClientService> ssh_;
  std::unique_ptr<SftpService> sftp_;
  std::shared_ptr<SftpTransferExecutors> executors_;
  std::shared_ptr<CountedExecutors> runs_;
  std::shared_ptr<TransferBloc> bloc_;
  std::map<std::string, std::vector<std::int64_t>> progress_;
  // Lane logins the pool asked for.
  int laneLogins() const { return *laneLogins_; }
  std::shared_ptr<int> laneLogins_ = std::make_shared<int>(0);

 private:
  void makeScratch();
  void startOn(ServerConnection connection, Setup setup);
};

}  // namespace prellix::test
