/*
 * Checks what the transfer panel draws and how clicks on it reach the transfer queue. Tests feed
 * the panel in two ways: show() renders a hand-made task list straight into it, while add() sends
 * an event to transfers() and waits for the queue's state to grow. Queued runs are then reported
 * on and ended by hand through services->executors, except in the sshd test, where a real download
 * runs. The window has to be opened before the panel is used, and results arrive through the main
 * loop, so actions are followed by a wait before widgets are read.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "features/transfer/transfer_manager_widget.h"
#include "support/glib_log_watch.h"
#include "widgets_fixture.h"

namespace prellix {
namespace {

using test::pumpUntil;

// Both paths are built from the id, so a row's name is the id plus ".bin". The byte count follows
// from the progress on a scale of 1000000: 0.125 gives 125000. Without an error the message stays
// absent, which a failed row shows as "Unknown error".
TransferTask task(const std::string& id, TransferStatus status, double progress = 0,
                  std::optional<std::string> error = std::nullopt) {
  TransferTask t;
  t.id = id;
  t.sourcePath = "/srv/data/" + id + ".bin";
  t.targetPath = "/home/user/" + id + ".bin";
  t.sourceServerId = "server";
  t.targetServerId = kLocalId;
  t.status = status;
  t.progress = progress;
  t.transferredBytes = std::int64_t(progress * 1000000);
  t.errorMessage = std::move(error);
  return t;
}

struct TransferPanelTest : test::WidgetsTest {
  TransferManagerWidget& panel() { return layout().transferPanel(); }
  // The panel drawn from a queue state of the test's own.
  void show(TransferState::TaskList tasks) {
    // The list goes to the panel alone and nothing is sent to transfers(), so a test that uses
    // show() has to check the widgets, not the queue's state.
    TransferState state;
    panel().render(state.copyWith(std::move(tasks)));
    test::settle();
  }
  // The size is read before the event is sent and the wait is for exactly one more, so nothing
  // else may add or remove tasks meanwhile. The source path "/srv/" + name is also the key by
  // which runOf() finds the task's run.
  void add(const std::string& name) {
    const auto count = transfers().state().tasks->size();
    transfers().add(AddTransferTaskEvent{"/srv/" + name, "/tmp/" + name, "server", kLocalId, "tab", kLocalId,
                                         TransferType::sftpToLocal, false, nullptr, nullptr});
    pumpUntil([&] { return transfers().state().tasks->size() == count + 1; });
    test::settle();
  }
};

TEST_F(TransferPanelTest, HeaderAndRowsByStatus) {
  open();
  EXPECT_EQ(panel().get_allocated_height(), TransferManagerWidget::kExpandedHeight);
  EXPECT_EQ(panel().header().get_allocated_height(), TransferManagerWidget::kHeaderHeight);

  // No tasks.
  EXPECT_EQ(panel().headerText().get_text(), "Transfers  (0 total)");
  // With a count of zero the chips are hidden instead of reading "0 running" or "0 waiting".
  EXPECT_FALSE(test::onScreen(panel().runningChip()));
  EXPECT_FALSE(test::onScreen(panel().waitingChip()));
  EXPECT_FALSE(test::onScreen(panel().clearDoneButton()));
  EXPECT_TRUE(test::onScreen(panel().permissionButton()));
  EXPECT_EQ(panel().permissionButton().get_tooltip_text(), "Grant background & notification permission");
  EXPECT_TRUE(panel().showsEmpty());
  EXPECT_EQ(test::find<Gtk::Label>(panel(), "transfers-empty").get_text(), "No transfers");

  // The fractions pin the rounding of percentages: 0.004 is 0.4% and shows "0%", while 0.125 is
  // 12.5% and shows "13%". Of the two failed tasks one carries a message and one does not.
  show({task("waiting", TransferStatus::waiting), task("running", TransferStatus::running, 0.004),
        task("done", TransferStatus::success, 1.0),
        task("cancelled", TransferStatus::failed, 0.3, "Cancelled by user"),
        task("broken", TransferStatus::failed, 0.1), task("paused", TransferStatus::paused, 0.5),
        task("half", TransferStatus::running, 0.125)});
  EXPECT_EQ(panel().headerText().get_text(), "Transfers  (7 total)");
  // The chips count "running" and "half" as running and "waiting" as waiting; the failed, paused
  // and finished tasks appear in the total of 7 alone.
  EXPECT_EQ(panel().runningChip().get_text(), "2 running");
  EXPECT_EQ(panel().waitingChip().get_text(), "1 waiting");
  EXPECT_TRUE(test::onScreen(panel().clearDoneButton()));
  EXPECT_FALSE(panel().showsEmpty());

  // What one row has to show. The field second names the kind of second line and so decides which
  // label text is compared with; for "none" the text is not compared.
  struct Row {
    const char* chip;
    const char* second;
    const char* text;  // percentage, error or waiting text
    bool retry, cancel;
    const char* tone;
  };
  // Same order as the tasks given to show() above, since the index addresses both. A task inserted
  // there needs its entry here and in ids at the same place.
  const Row rows[] = {
      {"Waiting", "waiting", "Waiting…", false, true, "status-waiting"},
      {"Running", "progress", "0%", false, true, "status-running"},
      {"Done", "progress", "100%", false, false, "status-success"},
      {"Failed", "error", "Cancelled by user", true, false, "status-failed"},
      {"Failed", "error", "Unknown error", true, false, "status-failed"},
      {"Paused", "none", "", false, false, "status-paused"},
      {"Running", "progress", "13%", false, true, "status-running"},
  };
  const char* ids[] = {"waiting", "running", "done", "cancelled", "broken", "paused", "half"};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The list has widgets for the rows near the view only, and rowFor() gives null for a row far
    // outside it, so each row is scrolled in before it is read.
    panel().list().scrollToIndex(i);
    test::settle();
    TransferRow* row = panel().rowFor(i);
    ASSERT_NE(row, nullptr) << i;
    const auto& expected = rows[i];
    EXPECT_EQ(row->statusChip().get_text(), expected.chip) << i;
    EXPECT_EQ(row->secondLine(), expected.second) << i;
    // The expected value is a char pointer; wrapping it in a std::string compares the characters
    // and not the addresses.
    if (std::string(expected.second) == "progress") {
      EXPECT_EQ(row->percentLabel().get_text(), expected.text) << i;
    } else if (std::string(expected.second) == "error") {
      EXPECT_EQ(row->errorLabel().get_text(), expected.text) << i;
    } else if (std::string(expected.second) == "waiting") {
      EXPECT_EQ(row->waitingLabel().get_text(), expected.text) << i;
    }
    EXPECT_EQ(row->retryButton().get_visible(), expected.retry) << i;
    EXPECT_EQ(row->cancelButton().get_visible(), expected.cancel) << i;
    // The tone is a style class on the row itself, not on its chip.
    EXPECT_TRUE(row->get_style_context()->has_class(expected.tone)) << i;
    EXPECT_EQ(row->nameLabel().get_text(), std::string(ids[i]) + ".bin") << i;
  }
  // The loop ended at row 6, so the list goes back to the top to bring rows 0 and 2 in again.
  panel().list().scrollToIndex(0);
  test::settle();
  EXPECT_EQ(panel().rowFor(2)->progressBar().get_fraction(), 1.0);
  EXPECT_EQ(panel().rowFor(0)->nameLabel().get_text(), "waiting.bin");
  EXPECT_EQ(panel().rowFor(0)->pathLabel().get_text(), "/srv/data/waiting.bin → /home/user/waiting.bin");
  test::snapshot(*window, "transfers_by_status");
}

// A file name that is not UTF-8 shows U+FFFD for each bad byte in the row's
// texts and tooltip; GTK and Pango never log the raw text.
TEST_F(TransferPanelTest, NamesThatAreNotUtf8AreShownReplaced) {
  // The watch starts before the window opens, so messages logged while the first widgets are built
  // count too.
  test::GLibLogWatch logs;
  open();
  // The byte 0xff never occurs in UTF-8. Through the id it lands in the name and in both paths,
  // and the error text carries one of its own. In "\xff.bin" the dot ends the hex escape, as it is
  // no hex digit.
  show({task("bad\xff", TransferStatus::failed, 0.1, "/srv/data/bad\xff.bin: Permission denied")});
  TransferRow* row = panel().rowFor(0);
  ASSERT_NE(row, nullptr);
  const std::string route = "/srv/data/bad\uFFFD.bin → /home/user/bad\uFFFD.bin";
  EXPECT_EQ(row->nameLabel().get_text(), "bad\uFFFD.bin");
  EXPECT_EQ(row->pathLabel().get_text(), route);
  EXPECT_EQ(row->get_tooltip_text(), route);
  EXPECT_EQ(row->errorLabel().get_text(), "/srv/data/bad\uFFFD.bin: Permission denied");
  // Lets pending layout and drawing run first, since a bad text may be logged as late as that.
  test::settle();
  EXPECT_TRUE(logs.messages().empty()) << ::testing::PrintToString(logs.messages());
}

// Follows two queued tasks through progress, success, cancel, retry and clearing. Tasks keep their
// place in the list, so index 0 is "first" and index 1 is "second" until the clearing.
TEST_F(TransferPanelTest, QueueThroughTheRealStateMachine) {
  open();
  add("first");
  add("second");
  pumpUntil([&] { return transfers().state().runningCount() == 2; });
  test::settle();
  EXPECT_EQ(panel().runningChip().get_text(), "2 running");
  EXPECT_FALSE(test::onScreen(panel().clearDoneButton()));

  // Progress reports move the bar, and the row shows speed and time left.
  auto run = services->executors->runOf("/srv/first");
  // The last of the eight reports is 800000 of 1000000 bytes, hence the "80%" below. The pause
  // after each one puts time between the reports, without which there is no speed to work out.
  for (int step = 1; step <= 8; ++step) {
    run->report(step * 100000, 1000000);
    test::pump(100);
  }
  test::settle();
  auto* row = panel().rowFor(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->percentLabel().get_text(), "80%");
  // The figures depend on how fast the test runs, so only the fixed parts of the text are
  // compared.
  const std::string speed = row->speedLabel().get_text();
  EXPECT_NE(speed.find("/s · "), std::string::npos) << speed;
  EXPECT_NE(speed.find(" left"), std::string::npos) << speed;
  test::snapshot(*window, "transfers_running_with_speed");

  // "Clear done" appears with the first finished task and goes with the last.
  run->succeed();
  pumpUntil([&] { return (*transfers().state().tasks)[0].status == TransferStatus::success; });
  test::settle();
  EXPECT_TRUE(test::onScreen(panel().clearDoneButton()));
  // Success fills the row up to 100% although the last report stopped at 80%, and the speed text
  // goes away.
  EXPECT_EQ(panel().rowFor(0)->percentLabel().get_text(), "100%");
  EXPECT_EQ(panel().rowFor(0)->speedLabel().get_text(), "");

  // Cancel from the row: failed, "Cancelled by user", retry but no cancel.
  panel().rowFor(1)->cancelButton().clicked();
  // Cancelling does not remove the task: it stays at index 1 as a failed one, which is what makes
  // the retry below possible.
  pumpUntil([&] { return (*transfers().state().tasks)[1].status == TransferStatus::failed; });
  test::settle();
  EXPECT_EQ(panel().rowFor(1)->errorLabel().get_text(), "Cancelled by user");
  EXPECT_TRUE(panel().rowFor(1)->retryButton().get_visible());
  EXPECT_FALSE(panel().rowFor(1)->cancelButton().get_visible());
  // Retry from the row: it runs again.
  panel().rowFor(1)->retryButton().clicked();
  // The retry reuses the same entry, so the list still has two tasks here.
  pumpUntil([&] { return (*transfers().state().tasks)[1].status == TransferStatus::running; });
  test::settle();
  EXPECT_EQ(panel().rowFor(1)->statusChip().get_text(), "Running");

  panel().clearDoneButton().clicked();
  // Only the finished task goes. The other one is running again after its retry, so the list
  // shrinks from 2 to 1 and nothing is left to clear.
  pumpUntil([&] { return transfers().state().tasks->size() == 1; });
  test::settle();
  EXPECT_FALSE(test::onScreen(panel().clearDoneButton()));
  EXPECT_EQ(panel().headerText().get_text(), "Transfers  (1 total)");
  // Ends the retried run too, so that the test leaves no task running behind it.
  services->executors->runOf("/srv/second")->succeed();
  pumpUntil([&] { return transfers().state().runningCount() == 0; });
}

TEST_F(TransferPanelTest, CollapsedHeaderStillCounts) {
  open();
  test::click(panel().header());
  pumpUntil([&] { return !panel().expanded(); });
  // The flag expanded() can change before the height has finished moving, so the length of the
  // animation plus a margin of 150 ms passes before the height is measured.
  test::pump(TransferManagerWidget::kAnimationMs + 150);
  EXPECT_EQ(panel().get_allocated_height(), TransferManagerWidget::kCollapsedHeight);
  EXPECT_FALSE(panel().body().get_child_revealed());
  add("one");
  add("two");
  add("three");
  add("four");
  // The queue runs at most three tasks at once here, so the fourth stays waiting, which gives "3
  // running" and "1 waiting" out of 4.
  pumpUntil([&] { return transfers().state().runningCount() == 3; });
  test::settle();
  EXPECT_EQ(panel().headerText().get_text(), "Transfers  (4 total)");
  EXPECT_EQ(panel().runningChip().get_text(), "3 running");
  EXPECT_EQ(panel().waitingChip().get_text(), "1 waiting");
  test::snapshot(*window, "transfers_collapsed");
  // A click on a header button does not fold the list.
  panel().permissionButton().clicked();
  test::settle();
  // The panel is collapsed at this point, so a button click that also reached the header would
  // show up as an unfolded panel.
  EXPECT_FALSE(panel().expanded());
  test::click(panel().header());
  // GTK reports the child as revealed when the transition has ended, so this waits for the whole
  // unfolding and not for its start.
  pumpUntil([&] { return panel().body().get_child_revealed(); });
  test::pump(100);
  EXPECT_EQ(panel().get_allocated_height(), TransferManagerWidget::kExpandedHeight);
  // Each run ends as it starts, until all four are done.
  for (int turn = 0; turn < 200 && transfers().state().completedTasks().size() < 4; ++turn) {
    // One pass is not enough: the fourth task starts after one of the first three has ended. The
    // limit of 200 turns of 20 ms, 4 seconds in all, keeps a stuck queue from holding the test
    // forever.
    for (auto& run : services->executors->runs) run->succeed();
    test::pump(20);
  }
  EXPECT_EQ(transfers().state().completedTasks().size(), 4u);
}

// A widget's place in the window's coordinates.
Gdk::Rectangle inWindow(Gtk::Widget& widget) {
  // The notice and the panel have different parents, so their own allocations cannot be compared;
  // the origin of each is translated to the toplevel, which gives both the same zero point.
  int x = 0, y = 0;
  widget.translate_coordinates(*widget.get_toplevel(), 0, 0, x, y);
  return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
}

// A notice of the file lists ("Copied: ...") floats above the transfer panel,
// expanded or collapsed, and leaves a running row's percentage in sight.
TEST_F(TransferPanelTest, NoticesFloatAboveThePanel) {
  open(900, 600);
  show({task("running", TransferStatus::running, 0.42)});
  auto& notices = layout().notices();
  for (const bool expanded : {true, false}) {
    // The panel starts expanded, so the first pass toggles nothing and the second one folds it.
    if (panel().expanded() != expanded) {
      panel().toggleExpanded();
      // Comparing with the wanted value serves both directions: the child counts as revealed at
      // the end of unfolding and as not revealed at the end of folding.
      pumpUntil([&] { return panel().body().get_child_revealed() == expanded; });
    }
    notices.show("Copied: report-with-a-long-name.pdf", NoticeTone::list);
    pumpUntil([&] { return notices.get_child_revealed(); });
    test::settle();
    const Gdk::Rectangle notice = inWindow(notices);
    const Gdk::Rectangle transfers = inWindow(panel());
    // A notice without any height would meet the check of its position for free, so it has to have
    // a size first.
    EXPECT_GT(notice.get_height(), 0);
    // Window coordinates grow downwards: the notice's bottom edge may touch the panel's top edge
    // but not pass it.
    EXPECT_LE(notice.get_y() + notice.get_height(), transfers.get_y()) << "expanded " << expanded;
    if (expanded) test::snapshot(*window, "notice_above_transfers");
  }
}

// The expanded panel starts at 220; its top edge drags it taller, up to half
// the window, or shorter, down to the header and one row. Folding keeps the
// height for the next unfolding, and a lower window takes it back to half.
TEST_F(TransferPanelTest, TheTopEdgeResizesTheExpandedPanelWithinBounds) {
  // The window's height matters: at 600 the upper bound for the panel, half the window, is 300.
  open(900, 600);
  show({task("running", TransferStatus::running, 0.42)});
  EXPECT_EQ(panel().get_allocated_height(), TransferManagerWidget::kExpandedHeight);
  auto& handle = panel().resizeHandle();
  EXPECT_EQ(handle.get_tooltip_text(), "Resize transfers");
  // Pressed on the edge, moved by `up` pixels (upwards when positive), let go.
  auto dragBy = [&](int up) {
    // The wait below ends when the height differs from this one, so dragBy() is for drags that do
    // change the height; one that starts at a bound and pushes further would wait in vain.
    const int before = panel().get_allocated_height();
    test::press(handle, 1, 40, 2);
    // Coordinates grow downwards, so going up is subtracted: up = 60 moves from 2 to -58, and up =
    // -400 moves to 402.
    test::moveTo(handle, 40, 2 - up);
    test::releaseHere();
    pumpUntil([&] { return panel().get_allocated_height() != before; });
    test::settle();
  };
  struct Case {
    const char* name;
    int up, height;
  };
  // Each drag starts from the height the one before left. 220 + 60 is 280; 280 + 200 would be 480
  // and stops at 300; 300 - 400 would be negative and stops at the minimum; the last adds 50 to
  // that minimum.
  const Case cases[] = {
      {"taller", 60, 280},
      {"stops at half the window", 200, 300},
      {"stops at the header and one row", -400, TransferManagerWidget::kMinExpandedHeight},
      {"taller again from there", 50, TransferManagerWidget::kMinExpandedHeight + 50},
  };
  for (const auto& c : cases) {
    dragBy(c.up);
    // The height the panel remembers and the height it is given on screen have to agree after the
    // drag.
    EXPECT_EQ(panel().expandedHeight(), c.height) << c.name;
    EXPECT_EQ(panel().get_allocated_height(), c.height) << c.name;
  }
  test::snapshot(*window, "transfers_resized_low");

  panel().toggleExpanded();
  pumpUntil([&] { return panel().get_allocated_height() == TransferManagerWidget::kCollapsedHeight; });
  EXPECT_FALSE(test::onScreen(handle));
  panel().toggleExpanded();
  // Unfolding returns to the height of the last drag, not to the starting height of 220.
  pumpUntil([&] { return panel().get_allocated_height() == TransferManagerWidget::kMinExpandedHeight + 50; });

  // A taller window allows a taller panel; a lower one takes it back to half.
  window->move(0, 0);
  window->resize(900, 900);
  // The window system applies a resize later, so the new height is awaited before a drag is
  // measured against it.
  pumpUntil([&] { return window->get_allocated_height() == 900; });
  test::settle();
  dragBy(400);
  // Half of 900; the drag of 400 from the minimum plus 50 reaches past that and is cut off there.
  EXPECT_EQ(panel().expandedHeight(), 450);
  // Lowered in steps, as a user drags the window's edge: the panel gives way at each.
  for (int height = 860; height >= 600; height -= 20) {
    window->resize(900, height);
    // Waiting for each height makes the panel go through every step. At 860 half is 430, already
    // below the panel's 450, so it shrinks from the first step on, down to 300 at 600.
    pumpUntil([&] { return window->get_allocated_height() == height; });
  }
  test::settle();
  EXPECT_EQ(panel().get_allocated_height(), 300);
  EXPECT_EQ(panel().expandedHeight(), 300);
}

// Binding, which fills a row widget with a task, has to depend on what is in view and what
// changed, not on the 5000 tasks in the list.
TEST_F(TransferPanelTest, ALongQueueMakesRowsOnlyForTheScreenAndReportsTouchOneRow) {
  open();
  TransferState::TaskList tasks;
  for (int i = 0; i < 5000; ++i) tasks.push_back(task("t" + std::to_string(i), TransferStatus::waiting));
  tasks[0].status = TransferStatus::running;
  tasks[4000].status = TransferStatus::running;
  show(tasks);
  const auto [first, last] = panel().list().shownRange();
  EXPECT_EQ(first, 0u);
  // Whole rows that fit in 220 pixels, plus two for rows cut off at the top and the bottom.
  EXPECT_LE(last - first, std::size_t(220 / TransferRow::kHeight + 2));

  struct Case {
    const char* name;
    std::size_t index;
    std::uint64_t binds;
  };
  // The counter binds() is a running total, so the difference around show() is the cost of that
  // one render, even though show() passes the whole list again.
  for (const auto& c : {Case{"a report for a row on screen binds that row", 0, 1},
                        Case{"a report for a row off screen binds none", 4000, 0}}) {
    tasks[c.index].progress += 0.1;
    tasks[c.index].transferredBytes += 100;
    const auto before = panel().list().binds();
    show(tasks);
    EXPECT_EQ(panel().list().binds() - before, c.binds) << c.name;
  }
  // Scrolling far down binds the rows that come into view, and those show their tasks.
  panel().list().scrollToIndex(4000);
  test::settle();
  ASSERT_NE(panel().rowFor(4000), nullptr);
  EXPECT_EQ(panel().rowFor(4000)->nameLabel().get_text(), "t4000.bin");
  // The report for row 4000 bound nothing when it came, yet its 0.1 shows as "10%" now: binding
  // reads the latest tasks.
  EXPECT_EQ(panel().rowFor(4000)->percentLabel().get_text(), "10%");
  EXPECT_EQ(panel().rowFor(0), nullptr);
  test::snapshot(*window, "transfers_long_queue_scrolled");
}

// A real download over the loopback sshd, cancelled and retried from its row.
struct RealTransferPanelTest : TransferPanelTest {
  bool realTransfers() const override { return true; }
};

TEST_F(RealTransferPanelTest, ADownloadIsCancelledAndRetriedFromItsRow) {
  auto& sshd = test::SshdFixture::shared();
  const std::string remote = sshd.makeRemoteDir("panel-download");
  // Sparse: big enough to be still running when the row is clicked, without
  // taking the disk's space on the server's side.
  const std::string source = remote + "/big.bin";
  std::ofstream(source).flush();
  // Extends the empty file created above, since truncate() does not create one. The cast comes
  // before the shift because 4 << 30, that is 4294967296 bytes, does not fit a 32-bit int.
  ASSERT_EQ(truncate(source.c_str(), std::int64_t(4) << 30), 0);
  const std::string target = test::tempDir() + "/big.bin";
  open();
  const std::string serverId = connect("/");
  transfers().add(AddTransferTaskEvent{source, target, serverId, kLocalId, state().activeTab().tabId(),
                                       kLocalId, TransferType::sftpToLocal, false, nullptr, nullptr});
  pumpUntil([&] { return !transfers().state().tasks->empty(); });
  ASSERT_EQ(transfers().state().tasks->size(), 1u);
  // Reads the state anew at each call and returns a copy, so the waits below see the current task
  // and not the one from when the lambda was made.
  auto task = [&] { return (*transfers().state().tasks)[0]; };
  // The status alone can say running before any data has come; bytes above zero show that the
  // download is under way.
  auto running = [&] { return task().status == TransferStatus::running && task().transferredBytes > 0; };

  for (int attempt = 0; attempt < 2; ++attempt) {
    pumpUntil(running, 20000);
    // Gives the download over a second to gather progress, so that the row has a speed and a time
    // left to show.
    test::pump(1200);
    auto* row = panel().rowFor(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->statusChip().get_text(), "Running");
    EXPECT_EQ(row->percentLabel().get_text(), percentText(task().progress));
    const std::string speed = row->speedLabel().get_text();
    EXPECT_NE(speed.find("/s · "), std::string::npos) << speed;
    test::snapshot(*window, attempt == 0 ? "transfers_real_download" : "transfers_real_download_retried");

    row->cancelButton().clicked();
    pumpUntil([&] { return task().status == TransferStatus::failed; });
    test::settle();
    EXPECT_EQ(row->errorLabel().get_text(), "Cancelled by user");
    EXPECT_TRUE(row->retryButton().get_visible());
    EXPECT_FALSE(row->cancelButton().get_visible());
    EXPECT_TRUE(test::onScreen(panel().clearDoneButton()));
    // The second attempt is left cancelled, so no download is writing when the files are removed
    // below.
    if (attempt == 0) {
      row->retryButton().clicked();
      // A retried task may be waiting or already running by the time it is looked at, so the wait
      // accepts either and the chip is compared with whichever status holds.
      pumpUntil([&] { return task().status != TransferStatus::failed; });
      test::settle();
      EXPECT_EQ(panel().rowFor(0)->statusChip().get_text(),
                task().status == TransferStatus::waiting ? "Waiting" : "Running");
    }
  }
  // The cancelled run lets go of the file soon after.
  test::pump(500);
  std::remove(target.c_str());
  std::remove(source.c_str());
}

}  // namespace
}  // namespace prellix
