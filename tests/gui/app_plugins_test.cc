/*
 * Checks how the application registers its platform plug-ins and which options its window starts
 * with. Standard output is captured around registration, so the tests can compare the printed
 * failure text with the plug-ins that did get set up. The second test goes through the shared
 * AppPlugins instance and a bare host whose lookups give null, and has to clear the instance
 * before it ends. The window cases feed in made-up screen rectangles, so they need no real display
 * of that size.
 */
#include "platform/app_plugins.h"

#include <gtest/gtest.h>

#include "main.h"

namespace prellix {
namespace {

// A host with no native plug-ins at all.
class BareHost : public host::Host {
 public:
  GtkContainer* view() override { return nullptr; }
  const std::vector<std::string>& entrypointArguments() const override { return arguments_; }
  const std::string& assetsRoot() const override { return root_; }
  host::Plugin* plugin(std::string_view) override { return nullptr; }

 private:
  // Kept as members because the accessors above return references to them.
  std::vector<std::string> arguments_;
  std::string root_ = ".";
};

TEST(AppPluginsTest, AFailedRegistrationIsPrintedAndTheNextStillRuns) {
  std::vector<std::string> ran;
  // The throwing entry stands in the middle, so the test shows both that earlier work is kept and
  // that later work is reached.
  const PluginRegistration registrations[] = {
      {"first", [&] { ran.push_back("first"); }},
      {"broken", [&]() -> void { throw std::runtime_error("no such service"); }},
      {"last", [&] { ran.push_back("last"); }},
  };
  testing::internal::CaptureStdout();
  registerEach(registrations);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(out, "The broken plug-in failed to register: no such service\n");
}

TEST(AppPluginsTest, WithoutTheNativeLinkOpenerOnlyThatPluginIsMissing) {
  BareHost host;
  auto& plugins = AppPlugins::instance();
  testing::internal::CaptureStdout();
  plugins.registerAll(host);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("web-link opener"), std::string::npos) << out;
  EXPECT_EQ(plugins.linkOpener(), nullptr);
  EXPECT_NE(plugins.keepAwake(), nullptr);  // registered after the failure
  ASSERT_NE(plugins.packageInfo(), nullptr);
  EXPECT_EQ(plugins.packageInfo()->version, PRELLIX_VERSION);
  ASSERT_NE(plugins.standardDirs(), nullptr);
  const std::string data = plugins.standardDirs()->applicationSupportDirectory();
  EXPECT_TRUE(g_str_has_suffix(data.c_str(), "/" PRELLIX_APP_ID)) << data;
  EXPECT_TRUE(g_file_test(data.c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_NE(plugins.deviceInfo(), nullptr);
  EXPECT_NE(plugins.fileChooser(), nullptr);
  // The instance outlives this test while host is a local, so the plug-ins are dropped before host
  // is destroyed.
  plugins.clear();
}

TEST(WindowOptionsTest, WindowIsCentredOnTheVisibleScreen) {
  struct Case {
    GdkRectangle visible;
    GdkPoint expected;
  } cases[] = {
      {{0, 0, 1920, 1080}, {320, 140}},
      {{0, 32, 1920, 1048}, {320, 156}},     // a panel at the top
      {{1920, 0, 2560, 1440}, {2560, 320}},  // a second monitor
      {{0, 0, 1024, 768}, {0, 0}},           // smaller than the window
  };
  // The expected origin is the visible origin plus half the spare room: with the panel, y is 32 +
  // (1048 - 800) / 2 = 156. On the 1024 by 768 screen the spare room is negative, (1024 - 1280) /
  // 2 = -128, and 0 is expected instead.
  for (const auto& c : cases) {
    const auto options = startWindowOptions(host::ScreenInfo::Display{c.visible, c.visible, 1});
    ASSERT_TRUE(options.position);
    EXPECT_EQ(options.position->x, c.expected.x);
    EXPECT_EQ(options.position->y, c.expected.y);
  }
  // An empty display shows that these values do not come from the screen.
  const auto options = startWindowOptions({});
  EXPECT_EQ(options.title, "SFTP Prellix");
  EXPECT_EQ(options.width, 1280);
  EXPECT_EQ(options.height, 800);
  EXPECT_EQ(options.minimumWidth, 900);
  EXPECT_EQ(options.minimumHeight, 600);
  EXPECT_EQ(options.backgroundColor, 0xFF0F0F1Au);
  EXPECT_EQ(options.titleBarStyle, host::TitleBarStyle::normal);
  EXPECT_TRUE(options.windowButtonsVisible);
}

}  // namespace
}  // namespace prellix
