// The file panels with big folders, measured in process on the real window:
// a remote folder of N entries opened from a click on its row over the
// loopback sshd fixture, and a local folder of N entries opened in the local
// panel. In the same run, `sftp -b` lists the same remote folder with
// `ls -1` (login included) for comparison. Prints one JSON object.
//
// Figures: open (click to the first frame with the rows), first rows after
// the listing arrived, the longest main-loop stall while opening, scrolling
// top to bottom and leaving, and the resident memory the shown folder adds.
// Last, the same remote folder is read once more over the same session with
// its entries dropped: the server's own time to answer for them, which no
// open can beat.
#include <fcntl.h>
#include <gtkmm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/sftp_prellix_app.h"
#include "async/main_context.h"
#include "features/common/widgets/window_style.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/explorer_page.h"
#include "features/explorer/widgets/file_list_widget.h"
#include "features/explorer/widgets/file_panel_style.h"
#include "features/explorer/widgets/local_file_list_widget.h"
#include "features/transfer/transfer_bloc.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/sshd_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace prellix;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The longest time the main loop went without turning, seen by a
// high-priority timer that wants to run every millisecond.
class StallMeter {
 public:
  StallMeter() {
    last_ = Clock::now();
    id_ = g_timeout_add_full(G_PRIORITY_HIGH, 1, &StallMeter::tick, this, nullptr);
  }
  ~StallMeter() { g_source_remove(id_); }
  void reset() {
    last_ = Clock::now();
    worst_ = 0;
  }
  double worstMs() const { return std::max(worst_, msSince(last_)); }

 private:
  static gboolean tick(gpointer self) {
    auto* meter = static_cast<StallMeter*>(self);
    const auto now = Clock::now();
    meter->worst_ = std::max(meter->worst_, msSince(meter->last_, now));
    meter->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint id_ = 0;
  Clock::time_point last_;
  double worst_ = 0;
};

void runUntil(const std::function<bool()>& done, int timeoutMs) {
  if (!runMainLoopUntil(done, timeoutMs)) throw std::runtime_error("timed out");
}

// Reads the folder on the session's worker with every entry dropped, as
// many answers in flight as a listing keeps.
double serverReadMs(SftpService& sftp, const std::string& folder, int expected) {
  std::exception_ptr error;
  auto entries = std::make_shared<int>(0);
  const auto start = Clock::now();
  Clock::time_point end{};
  spawn(
      [](SftpService& service, std::string path, std::shared_ptr<int> count,
         Clock::time_point& finished) -> Task<void> {
        auto client = co_await service.client("bench");
        DirectoryEntrySink drop = [count](std::string_view, const SftpFileAttributes&) { ++*count; };
        auto reading = client->readDirectory(std::move(path), std::move(drop), {});
        co_await std::move(reading);
        finished = Clock::now();
      }(sftp, folder, entries, end),
      [&](std::exception_ptr e) { error = e; });
  runUntil([&] { return end != Clock::time_point{} || error; }, 60000);
  if (error) std::rethrow_exception(error);
  if (*entries != expected) throw std::runtime_error("the server read gave " + std::to_string(*entries));
  return msSince(start, end);
}

void makeFiles(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "file_%06d.txt", i);
    const int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// `sftp -b` with `ls -1` of the folder, login included, as a user would time it.
double sftpListMs(test::SshdFixture& sshd, const std::string& folder) {
  const fs::path batch = fs::path(sshd.tempDir()) / "ls.batch";
  std::ofstream(batch) << "ls -1 " << folder << "\n";
  const std::string command =
      "sftp -q -b " + batch.string() + " -P " + std::to_string(sshd.port()) + " -i " +
      sshd.keyPath(test::TestKey::ed25519) +
      " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR " + sshd.keyUser() +
      "@" + sshd.host() + " > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("sftp -b failed");
  return msSince(start);
}

// Moves the list's scroll position from top to bottom in steps, one frame each.
double scrollThrough(Gtk::Widget& list, StallMeter& meter, Gtk::Window& window) {
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(list.get_parent());
  auto adjustment = scroller->get_vadjustment();
  meter.reset();
  const int steps = 400;
  for (int i = 0; i <= steps; ++i) {
    adjustment->set_value(adjustment->get_lower() +
                          (adjustment->get_upper() - adjustment->get_page_size() - adjustment->get_lower()) *
                              i / steps);
    bool drawn = false;
    auto connection = list.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          drawn = true;
          return false;
        },
        true);
    window.queue_draw();
    runMainLoopUntil([&] { return drawn; }, 2000);
    connection.disconnect();
  }
  return meter.worstMs();
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  auto app = Gtk::Application::create("io.prellix.bench_panels", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();

  auto& sshd = test::SshdFixture::shared();
  const fs::path remoteParent = sshd.makeRemoteDir("bench");
  const fs::path remoteFolder = remoteParent / "big";
  const fs::path localFolder = fs::path(sshd.tempDir()) / "local-big";
  makeFiles(remoteFolder, entries);
  makeFiles(localFolder, entries);
  nlohmann::ordered_json report;
  report["entries"] = entries;
  report["sftpLsMs"] = sftpListMs(sshd, remoteFolder.string());

  auto ssh = std::make_shared<SshClientService>();
  auto sftp = std::make_shared<SftpService>(*ssh);
  auto transfers = std::make_shared<TransferBloc>(*sftp);
  auto explorer = std::make_shared<ExplorerBloc>(*sftp, *ssh, transfers);
  AppServices services{*ssh, *sftp, *transfers, *explorer};
  WindowStyle::apply(Brightness::dark);
  FilePanelStyle::apply(Brightness::dark);

  Gtk::Window window;
  window.set_default_size(1280, 800);
  auto* page = Gtk::make_managed<ExplorerPage>(services);
  window.add(*page);
  window.show_all();
  runMainLoopUntil([] { return false; }, 500);

  // The local folder first: the local panel is on screen at start.
  StallMeter meter;
  auto* localPanel = page->panels().local();
  runUntil([&] { return localPanel->listingsEnded() > 0 && !localPanel->loading(); }, 10000);
  runMainLoopUntil([] { return false; }, 300);
  {
    const long before = residentKb();
    meter.reset();
    const auto start = Clock::now();
    localPanel->navigate(localFolder.string());
    Clock::time_point firstAt{}, allAt{};
    auto& view = localPanel->list();
    auto connection = view.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          if (view.targetRows() != entries || view.rows() == 0) return false;
          if (firstAt == Clock::time_point{}) firstAt = Clock::now();
          if (allAt == Clock::time_point{} && view.rows() == entries) allAt = Clock::now();
          return false;
        },
        true);
    runUntil(
        [&] {
          if (allAt == Clock::time_point{} && view.targetRows() == entries && view.rows() == entries)
            allAt = Clock::now();
          return allAt != Clock::time_point{} && firstAt != Clock::time_point{};
        },
        60000);
    connection.disconnect();
    report["local"]["openMs"] = msSince(start, firstAt);
    report["local"]["allRowsMs"] = msSince(start, allAt);
    report["local"]["openStallMs"] = meter.worstMs();
    runMainLoopUntil([] { return false; }, 300);
    report["local"]["residentMb"] = (residentKb() - before) / 1024.0;
    report["local"]["scrollStallMs"] = scrollThrough(localPanel->list(), meter, window);
    meter.reset();
    localPanel->navigate(remoteParent.string());
    runUntil([&] { return !localPanel->loading() && localPanel->currentPath() == remoteParent.string(); },
             10000);
    runMainLoopUntil([] { return false; }, 100);
    report["local"]["leaveStallMs"] = meter.worstMs();
  }

  // The remote folder: connect in its parent, then click the row of "big".
  ServerConnection server("bench", sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                          SshAuthMethod::privateKey, std::nullopt, sshd.keyPath(test::TestKey::ed25519));
  explorer->add(ConnectServerEvent{server, remoteParent.string()});
  auto& remote = page->panels().remote();
  runUntil(
      [&] {
        return explorer->state().activeTab().serverId() == "bench" &&
               explorer->state().status() == ExplorerStatus::loaded && remote.list().rows() == 1;
      },
      30000);
  runMainLoopUntil([] { return false; }, 500);
  {
    const long before = residentKb();
    Clock::time_point listed{};
    auto listening = explorer->listen([&](const ExplorerState& state) {
      if (listed == Clock::time_point{} &&
          state.filesForTab(state.activeTab()).size() == std::size_t(entries))
        listed = Clock::now();
    });
    Clock::time_point drawnAt{}, allAt{};
    auto& view = remote.list();
    auto connection = view.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
          if (view.targetRows() != entries || view.rows() == 0) return false;
          if (drawnAt == Clock::time_point{}) drawnAt = Clock::now();
          if (allAt == Clock::time_point{} && view.rows() == entries) allAt = Clock::now();
          return false;
        },
        true);
    meter.reset();
    const auto start = Clock::now();
    remote.list().signalRowClicked().emit(0);  // the row of "big", as a click reports it
    runUntil(
        [&] {
          if (allAt == Clock::time_point{} && view.targetRows() == entries && view.rows() == entries)
            allAt = Clock::now();
          return allAt != Clock::time_point{} && drawnAt != Clock::time_point{};
        },
        120000);
    report["remote"]["openMs"] = msSince(start, drawnAt);
    report["remote"]["allRowsMs"] = msSince(start, allAt);
    report["remote"]["listingMs"] = msSince(start, listed);
    report["remote"]["firstRowsAfterListingMs"] = msSince(listed, drawnAt);
    report["remote"]["openStallMs"] = meter.worstMs();
    connection.disconnect();
    listening.disconnect();
    runMainLoopUntil([] { return false; }, 300);
    report["remote"]["residentMb"] = (residentKb() - before) / 1024.0;
    report["remote"]["scrollStallMs"] = scrollThrough(remote.list(), meter, window);
    meter.reset();
    explorer->add(NavigateBackEvent{explorer->state().activeTab().tabId()});
    runUntil([&] { return remote.list().rows() == 1; }, 10000);
    runMainLoopUntil([] { return false; }, 100);
    report["remote"]["leaveStallMs"] = meter.worstMs();
  }
  report["remote"]["openVsSftpLs"] =
      report["remote"]["openMs"].get<double>() / report["sftpLsMs"].get<double>();
  report["remote"]["serverReadMs"] = serverReadMs(*sftp, remoteFolder.string(), entries);
  report["remote"]["serverReadVsSftpLs"] =
      report["remote"]["serverReadMs"].get<double>() / report["sftpLsMs"].get<double>();

  std::cout << report.dump(2) << std::endl;
  explorer->close();
  transfers->close();
  ssh->disconnectAll();
  fs::remove_all(localFolder);
  fs::remove_all(remoteFolder);
  return 0;
}
