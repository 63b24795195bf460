// The preview page and the folder picker under load, inside the real explorer
// window: how soon the first screen of a 1 GiB text file is drawn once the file
// is local, how much memory the page holds above the idle window, and the
// longest main-loop stall while the picker lists 100,000 remote folders.
// Prints one JSON line and exits with 1 when a target is missed.
#include <fcntl.h>
#include <gtkmm.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_theme.h"
#include "app/sftp_prellix_app.h"
#include "features/explorer/explorer_page.h"
#include "features/explorer/widgets/directory_picker_dialog.h"
#include "features/explorer/widgets/file_preview_widget.h"
#include "features/explorer/widgets/text_preview_view.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The kernel reports the resident set in kB, so a line such as "VmRSS:   204800 kB" gives 200.0:
// stol skips the blanks and stops at the unit. Returns -1 when there is no such line.
double residentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024.0;
  }
  return -1;
}

// The longest gap between turns of the main loop while it runs.
class StallMeter {
 public:
  StallMeter() {
    // The first tick is measured from here, so a stall right after construction counts too.
    last_ = Clock::now();
    // High priority puts the tick ahead of default and idle sources, so a long gap means a
    // callback held the loop and not that the tick waited behind queued work.
    tick_ = Glib::signal_timeout().connect(
        [this] {
          const auto now = Clock::now();
          // The timer's own 1 ms period is taken off: ticks 41 ms apart count as a 40 ms stall.
          worst_ = std::max(worst_, std::chrono::duration<double, std::milli>(now - last_).count() - 1.0);
          last_ = now;
          return true;
        },
        1, Glib::PRIORITY_HIGH);
  }
  // The callback holds this, so it must be gone before the meter is.
  ~StallMeter() { tick_.disconnect(); }
  double worstMs() const { return worst_; }

 private:
  Clock::time_point last_;
  double worst_ = 0;
  sigc::connection tick_;
};

// Turns the loop without blocking and sleeps 1 ms whenever nothing was ready, so waiting does not
// spin. The time is checked between turns, so one long callback can overrun ms.
void pump(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
}

// Depth first, the widget itself before its children; the first match wins and nullptr means there
// is none.
Gtk::Widget* findByName(Gtk::Widget& widget, const std::string& name) {
  if (widget.get_name() == name) return &widget;
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (!container) return nullptr;
  for (auto* child : container->get_children()) {
    if (auto* found = findByName(*child, name)) return found;
  }
  return nullptr;
}

// Builds a block of whole lines just over 1 MiB and repeats it until size is reached. The file can
// therefore exceed size by less than one block, but it does not end in the middle of a line.
void writeLog(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (int i = 0; block.size() < (1 << 20); ++i) {
    block += "2026-12-17T12:00:00Z worker-" + std::to_string(i % 16) + " served /api/items/" +
             std::to_string(i) + " in 3 ms\n";
  }
  for (std::uint64_t written = 0; written < size; written += block.size()) out << block;
}

}  // namespace
}  // namespace prellix

int main(int argc, char** argv) {
  using namespace prellix;
  gtk_init(&argc, &argv);
  // gtk_init adopts the locale of the environment, so this has to follow it. The JSON printed at
  // the end needs a point as decimal separator whatever that locale is.
  std::setlocale(LC_ALL, "C.UTF-8");
  // gtk_init alone does not set up the C++ wrappers; gtkmm needs this before its first widget is
  // made.
  Gtk::Main::init_gtkmm_internals();
  AppTheme theme;
  theme.setThemeMode(ThemeMode::dark);
  Gtk::Window window;
  window.set_default_size(1100, 720);
  // The window owns the managed root, and it is declared after theme, so the theme outlives the
  // widgets that were given its address.
  auto* root = Gtk::make_managed<SftpPrellixApp>(&theme);
  window.add(*root);
  window.show_all();
  // Start-up work settles first, as this reading is the baseline that the preview's memory is
  // compared with.
  pump(1500);
  const double idleMb = residentMb();

  // The first screen of a 1 GiB text file, from the moment it is local.
  const std::string dir = fs::temp_directory_path() / "prellix-preview-bench";
  fs::create_directories(dir);
  const std::string file = dir + "/huge.log";
  writeLog(file, 1ull << 30);
  // The file is local once it is on disk: its write-back does not count against the preview.
  ::sync();
  pump(500);
  // Stays negative if no text is painted before the deadline, which the final check counts as a
  // miss.
  double firstScreenMs = -1;
  double textStallMs = 0;
  {
    StallMeter stalls;
    const auto start = Clock::now();
    showFilePreview(root->page(), "huge.log", file);
    auto* page = findByName(*root, "file-preview");
    auto clock = window.get_frame_clock();
    sigc::connection painted;
    // Runs after every painted frame until one shows the source view mapped with text in its
    // buffer; a frame with an empty view does not stop the clock.
    auto onPaint = [&](GdkFrameClock*) {
      if (firstScreenMs >= 0) return;
      auto* view = findByName(*page, "preview-source");
      if (view && view->get_mapped()) {
        auto* text = dynamic_cast<Gtk::TextView*>(view);
        if (text && text->get_buffer()->size() > 0) firstScreenMs = msSince(start);
      }
    };
    // A C signal handler cannot capture, so the function travels as user data. The probe sits on
    // the stack and must stay alive until the handler is disconnected below.
    struct Probe {
      std::function<void(GdkFrameClock*)> fn;
    } probe{onPaint};
    const gulong handler = g_signal_connect(
        clock->gobj(), "after-paint",
        G_CALLBACK(+[](GdkFrameClock* c, gpointer p) { static_cast<Probe*>(p)->fn(c); }), &probe);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      // This call may block, but the meter's 1 ms timer keeps waking it, so the deadline is still
      // checked when the page is idle.
      g_main_context_iteration(nullptr, TRUE);
      auto* text = dynamic_cast<TextPreviewView*>(findByName(*page, "preview-text"));
      // The first screen is not enough to stop: waiting for complete() lets the stall and memory
      // figures cover the whole load.
      if (firstScreenMs >= 0 && text && text->complete()) break;
    }
    g_signal_handler_disconnect(clock->gobj(), handler);
    pump(1500);
    textStallMs = stalls.worstMs();
  }
  // Read while the preview is still open, so what the page holds is included.
  const double previewMb = residentMb();
  fs::remove_all(dir);

  // The picker over 100,000 remote folders.
  auto& sshd = test::SshdFixture::shared();
  const std::string remote = sshd.makeRemoteDir("picker-bench");
  for (int i = 0; i < 100000; ++i) fs::create_directory(remote + "/folder-" + std::to_string(i));
  ServerConnection server("bench-server", sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                          SshAuthMethod::privateKey, std::nullopt, sshd.keyPath(test::TestKey::ed25519));
  test::runTask(root->services().ssh.connect(server), 60000);
  double pickerMs = -1;
  double pickerStallMs = 0;
  std::size_t listed = 0;
  {
    auto dialog =
        std::make_unique<DirectoryPickerDialog>(window, root->services().sftp, "bench-server", remote, false);
    StallMeter stalls;
    const auto start = Clock::now();
    dialog->start();
    dialog->present();
    // The list must exist as soon as the dialog is presented; a widget of another type makes the
    // reference cast throw.
    auto& list = dynamic_cast<Gtk::TreeView&>(*findByName(*dialog, "picker-list"));
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
      // Finished means that every folder has its row. The check for an empty list matters before
      // the first results, when 0 rows would equal 0 folders.
      if (!dialog->loading() && list.get_model() &&
          list.get_model()->children().size() == dialog->folders().size() && !dialog->folders().empty()) {
        break;
      }
    }
    pickerMs = msSince(start);
    listed = dialog->folders().size();
    pump(500);
    pickerStallMs = stalls.worstMs();
  }
  fs::remove_all(remote);

  // The text stall and the picker's listing time are printed but not judged. A picker that ran
  // into its deadline fails through the folder count.
  const bool ok = firstScreenMs >= 0 && firstScreenMs < 300 && previewMb - idleMb < 80 &&
                  pickerStallMs < 50 && listed == 100000;
  std::printf(
      "{\"idleRssMb\": %.1f, \"textFirstScreenMs\": %.1f, \"textRssAboveIdleMb\": %.1f, "
      "\"textWorstStallMs\": %.1f, "
      "\"pickerFolders\": %zu, \"pickerListedMs\": %.1f, \"pickerWorstStallMs\": %.1f, \"ok\": %s}\n",
      idleMb, firstScreenMs, previewMb - idleMb, textStallMs, listed, pickerMs, pickerStallMs,
      ok ? "true" : "false");
  return ok ? 0 : 1;
}
