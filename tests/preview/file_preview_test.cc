/*
 * Drives the file preview page inside a GTK window and checks what it shows for text, PDF, image,
 * audio, video, broken and unsupported files. A test takes a file from a temporary folder, opens
 * it through open(), waits with pumpUntil() until background work shows up in the widgets, and
 * then reads widgets found by name. The page itself is looked up by one fixed name, so a test that
 * opens several files closes one page and waits for shownPage() to turn null before opening the
 * next. MediaPreviewTest adds clips generated once for its tests and counts live players to see
 * that closing a page releases them.
 */
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "features/common/widgets/window_style.h"
#include "features/explorer/widgets/file_preview_widget.h"
#include "features/explorer/widgets/media_player_view.h"
#include "features/explorer/widgets/text_preview_view.h"
#include "features/explorer/widgets/zoomable_image_view.h"
#include "preview/preview_gui_support.h"
#include "support/contrast.h"
#include "support/glib_log_watch.h"
#include "support/main_loop.h"
#include "window/window_fixture.h"

namespace prellix {
namespace {

using test::find;
using test::findByName;
using test::pumpUntil;

class FilePreviewTest : public testing::Test {
 protected:
  // A page that a test left open goes first, while the window and the file it shows still exist.
  // The members ui_ and dir_ are destroyed only after this method returns.
  void TearDown() override {
    if (auto* page = shownPage()) delete page;
    test::settle();
    std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& name) { return dir_ + "/" + name; }

  // Opens the page as the panels do, through the context of a widget in the explorer.
  FilePreviewWidget& open(const std::string& name, const std::string& localPath) {
    // The call hands back no page here, so the new one is looked up in the widget tree. The
    // exception ends the test at this point instead of letting it go on with a null page.
    showFilePreview(ui_.explorer, name, localPath);
    auto* page = shownPage();
    if (!page) throw std::runtime_error("no preview page");
    return *page;
  }
  // Null both when no widget has the name and when the widget is of another type, since
  // dynamic_cast passes a null pointer through. The tests also poll this to learn that a closed
  // page has left the tree.
  FilePreviewWidget* shownPage() {
    return dynamic_cast<FilePreviewWidget*>(findByName(ui_.root, "file-preview"));
  }

  // A missing label gives an empty string, so a comparison with the expected text fails with a
  // readable message rather than crashing on a null pointer.
  std::string bodyText(FilePreviewWidget& page, const char* name) {
    auto* label = dynamic_cast<Gtk::Label*>(findByName(page, name));
    return label ? std::string(label->get_text()) : "";
  }

  test::PreviewWindow ui_;
  std::string dir_ = test::tempDir();
};

// What the body shows for each kind of file it cannot or need not load in the background.
TEST_F(FilePreviewTest, KindsByExtension) {
  test::writePdf(path("REPORT.PDF"), 2);
  test::writeFile(path("README"), "no dot in this name");
  test::writeFile(path("empty.txt"), "");
  // The seven bytes {"a": " take offsets 0 to 6, so the bad sequence starts at byte 7, the number
  // the expected error names. 0xC3 opens a two-byte character, but 0x28 is no continuation byte.
  test::writeFile(path("bad.json"), std::string("{\"a\": \"\xc3\x28\"}"));
  test::writeFile(path("tool.py"), "def main():\n    return 42\n");
  // The kind follows the extension, so this file still counts as an image and only its content
  // makes the decoder fail.
  test::writeFile(path("broken.png"), "this is not a PNG");
  struct Case {
    std::string file;
    PreviewKind kind;
    std::string widget;  // what the body must show
    std::string text;    // that widget's text, when it is a label
  } cases[] = {
      {"REPORT.PDF", PreviewKind::pdf, "pdf-document", ""},
      {"README", PreviewKind::unsupported, "preview-unsupported", "Preview not supported for this file type"},
      {"empty.txt", PreviewKind::text, "preview-source", ""},
      {"bad.json", PreviewKind::text, "preview-error-text",
       "Error: Failed to load text: Invalid UTF-8 data at byte 7"},
      {"tool.py", PreviewKind::text, "preview-source", ""},
      {"broken.png", PreviewKind::image, "preview-image-error", ""},
      {"missing.txt", PreviewKind::text, "preview-error-text",
       "Error: Failed to load text: " + path("missing.txt") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto& page = open(c.file, path(c.file));
    EXPECT_EQ(page.kind(), c.kind);
    // The widget is searched for again on each check because it may not exist yet right after
    // open(), and one that exists may still be hidden.
    pumpUntil([&] { return findByName(page, c.widget) && findByName(page, c.widget)->is_visible(); });
    // An empty text in the table means that the widget is not a label with a message to compare,
    // so only its presence counts.
    if (!c.text.empty()) EXPECT_EQ(bodyText(page, c.widget.c_str()), c.text);
    EXPECT_EQ(find<Gtk::Label>(page, "preview-title").get_text(), c.file);
    EXPECT_FALSE(ui_.explorer.get_visible()) << "the page covers the explorer";
    test::snapshot(page, "preview-" + c.file);
    // Closing is not assumed to be finished when close() returns. The loop waits until the page is
    // out of the tree and the explorer is back; the page reference must not be used after that.
    page.close();
    pumpUntil([&] { return !shownPage() && ui_.explorer.get_visible(); });
  }
}

// A file name that is not UTF-8: the title and the error show U+FFFD for each
// bad byte, GTK and Pango never log the raw text, and the file still opens.
TEST_F(FilePreviewTest, ANameThatIsNotUtf8IsShownReplacedAndTheFileStillOpens) {
  // Has to exist before the first page opens, so that it covers the opening, showing and closing
  // of both names.
  test::GLibLogWatch logs;
  // Only this name is written to disk. The other one stays missing, which sends its path through
  // the error page as well as the title. The dot ends the hex escape, so the name holds the single
  // byte 0xFF.
  test::writeFile(path("bad\xff.txt"), "hello");
  struct Case {
    std::string file, shown, widget;
  } cases[] = {
      {"bad\xff.txt", "bad\uFFFD.txt", "preview-source"},
      {"gone\xff.txt", "gone\uFFFD.txt", "preview-error-text"},
  };
  // The raw name is used for opening and the replaced one only for comparing. Passing the replaced
  // name to path() would point at a file that does not exist.
  for (const auto& [file, shown, widget] : cases) {
    SCOPED_TRACE(widget);
    auto& page = open(file, path(file));
    pumpUntil([&] { return findByName(page, widget) && findByName(page, widget)->is_visible(); });
    EXPECT_EQ(find<Gtk::Label>(page, "preview-title").get_text(), shown);
    page.close();
    pumpUntil([&] { return !shownPage() && ui_.explorer.get_visible(); });
  }
  EXPECT_TRUE(logs.messages().empty()) << ::testing::PrintToString(logs.messages());
}

TEST_F(FilePreviewTest, TextIsReadOnlyHighlightedAndLargeFilesShowTheirFirst8MiB) {
  test::writeFile(path("tool.py"), "def main():\n    return 42\n");
  auto& small = open("tool.py", path("tool.py"));
  pumpUntil([&] { return findByName(small, "preview-text") != nullptr; });
  auto& view = find<TextPreviewView>(small, "preview-text");
  // The view can be in the tree before it holds the whole text, so text() is compared only once
  // complete() is true.
  pumpUntil([&] { return view.complete(); });
  EXPECT_EQ(view.text(), "def main():\n    return 42\n");
  EXPECT_EQ(view.languageId(), "python");
  EXPECT_EQ(findByName(small, "preview-text-notice"), nullptr);
  auto& source = find<Gtk::TextView>(small, "preview-source");
  EXPECT_FALSE(source.get_editable());
  EXPECT_TRUE(source.get_monospace());
  test::snapshot(small, "preview-text-python");
  small.close();
  pumpUntil([&] { return !shownPage(); });

  // 20 MiB of lines with a three-byte character across the 8 MiB mark.
  std::string big;
  big.reserve(20u << 20);
  while (big.size() < (8u << 20) - 1) big += "line of a long log file\n";
  // The loop above adds whole 24-byte lines and overshoots to 8,388,624 bytes. Cutting back to
  // 8,388,607 leaves exactly one byte free below the limit.
  big.resize((8u << 20) - 1);
  // The three bytes of this character sit at offsets 8,388,607 to 8,388,609, so the limit of
  // 8,388,608 bytes keeps the first and cuts off the other two.
  big += "€";
  while (big.size() < (20u << 20)) big += "more lines after the first 8 MiB\n";
  // Trims the last line so that the size is exactly 20 MiB, which the notice gives as 20.0 MB.
  big.resize(20u << 20);
  test::writeFile(path("huge.log"), big);
  auto& page = open("huge.log", path("huge.log"));
  pumpUntil([&] { return findByName(page, "preview-text") != nullptr; }, 20000);
  EXPECT_EQ(find<Gtk::Label>(page, "preview-text-notice").get_text(), "Showing the first 8 MiB of 20.0 MB");
  auto& huge = find<TextPreviewView>(page, "preview-text");
  pumpUntil([&] { return huge.complete(); }, 30000);
  const auto shown = huge.text();
  // One byte less than the limit: the lone first byte of the split character must neither appear
  // nor turn the file into a UTF-8 error.
  EXPECT_EQ(shown.size(), (8u << 20) - 1) << "the split character is left out";
  EXPECT_EQ(shown, big.substr(0, (8u << 20) - 1));
  test::snapshot(page, "preview-text-huge");
}

// An image larger than the view is fitted into it; a smaller one is shown at
// 100 %, not blown up.
TEST_F(FilePreviewTest, OnlyImagesLargerThanTheViewAreFitted) {
  struct Case {
    const char* name;
    int width, height;
    bool shrunk;
  };
  for (const auto& c :
       {Case{"icon", 64, 48, false}, Case{"wide", 3000, 400, true}, Case{"tall", 600, 2400, true}}) {
    const std::string file = std::string(c.name) + ".png";
    test::writePng(path(file), c.width, c.height);
    auto& page = open(file, path(file));
    auto& image = find<ZoomableImageView>(page, "preview-image");
    pumpUntil([&] { return image.loaded(); });
    // The checks below compare the scale with the canvas's allocated size, so layout has to come
    // to rest after the image is loaded.
    test::settle();
    auto& view = find<Gtk::Widget>(page, "preview-image-canvas");
    // True for the small icon too: fitted() tells that the view picks the scale itself, not that
    // the image was shrunk. The 64 by 48 icon is fitted at a scale of exactly 1.
    EXPECT_TRUE(image.fitted()) << c.name;
    if (c.shrunk) {
      EXPECT_LT(image.scale(), 1.0) << c.name;
      // Half a pixel is allowed for rounding. In a canvas 900 pixels wide, the 3000 pixel image
      // would need a scale of about 0.3 or less.
      EXPECT_LE(c.width * image.scale(), view.get_allocated_width() + 0.5) << c.name;
      EXPECT_LE(c.height * image.scale(), view.get_allocated_height() + 0.5) << c.name;
    } else {
      EXPECT_EQ(image.scale(), 1.0) << c.name;
    }
    test::snapshot(page, std::string("preview-image-") + c.name);
    page.close();
    pumpUntil([&] { return !shownPage(); });
  }
}

TEST_F(FilePreviewTest, ImagesDecodeFitAndZoomAndGifsAnimate) {
  test::writePng(path("photo.png"), 2400, 1600);
  auto& page = open("photo.png", path("photo.png"));
  auto& image = find<ZoomableImageView>(page, "preview-image");
  pumpUntil([&] { return image.loaded(); });
  test::settle();
  EXPECT_TRUE(image.fitted());
  EXPECT_LT(image.scale(), 1.0) << "a large image is fitted to the page";
  test::snapshot(page, "preview-image-png");
  auto& canvas = find<Gtk::Widget>(page, "preview-image-canvas");
  // Key events are sent to the window, which passes them to its focused widget, so the canvas
  // needs the focus for the zoom keys to arrive.
  canvas.grab_focus();
  // Kept as the base for the zoom checks below, because the fitted scale depends on the canvas
  // size and is not known in advance.
  const double fitted = image.scale();
  test::key(ui_.window, GDK_KEY_plus);
  EXPECT_FALSE(image.fitted());
  EXPECT_NEAR(image.scale(), fitted * 1.25, 1e-6);
  test::key(ui_.window, GDK_KEY_minus);
  test::key(ui_.window, GDK_KEY_minus);
  // Two steps down from one step up end one step below the start: a fitted scale of 0.4 goes to
  // 0.5, back to 0.4 and then to 0.32.
  EXPECT_NEAR(image.scale(), fitted / 1.25, 1e-6);
  // Returns to the fitted scale, from which the first wheel check counts its single step.
  test::key(ui_.window, GDK_KEY_0);
  EXPECT_TRUE(image.fitted());
  // Ctrl with the wheel zooms; the wheel alone scrolls.
  auto wheel = [&](GdkScrollDirection direction, GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    // gdk_event_free() drops a reference on the event's window, so the event must be given one of
    // its own. Without it the canvas's window would lose a reference on each call.
    event->scroll.window = GDK_WINDOW(g_object_ref(canvas.get_window()->gobj()));
    event->scroll.direction = direction;
    event->scroll.state = state;
    // A new event carries no device, so the seat's pointer is filled in as it would be for a real
    // wheel turn.
    gdk_event_set_device(event,
                         gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(canvas.gobj(), event);
    gdk_event_free(event);
  };
  wheel(GDK_SCROLL_UP, GDK_CONTROL_MASK);
  EXPECT_NEAR(image.scale(), fitted * 1.25, 1e-6);
  // Without Ctrl the scale has to stay where the previous step left it.
  wheel(GDK_SCROLL_UP, GdkModifierType(0));
  EXPECT_NEAR(image.scale(), fitted * 1.25, 1e-6);
  page.close();
  pumpUntil([&] { return !shownPage(); });

  test::writeAnimatedGif(path("anim.gif"));
  auto& gifPage = open("anim.gif", path("anim.gif"));
  auto& gif = find<ZoomableImageView>(gifPage, "preview-image");
  pumpUntil([&] { return gif.loaded(); });
  EXPECT_TRUE(gif.animated());
  test::snapshot(gifPage, "preview-image-gif");

  auto& brokenPage = gifPage;
  // The GIF page must leave the tree before the next file opens, or the lookup by name could find
  // the old page.
  brokenPage.close();
  pumpUntil([&] { return !shownPage(); });
  test::writeFile(path("broken.jpg"), "not a JPEG");
  auto& broken = open("broken.jpg", path("broken.jpg"));
  auto& failed = find<ZoomableImageView>(broken, "preview-image");
  pumpUntil([&] { return !failed.decodeError().empty(); });
  EXPECT_NE(failed.decodeError().find("image"), std::string::npos) << failed.decodeError();
}

TEST_F(FilePreviewTest, ClosedByItsButtonAndByEscape) {
  test::writeFile(path("a.txt"), "a");
  auto& page = open("a.txt", path("a.txt"));
  EXPECT_FALSE(ui_.explorer.get_visible());
  find<Gtk::Button>(page, "preview-close").clicked();
  pumpUntil([&] { return !shownPage(); });
  EXPECT_TRUE(ui_.explorer.get_visible());

  open("a.txt", path("a.txt"));
  // The window is brought to the front and left to settle before the key is sent, so that Escape
  // arrives at a window that is ready for input.
  ui_.window.present();
  test::settle();
  test::key(ui_.window, GDK_KEY_Escape);
  pumpUntil([&] { return !shownPage(); });
  EXPECT_TRUE(ui_.explorer.get_visible());
  EXPECT_TRUE(std::filesystem::exists(path("a.txt"))) << "the previewed file is not deleted";
}

// The close button in the title bar stands out as the toolbar's buttons do,
// in both themes, also while the window is not focused.
TEST_F(FilePreviewTest, TheCloseButtonHasTheContrastOfTheOtherControls) {
  test::writeFile(path("a.txt"), "a");
  auto& page = open("a.txt", path("a.txt"));
  auto& close = find<Gtk::Button>(page, "preview-close");
  for (const auto brightness : {Brightness::dark, Brightness::light}) {
    test::useTheme(ui_.theme, brightness);
    // The contrast is measured against the toolbar colour of the theme under test, so it has to be
    // taken anew for each brightness.
    const Color titleBar = AppColors(brightness).toolbar();
    for (const auto state : {Gtk::STATE_FLAG_NORMAL, Gtk::STATE_FLAG_BACKDROP}) {
      auto* icon = close.get_image();
      ASSERT_NE(icon, nullptr);
      auto style = icon->get_style_context();
      // Saving the context makes the state change temporary. The matching restore runs before the
      // next state, so the backdrop state does not leak into later checks or drawing.
      style->context_save();
      style->set_state(state);
      const double shown = test::contrast(style->get_color(state), titleBar);
      style->context_restore();
      EXPECT_GE(shown, 4.5) << "dark " << (brightness == Brightness::dark) << ", state " << state;
    }
  }
  // Puts back the dark look that PreviewWindow starts with.
  test::useTheme(ui_.theme, Brightness::dark);
}

class MediaPreviewTest : public FilePreviewTest {
 protected:
  // Runs once before the first test of this class, as encoding is slow compared with opening a
  // page. Being static, it can reach only the static folder, which has to be set before the output
  // paths are built from it.
  static void SetUpTestSuite() {
    mediaDir_ = test::tempDir();
    test::runTool({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=150", "!", "audioconvert", "!",
                   "vorbisenc", "!", "oggmux", "!", "filesink", "location=" + mediaDir_ + "/tone.ogg"});
    test::runTool({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=90", "!",
                   "video/x-raw,width=320,height=240", "!", "vp8enc", "deadline=1", "!", "webmmux", "!",
                   "filesink", "location=" + mediaDir_ + "/clip.webm"});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(mediaDir_); }
  static std::string media(const std::string& name) { return mediaDir_ + "/" + name; }
  static inline std::string mediaDir_;
};

TEST_F(MediaPreviewTest, VideoAndAudioPlayAtOnceWithTheirControls) {
  struct Case {
    std::string file;
    std::string body;
    bool fullScreen;
    // The lengths follow from the generated files: 90 frames at 30 per second give 3 seconds, and
    // 150 buffers of 1024 samples at 44,100 per second give about 3.48.
    double seconds;
  } cases[] = {{"clip.webm", "preview-video", true, 3.0},
               {"tone.ogg", "preview-audio", false, 150 * 1024 / 44100.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto& page = open(c.file, media(c.file));
    pumpUntil([&] { return page.ready(); }, 20000);
    // ready() also turns true when the player fails, so the error is ruled out before player() is
    // used.
    ASSERT_FALSE(page.error()) << *page.error();
    ASSERT_NE(findByName(page, c.body), nullptr);
    auto* player = page.player();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->playing()) << "playback starts at once";
    EXPECT_NEAR(player->duration(), c.seconds, 0.1);
    EXPECT_EQ(findByName(page, "preview-media-fullscreen") != nullptr, c.fullScreen);
    // Shows that the position really advances, which playing() alone would not prove.
    pumpUntil([&] { return player->position() > 1.2; }, 10000);
    test::snapshot(page, "preview-" + c.file);
    // The video sink draws into the page, never into a window of its own.
    for (auto* window : Gtk::Window::list_toplevels()) {
      EXPECT_TRUE(!window->get_visible() || window == &ui_.window) << window->get_title();
    }
    find<Gtk::Button>(page, "preview-media-play").clicked();
    EXPECT_FALSE(player->playing());
    // No looping: at the end the player stops.
    player->seek(c.seconds - 0.2);
    // Starts 0.2 seconds before the end, at 2.8 for the clip, so that playing() soon has to turn
    // false by itself.
    player->setPlaying(true);
    pumpUntil([&] { return !player->playing(); }, 10000);
    page.close();
    // The count covers players of all pages, so it must be back at zero before another test
    // expects exactly one.
    pumpUntil([&] { return !shownPage() && MediaPlayerView::livePlayers() == 0; });
  }
}

TEST_F(MediaPreviewTest, ClosingWhileTheVideoInitialisesReleasesThePlayer) {
  auto& page = open("clip.webm", media("clip.webm"));
  // Nothing may run the main loop between open() and this check, or the player could finish
  // initialising and the test would no longer close it halfway.
  EXPECT_FALSE(page.ready());
  EXPECT_EQ(MediaPlayerView::livePlayers(), 1);
  page.close();
  pumpUntil([&] { return !shownPage() && MediaPlayerView::livePlayers() == 0; });
  test::pump(500);  // a late report from the player must not reach the closed page
}

TEST_F(MediaPreviewTest, AFileTheyCannotPlayShowsThePlayersError) {
  // The extension selects the player, while 4096 equal letters give it nothing to play, so the
  // failure comes from the player and not from the choice of kind.
  test::writeFile(path("broken.mp4"), std::string(4096, 'x'));
  auto& page = open("broken.mp4", path("broken.mp4"));
  pumpUntil([&] { return page.ready(); }, 20000);
  ASSERT_TRUE(page.error());
  EXPECT_FALSE(page.error()->empty());
  EXPECT_EQ(bodyText(page, "preview-error-text"), "Error: " + *page.error());
  // After a failure the page offers no player, so callers have to check for null.
  EXPECT_EQ(page.player(), nullptr);
  test::snapshot(page, "preview-broken-mp4");
}

}  // namespace
}  // namespace prellix
