/*
 * Runs previewRemoteEntry against a real sshd and checks what is left on the screen and on disk.
 * The server's directories are also reachable as local paths, so a test writes its source file
 * straight to disk and lets the action fetch it over SSH. preview() starts the action on the main
 * loop and hands back a flag; a test pumps the loop until that flag is true and only then looks at
 * the page, the dialog, the notices and the copy in PreviewFolder. The connection has to be open
 * before this, which SetUp sees to.
 */
#include "features/explorer/widgets/remote_preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "features/explorer/preview/preview_folder.h"
#include "features/explorer/widgets/file_preview_widget.h"
#include "features/explorer/widgets/preview_download_dialog.h"
#include "features/explorer/widgets/text_preview_view.h"
#include "models/file_model.h"
#include "preview/preview_gui_support.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "window/window_fixture.h"

namespace prellix {
namespace {

namespace fs = std::filesystem;
using test::find;
using test::findByName;
using test::pumpUntil;

// SetUp connects under this name and preview() passes the same name to the action, so both have to
// use this one constant.
constexpr char kServer[] = "preview-server";

class RemotePreviewTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& sshd = test::SshdFixture::shared();
    ServerConnection server(kServer, sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                            SshAuthMethod::privateKey, std::nullopt, sshd.keyPath(test::TestKey::ed25519));
    test::runTask(services_.ssh->connect(server));
    // counter_ is static because gtest builds a new fixture object for each test; the directories
    // become "preview-1", "preview-2" and so on within one run.
    remote_ = sshd.makeRemoteDir("preview-" + std::to_string(++counter_));
  }
  void TearDown() override {
    // Deleting a gtkmm widget also takes it out of its container, so the page is gone before the
    // loop settles and before its remote directory is removed.
    if (auto* page = shownPage()) delete page;
    test::settle();
    fs::remove_all(remote_);
  }

  // The size is read from the local disk. A name that is missing or is no regular file gets size 0
  // instead of an exception from file_size.
  SftpFileModel entry(const std::string& name) {
    const std::string path = remote_ + "/" + name;
    std::error_code ignored;
    const auto size = fs::is_regular_file(path) ? std::int64_t(fs::file_size(path)) : 0;
    return SftpFileModel(name, path, size, std::nullopt, false, "rw-r--r--");
  }

  // Starts the action as the remote list does and reports when it has ended.
  bool* preview(const SftpFileModel& file) {
    // The flag is owned by keep_ and by the coroutine together. The raw pointer returned below
    // therefore stays valid for the whole test, and a task that ends after a wait has timed out
    // still writes to live memory.
    auto done = std::make_shared<bool>(false);
    keep_.push_back(done);
    // Everything goes in as a parameter because a coroutine copies its parameters into its own
    // frame. Captures would stay in this lambda object, which is destroyed when preview() returns
    // while the task may still be suspended.
    auto task = [](Gtk::Widget& panel, AppServices& services, SftpFileModel file,
                   std::shared_ptr<bool> done) -> Task<void> {
      auto action = previewRemoteEntry(panel, services, kServer, std::move(file));
      co_await std::move(action);
      *done = true;
    };
    spawn(task(ui_.explorer, services_.services, file, done));
    return done.get();
  }

  // Looked up afresh on each call, as the dialog comes and goes with the download. A dialog that
  // is hidden but still listed counts as none.
  PreviewDownloadDialog* downloadDialog() {
    for (auto* window : Gtk::Window::list_toplevels()) {
      if (auto* dialog = dynamic_cast<PreviewDownloadDialog*>(window); dialog && dialog->get_visible())
        return dialog;
    }
    return nullptr;
  }
  FilePreviewWidget* shownPage() {
    return dynamic_cast<FilePreviewWidget*>(findByName(ui_.root, "file-preview"));
  }

  test::PreviewWindow ui_;
  test::WindowServices services_;
  std::string remote_;
  std::vector<std::shared_ptr<bool>> keep_;
  static inline int counter_ = 0;
};

TEST_F(RemotePreviewTest, DownloadsIntoThePrivateFolderThenShowsThePage) {
  test::writePng(remote_ + "/Chart.PNG", 200, 120);
  auto* done = preview(entry("Chart.PNG"));
  pumpUntil([&] { return *done; }, 20000);
  auto* page = shownPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(find<Gtk::Label>(*page, "preview-title").get_text(), "Chart.PNG");
  EXPECT_EQ(page->kind(), PreviewKind::image);
  const std::string copy = PreviewFolder::instance().fileFor("Chart.PNG");
  EXPECT_EQ(fs::file_size(copy), fs::file_size(remote_ + "/Chart.PNG"));
  struct stat info {};
  ASSERT_EQ(::stat(PreviewFolder::instance().path().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode; 0700 leaves the folder to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(downloadDialog(), nullptr);
  test::snapshot(*page, "remote-preview-png");
}

// Only what the page shows of a text file comes down, and the page says how large the whole file is.
TEST_F(RemotePreviewTest, ATextFileBringsOnlyItsFirst8MiB) {
  {
    std::ofstream out(remote_ + "/server.log", std::ios::binary);
    const std::string line = "2026-12-17 12:00:00 request served in 3 ms\n";
    // The line has 43 bytes, so the loop stops after 487710 lines with 20971530 bytes, 10 more
    // than 20 MiB. The notice below shows this as "20.0 MB", counting 1024 * 1024 bytes to the MB.
    for (std::uint64_t written = 0; written < (20u << 20); written += line.size()) out << line;
  }
  auto* done = preview(entry("server.log"));
  pumpUntil([&] { return *done; }, 30000);
  EXPECT_EQ(fs::file_size(PreviewFolder::instance().fileFor("server.log")), kTextPreviewLimit);
  auto* page = shownPage();
  ASSERT_NE(page, nullptr);
  // The action may end before the page has loaded its text, so the notice gets a wait of its own.
  pumpUntil([&] { return findByName(*page, "preview-text-notice") != nullptr; }, 20000);
  EXPECT_EQ(find<Gtk::Label>(*page, "preview-text-notice").get_text(), "Showing the first 8 MiB of 20.0 MB");
  test::snapshot(*page, "remote-preview-text");
}

TEST_F(RemotePreviewTest, FailuresBecomeANoticeAndNoPage) {
  test::writeFile(remote_ + "/x.txt", "x");
  // Built by hand rather than with entry(): the first has a good remote path and is refused for
  // its name alone, the second has a good name but no file behind it.
  struct Case {
    SftpFileModel file;
    std::string notice;
  } cases[] = {
      {SftpFileModel("../x.txt", remote_ + "/x.txt", 1, std::nullopt, false, ""),
       "Failed to preview: Exception: Invalid file name: ../x.txt"},
      {SftpFileModel("gone.txt", remote_ + "/gone.txt", 1, std::nullopt, false, ""),
       "Failed to preview: SFTP server: No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name);
    auto* done = preview(c.file);
    pumpUntil([&] { return *done; }, 20000);
    EXPECT_EQ(shownPage(), nullptr);
    EXPECT_EQ(downloadDialog(), nullptr);
    ASSERT_FALSE(ui_.notices.history().empty());
    EXPECT_EQ(ui_.notices.history().back(), c.notice);
  }
}

// A link planted at the copy's name is not followed: the download fails and the link's target keeps its
// content.
TEST_F(RemotePreviewTest, APlantedLinkInThePreviewFolderIsNotFollowed) {
  test::writeFile(remote_ + "/notes.txt", "remote content");
  const std::string victim = test::tempDir() + "/victim";
  test::writeFile(victim, "precious");
  const std::string target = PreviewFolder::instance().fileFor("notes.txt");
  // symlink() fails when the name is already taken, so any earlier copy has to go first.
  fs::remove(target);
  ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
  auto* done = preview(entry("notes.txt"));
  pumpUntil([&] { return *done; }, 20000);
  EXPECT_EQ(shownPage(), nullptr);
  ASSERT_FALSE(ui_.notices.history().empty());
  // This is the system's text for ELOOP, which open() reports when O_NOFOLLOW meets a link as the
  // last part of the path.
  EXPECT_EQ(ui_.notices.history().back(),
            "Failed to preview: " + target + ": Too many levels of symbolic links");
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
  fs::remove(target);
}

TEST_F(RemotePreviewTest, CancelStopsTheDownloadAndRemovesThePartialCopy) {
  // A large file with real bytes, so that the download is still running when Cancel is pressed.
  {
    std::ofstream out(remote_ + "/big.mkv", std::ios::binary);
    std::string block(1 << 20, '\0');
    // 7 is odd, so the bytes run through all 256 values before repeating. 1024 blocks of 1 MiB
    // make the 1 GiB that the dialog shows as "1.00 GB".
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = char(i * 7);
    for (int i = 0; i < 1024; ++i) out << block;
  }
  auto* done = preview(entry("big.mkv"));
  pumpUntil(
      [&] {
        // Waits for a known total and for a first count above zero, so that Cancel meets a
        // transfer under way and not one about to start.
        return downloadDialog() &&
               downloadDialog()->progressText().find(" of 1.00 GB") != std::string::npos &&
               downloadDialog()->progressText() != "0 B of 1.00 GB";
      },
      20000);
  auto* dialog = downloadDialog();
  ASSERT_NE(dialog, nullptr);
  test::snapshot(*dialog, "remote-preview-download");
  dialog->cancelButton().clicked();
  pumpUntil([&] { return *done; }, 10000);
  EXPECT_EQ(shownPage(), nullptr);
  EXPECT_EQ(downloadDialog(), nullptr);
  EXPECT_FALSE(fs::exists(PreviewFolder::instance().fileFor("big.mkv")));
  EXPECT_TRUE(ui_.notices.history().empty()) << "a cancelled download is no failure";
}

}  // namespace
}  // namespace prellix
