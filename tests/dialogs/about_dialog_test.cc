#include "features/common/widgets/about_dialog.h"

#include <gtest/gtest.h>

#include "dialogs/dialog_test_support.h"
#include "platform/link_opener.h"

namespace prellix {
namespace {

using test::find;
using test::pump;
using test::pumpUntil;

constexpr const char* kLinkFailed = "Gagal membuka link / Failed to open link";

// The runner's link opener as a test wants it: it records what it was asked
// to open and answers as told.
class RecordingOpener : public host::LinkOpener {
 public:
  explicit RecordingOpener(bool opens) : opens_(opens) {}
  bool open(const std::string& uri, std::string& error) override {
    opened.push_back(uri);
    if (!opens_) error = "no handler for https";
    return opens_;
  }
  std::vector<std::string> opened;

 private:
  bool opens_;
};

std::vector<std::string> labelsOf(Gtk::Widget& root) {
  std::vector<std::string> texts;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) texts.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : container->get_children())
      for (auto& text : labelsOf(*child)) texts.push_back(std::move(text));
  return texts;
}

struct AboutDialogTest : testing::Test {
  // The dialog over the window with the given link opener and an answer
  // from the package information that the test gives when it likes.
  std::unique_ptr<SftpAboutDialog> make(LinkOpener* opener) {
    return std::make_unique<SftpAboutDialog>(*explorer.window, explorer.notices(), opener,
                                             [answer = answer]() { return answer.wait(); });
  }

  test::ExplorerWindow explorer;
  SharedResult<PackageInfo> answer;
};

TEST_F(AboutDialogTest, VersionLineReadsDotsUntilThePackageInformationAnswers) {
  auto dialog = make(nullptr);
  dialog->show();
  EXPECT_EQ(dialog->versionText(), "Versi ... \u2022 6 Maret 2026");
  pump(150);
  EXPECT_EQ(dialog->versionText(), "Versi ... \u2022 6 Maret 2026");
  answer.set(PackageInfo{"SFTP Prellix", "io.prellix.sftp_prellix", "2.4.1", "17"});
  pumpUntil([&] { return dialog->versionText() != "Versi ... \u2022 6 Maret 2026"; });
  EXPECT_EQ(dialog->versionText(), "Versi 2.4.1+17 \u2022 6 Maret 2026");
}

TEST_F(AboutDialogTest, OpenedFromTheToolbarTwiceShowsTheBuildsVersionBothTimes) {
  // The version and build number the build was configured with.
  const std::string expected = std::string("Versi ") + PRELLIX_EXPECTED_VERSION + "+" +
                               PRELLIX_EXPECTED_BUILD + " \u2022 6 Maret 2026";
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    explorer.press("about-button");
    auto* dialog = test::openedDialog<SftpAboutDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->get_modal());
    pumpUntil([&] { return dialog->versionText() == expected; });
    EXPECT_EQ(dialog->get_allocated_width(), SftpAboutDialog::kWidth);
    EXPECT_EQ(
        labelsOf(*dialog->get_content_area()),
        (std::vector<std::string>{
            "SFTP Prellix",
            expected,
            "Terimakasih telah memilih SFTP Prellix",
            "Thank you for choosing SFTP Prellix",
            "Aplikasi ini dirancang untuk memberikan pengalaman manajemen file SFTP yang modern, cepat, dan "
            "aman.",
            "This app is designed to provide a modern, fast, and secure SFTP file management experience.",
            "Pakai software nya lalu bayar se maunya, minimal 1 rupiah",
            "Use the software then pay as you wish, minimum 1 rupiah",
            "PayPal",
            "Salam hangat dari pengembang SFTP Prellix",
            "Barakallahu fikum (God bless you)",
            "Tutup",
            "Close",
        }));
    // For a person to look at, in both brightnesses.
    if (time == 1) test::snapshot(*dialog, "about_dialog");
    if (time == 2) {
      WindowStyle::apply(Brightness::light);
      test::snapshot(*dialog, "about_dialog_light");
      WindowStyle::apply(Brightness::dark);
    }
    // Closed by its button, then by a press beside it.
    if (time == 1) {
      find<Gtk::Button>(*dialog, "about-close").clicked();
    } else {
      auto& beside = *explorer.window->get_child();
      test::press(beside, 1, 40, 500);
      test::release(beside, 1, 40, 500);
    }
    pumpUntil([] { return !test::visibleDialog<SftpAboutDialog>(); });
  }
}

TEST_F(AboutDialogTest, DonationButtonOpensThePageOrSaysItCouldNot) {
  struct Case {
    const char* what;
    std::optional<bool> opens;  // nothing: no link opener registered
    bool notice;
  };
  const Case cases[] = {
      {"the desktop opens the page", true, false},
      {"the desktop reports a failure", false, true},
      {"no link opener", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingOpener native(c.opens.value_or(false));
    LinkOpener opener(native);
    auto dialog = make(c.opens ? &opener : nullptr);
    dialog->show();
    test::settle();
    const std::size_t before = explorer.notices().history().size();
    find<Gtk::Button>(*dialog, "donation-button").clicked();
    test::settle();
    if (c.opens) {
      EXPECT_EQ(native.opened, std::vector<std::string>{SftpAboutDialog::kDonationUrl});
    }
    // The dialog stays either way.
    EXPECT_TRUE(dialog->get_visible());
    if (!c.notice) {
      EXPECT_EQ(explorer.notices().history().size(), before);
      continue;
    }
    ASSERT_EQ(explorer.notices().history().size(), before + 1);
    // On screen once the one before has slid away.
    pumpUntil([&] { return explorer.notices().currentText() == kLinkFailed; }, 1000);
    EXPECT_EQ(explorer.notices().currentTone(), NoticeTone::accent);
    // Two seconds, well short of the usual four.
    pumpUntil([&] { return explorer.notices().currentText().empty(); }, 3000);
  }
}

}  // namespace
}  // namespace prellix
