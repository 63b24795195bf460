// The explorer window's long lists under load, measured from inside one
// process with the real state machines and the real widgets on a display:
//
//  panel: 5,000 queued transfers while three run and report progress at full
//         speed, the way lanes do (a chunk every 100 us from a worker thread,
//         joined into one report per main-loop turn). Measures the longest
//         main-loop stall and the longest gap between drawn frames while they
//         run, and resident memory above the idle window.
//  tree:  one server with 10,000 folders under its expanded root. Measures
//         the first fill (the longest main-loop turn until the view holds
//         every row, and how long that took) and, per published state, the
//         time from publishing to the next drawn frame.
//
// Prints one JSON line per figure. Run bench/explorer_widgets_bench.sh.
#include <gtkmm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_theme.h"
#include "app/sftp_prellix_app.h"
#include "async/main_context.h"
#include "features/common/widgets/window_style.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/explorer/explorer_page.h"
#include "features/explorer/explorer_sidebar.h"
#include "features/explorer/widgets/tree_widget.h"
#include "features/transfer/transfer_bloc.h"
#include "features/transfer/transfer_manager_widget.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"

namespace prellix {
namespace {

constexpr int kQueued = 5000;
constexpr int kRunSeconds = 6;
constexpr int kFolders = 10000;
constexpr std::int64_t kTaskBytes = std::int64_t(1) << 40;

double nowMs() {
  return double(g_get_monotonic_time()) / 1000.0;
}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Calls fn after every frame the clock draws, while it lives.
class AfterPaint {
 public:
  AfterPaint(const Glib::RefPtr<Gdk::FrameClock>& clock, std::function<void()> fn)
      : clock_(clock), fn_(std::move(fn)) {
    id_ = g_signal_connect(clock_->gobj(), "after-paint", G_CALLBACK(&AfterPaint::onPaint), this);
  }
  ~AfterPaint() { g_signal_handler_disconnect(clock_->gobj(), id_); }
  AfterPaint(const AfterPaint&) = delete;
  AfterPaint& operator=(const AfterPaint&) = delete;

 private:
  static void onPaint(GdkFrameClock*, gpointer self) { static_cast<AfterPaint*>(self)->fn_(); }
  Glib::RefPtr<Gdk::FrameClock> clock_;
  std::function<void()> fn_;
  gulong id_ = 0;
};

void pumpFor(int ms) {
  const double end = nowMs() + ms;
  runMainLoopUntil([&] { return nowMs() >= end; }, ms + 1000);
}

class BenchExplorerBloc : public ExplorerBloc {
 public:
  using ExplorerBloc::ExplorerBloc;
  void publish(ExplorerState state) { emit(std::move(state)); }
};

// Moves no bytes: a worker thread produces chunks as fast as a lane would and
// hands them to the UI thread the way the real executors do, one report
// waiting at a time, for as long as the benchmark lets it.
class FullSpeedExecutors : public TransferExecutors {
 public:
  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};

  Task<void> sftpToLocal(TransferTask, TransferRun run) override { return body(run); }
  Task<void> localToSftp(TransferTask, TransferRun run) override { return body(run); }
  Task<void> sftpToSftp(TransferTask, TransferRun run) override { return body(run); }

 private:
  struct Progress {
    std::atomic<std::int64_t> pending{0};
    std::atomic<bool> posted{false};
    std::atomic<bool> finished{false};
    std::int64_t done = 0;
  };

  Task<void> body(TransferRun run) {
    auto progress = std::make_shared<Progress>();
    std::thread worker([this, progress, report = run.reportProgress] {
      while (!stop) {
        progress->pending += 256 * 1024;
        if (!progress->posted.exchange(true)) {
          postToMain(
              [this, progress, report] {
                progress->posted = false;
                progress->done += progress->pending.exchange(0);
                ++reports;
                report(progress->done, kTaskBytes);
              },
              PostPriority::afterRedraw);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      progress->finished = true;
    });
    while (!progress->finished && !run.token.cancelled()) {
      auto wait = delay(20);
      co_await std::move(wait);
    }
    stop = true;
    worker.join();
  }
};

// Notes the longest gap between two turns of the main loop and between two
// drawn frames.
class StallMeter {
 public:
  explicit StallMeter(Gtk::Widget& window) {
    tick_ = g_timeout_add(1, &StallMeter::onTick, this);
    clock_ = window.get_frame_clock();
    paint_ = std::make_unique<AfterPaint>(clock_, [this] {
      const double now = nowMs();
      if (lastFrame_ > 0) longestFrameGap_ = std::max(longestFrameGap_, now - lastFrame_);
      lastFrame_ = now;
      ++frames_;
    });
    // Keep frames coming even when nothing changes, so that a gap is a stall.
    clock_->begin_updating();
  }
  ~StallMeter() {
    g_source_remove(tick_);
    paint_.reset();
    clock_->end_updating();
  }
  double longestStall() const { return longestStall_; }
  double longestFrameGap() const { return longestFrameGap_; }
  int frames() const { return frames_; }

 private:
  static gboolean onTick(gpointer self) {
    auto* meter = static_cast<StallMeter*>(self);
    const double now = nowMs();
    // The timer asks for a turn every millisecond: whatever is beyond is stall.
    if (meter->lastTick_ > 0)
      meter->longestStall_ = std::max(meter->longestStall_, now - meter->lastTick_ - 1);
    meter->lastTick_ = now;
    return G_SOURCE_CONTINUE;
  }

  guint tick_ = 0;
  Glib::RefPtr<Gdk::FrameClock> clock_;
  std::unique_ptr<AfterPaint> paint_;
  double lastTick_ = 0;
  double lastFrame_ = 0;
  double longestStall_ = 0;
  double longestFrameGap_ = 0;
  int frames_ = 0;
};

struct Window {
  std::shared_ptr<SshClientService> ssh = std::make_shared<SshClientService>();
  std::shared_ptr<SftpService> sftp = std::make_shared<SftpService>(*ssh);
  std::shared_ptr<FullSpeedExecutors> executors = std::make_shared<FullSpeedExecutors>();
  std::shared_ptr<TransferBloc> transfers =
      std::make_shared<TransferBloc>(executors, BackgroundTransferService::instance());
  std::shared_ptr<BenchExplorerBloc> explorer = std::make_shared<BenchExplorerBloc>(*sftp, *ssh, transfers);
  AppServices services{*ssh, *sftp, *transfers, *explorer};
  std::unique_ptr<Gtk::Window> window = std::make_unique<Gtk::Window>();
  ExplorerPage* page = nullptr;

  Window() {
    window->set_default_size(1280, 800);
    page = Gtk::make_managed<ExplorerPage>(services);
    window->add(*page);
    window->show_all();
    runMainLoopUntil([&] { return window->get_allocated_width() == 1280; }, 10000);
    pumpFor(1500);
  }
  ~Window() {
    executors->stop = true;
    explorer->close();
    transfers->close();
    pumpFor(100);
  }
};

void benchPanel(Window& w) {
  const long idleKb = residentKb();
  const double queueStart = nowMs();
  // Three added first start at once; the rest wait behind them.
  for (int i = 0; i < kQueued + 3; ++i) {
    w.transfers->add(AddTransferTaskEvent{
        "/srv/data/file-" + std::to_string(i) + ".bin", "/home/user/file-" + std::to_string(i) + ".bin",
        "server", kLocalId, "tab", kLocalId, TransferType::sftpToLocal, false, nullptr, nullptr});
  }
  runMainLoopUntil([&] { return w.transfers->state().tasks->size() == std::size_t(kQueued + 3); }, 600000);
  runMainLoopUntil([&] { return w.transfers->state().runningCount() == 3; }, 10000);
  const double queued = nowMs() - queueStart;
  pumpFor(500);

  const int reportsBefore = w.executors->reports;
  StallMeter meter(*w.window);
  pumpFor(kRunSeconds * 1000);
  const int reports = w.executors->reports - reportsBefore;
  const long runningKb = residentKb();
  std::printf(
      "{\"bench\": \"transfer_panel\", \"queued\": %d, \"running\": %d, \"queueMs\": %.0f, \"seconds\": %d, "
      "\"progressReports\": %d, \"longestStallMs\": %.1f, \"longestFrameGapMs\": %.1f, \"frames\": %d, "
      "\"rowsBound\": %llu, \"idleRssMb\": %.1f, \"rssAboveIdleMb\": %.1f}\n",
      kQueued, w.transfers->state().runningCount(), queued, kRunSeconds, reports, meter.longestStall(),
      meter.longestFrameGap(), meter.frames(),
      (unsigned long long)w.page->layout().transferPanel().list().binds(), idleKb / 1024.0,
      (runningKb - idleKb) / 1024.0);
  std::fflush(stdout);
  w.executors->stop = true;
}

// The work a published state costs: the listeners' redraw of it (run inside
// publish) and the next frame that draws it, from its before-paint to its
// after-paint (the wait for the frame's turn is not work and not counted).
struct StateCost {
  double publishMs = 0;
  double frameMs = 0;
  double total() const { return publishMs + frameMs; }
};

StateCost publishAndDraw(Window& w, ExplorerState state) {
  auto clock = w.window->get_frame_clock();
  StateCost cost;
  double frameStart = 0;
  bool painted = false;
  const double start = nowMs();
  w.explorer->publish(std::move(state));
  cost.publishMs = nowMs() - start;
  const gulong before = g_signal_connect_swapped(clock->gobj(), "before-paint",
                                                 G_CALLBACK(+[](double* at) { *at = nowMs(); }), &frameStart);
  AfterPaint paint(clock, [&] {
    if (frameStart > 0) painted = true;
  });
  w.window->queue_draw();
  runMainLoopUntil([&] { return painted; }, 10000);
  g_signal_handler_disconnect(clock->gobj(), before);
  cost.frameMs = nowMs() - frameStart;
  return cost;
}

void benchTree(Window& w) {
  const std::string serverId = "server-a";
  ServerConnection server(serverId, "127.0.0.1", 22, "bench");
  ExplorerState::FileList root;
  root.reserve(kFolders);
  for (int i = 0; i < kFolders; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "folder-%05d", i);
    root.emplace_back(name, std::string("/") + name, 0, std::nullopt, true, "rwxr-xr-x");
  }
  ExplorerState::DirectoryCache cache;
  cache[cacheKey(serverId, "/")] = root;
  ExplorerState::FileList inner;
  for (int i = 0; i < 20; ++i)
    inner.emplace_back("sub-" + std::to_string(i), "/folder-05000/sub-" + std::to_string(i), 0, std::nullopt,
                       true, "rwxr-xr-x");
  cache[cacheKey(serverId, "/folder-05000")] = inner;
  ExplorerState::NodeSet nodes{cacheKey(serverId, "/")};

  auto& tree = w.page->layout().sidebar().tree();
  const ExplorerState base =
      w.explorer->state().copyWith({.connections = ExplorerState::ConnectionList{server},
                                    .directoryCache = cache,
                                    .expandedNodes = nodes});
  StateCost firstFill;
  double fillLongestTurn = 0;
  double fillDone = 0;
  {
    StallMeter meter(*w.window);
    const double start = nowMs();
    firstFill = publishAndDraw(w, base);
    runMainLoopUntil([&] { return !tree.filling(); }, 10000);
    fillDone = nowMs() - start;
    fillLongestTurn = meter.longestStall();
  }
  pumpFor(300);
  tree.scroller().get_vadjustment()->set_value(4990.0 * TreeRowRenderer::kRowHeight);
  pumpFor(300);

  struct Step {
    const char* name;
    std::function<ExplorerState(const ExplorerState&, int round)> change;
  };
  const Step steps[] = {
      {"nothing new (the window's own frame)", [](const ExplorerState& s, int) { return s; }},
      {"unrelated change (error text)",
       [](const ExplorerState& s, int round) {
         return s.copyWith({.errorMessage = "Failed to rename: " + std::to_string(round)});
       }},
      {"expand a folder of 20 in the middle",
       [&](const ExplorerState& s, int) {
         auto expanded = s.expandedNodes();
         expanded.insert(cacheKey(serverId, "/folder-05000"));
         return s.copyWith({.expandedNodes = expanded});
       }},
      {"new listing of a folder not shown (cache changes, rows do not)",
       [&](const ExplorerState& s, int round) {
         auto next = s.directoryCache();
         next[cacheKey(serverId, "/elsewhere-" + std::to_string(round))] = ExplorerState::FileList{};
         return s.copyWith({.directoryCache = next});
       }},
      {"collapse it again",
       [&](const ExplorerState& s, int) {
         auto expanded = s.expandedNodes();
         expanded.erase(cacheKey(serverId, "/folder-05000"));
         return s.copyWith({.expandedNodes = expanded});
       }},
  };
  double worst = 0;
  std::vector<StateCost> worstOf(std::size(steps));
  for (int round = 0; round < 10; ++round) {
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const StateCost cost = publishAndDraw(w, steps[i].change(w.explorer->state(), round));
      worst = std::max(worst, cost.total());
      worstOf[i].publishMs = std::max(worstOf[i].publishMs, cost.publishMs);
      worstOf[i].frameMs = std::max(worstOf[i].frameMs, cost.frameMs);
      pumpFor(60);
    }
  }
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    std::printf(
        "{\"bench\": \"tree_state\", \"folders\": %d, \"state\": \"%s\", \"worstPublishMs\": %.2f, "
        "\"worstFrameMs\": %.2f}\n",
        kFolders, steps[i].name, worstOf[i].publishMs, worstOf[i].frameMs);
  }
  std::printf(
      "{\"bench\": \"tree\", \"folders\": %d, \"rows\": %zu, \"modelRows\": %d, \"firstFillMs\": %.1f, "
      "\"fillLongestTurnMs\": %.1f, \"fillDoneMs\": %.1f, \"worstStateMs\": %.2f, \"scrollKept\": %s}\n",
      kFolders, tree.rows().size(), tree.view().get_model()->children().size(), firstFill.total(),
      fillLongestTurn, fillDone, worst,
      tree.scroller().get_vadjustment()->get_value() == 4990.0 * TreeRowRenderer::kRowHeight ? "true"
                                                                                             : "false");
  std::fflush(stdout);
}

}  // namespace
}  // namespace prellix

int main(int argc, char** argv) {
  auto app = Gtk::Application::create("io.prellix.bench_widgets", Gio::APPLICATION_NON_UNIQUE);
  app->register_application();
  prellix::AppTheme theme;
  prellix::WindowStyle::apply(prellix::Brightness::dark);
  const std::string which = argc > 1 ? argv[1] : "all";
  if (which == "all" || which == "tree") {
    prellix::Window w;
    prellix::benchTree(w);
  }
  if (which == "all" || which == "panel") {
    prellix::Window w;
    prellix::benchPanel(w);
  }
  return 0;
}
