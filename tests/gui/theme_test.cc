/*
 * Checks how the application's theme turns a light, dark or system mode into the colours GTK
 * really uses. Small helpers read the background or text colour computed for a widget, and the
 * tests compare it with the palette of the brightness in effect. Each test runs in a fixture that
 * puts the process-wide GTK settings into a known light state first, because system mode follows
 * those settings. Changes made through GTK's settings are checked at once, while portal answers
 * and the fade arrive later and are awaited with pumpUntil.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>
#include <memory>

#include "app/app_shell.h"
#include "app/app_theme.h"
#include "app/cross_fade.h"
#include "gui/fake_portal.h"
#include "gui/window_snapshot.h"
#include "support/main_loop.h"

namespace prellix {
namespace {

using test::pumpUntil;

// Maps a component from 0..1 to 0..255, rounding to the nearest step: 0.5 gives 127.5 and so 128,
// where a plain cast would give 127. A value above 1 would wrap around in the eight bits.
uint8_t channel(double value) {
  return uint8_t(std::lround(value * 255));
}

// Packs the channels as 0xAARRGGBB, so opaque red becomes 0xFFFF0000. Alpha is widened to 32
// unsigned bits before its shift, because 255 << 24 does not fit a signed int.
Color toColor(const GdkRGBA& rgba) {
  return Color{uint32_t(channel(rgba.alpha)) << 24 | uint32_t(channel(rgba.red)) << 16 |
               uint32_t(channel(rgba.green)) << 8 | channel(rgba.blue)};
}

Color backgroundOf(Gtk::Widget& widget) {
  GtkStyleContext* context = widget.get_style_context()->gobj();
  GdkRGBA* rgba = nullptr;
  // This getter allocates the GdkRGBA and hands it over, so the colour is copied out before the
  // struct is freed. The last nullptr ends the property list.
  gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &rgba, nullptr);
  const Color color = toColor(*rgba);
  gdk_rgba_free(rgba);
  return color;
}

Color foregroundOf(Gtk::Widget& widget) {
  GtkStyleContext* context = widget.get_style_context()->gobj();
  GdkRGBA rgba;
  // The text colour has a getter that fills a struct on the stack, so there is nothing to free
  // here.
  gtk_style_context_get_color(context, gtk_style_context_get_state(context), &rgba);
  return toColor(rgba);
}

// The desktop's own preference as GTK's settings carry it; restored after each test.
class DesktopPreference {
 public:
  // Both ends write light Adwaita rather than values remembered from the start, so a test neither
  // inherits settings from its surroundings nor leaves its own behind.
  DesktopPreference() { set(false, "Adwaita"); }
  ~DesktopPreference() { set(false, "Adwaita"); }
  void set(bool preferDark, const char* themeName) {
    // Both properties go into one call, which holds the change notifications back until both
    // values are set. The handlers have run by the time it returns.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", preferDark,
                 "gtk-theme-name", themeName, nullptr);
  }
};

class ThemeTest : public testing::Test {
 protected:
  // Outlives the locals of a test body, so a test's AppTheme is gone before the settings are put
  // back.
  DesktopPreference desktop;
};

TEST_F(ThemeTest, BothStyleSheetsParseWithoutErrors) {
  for (auto brightness : {Brightness::dark, Brightness::light}) {
    auto provider = Gtk::CssProvider::create();
    int errors = 0;
    // The + turns the captureless lambda into a plain function pointer that G_CALLBACK can cast,
    // so the counter has to travel through the user data.
    g_signal_connect(provider->gobj(), "parsing-error",
                     G_CALLBACK(+[](GtkCssProvider*, GtkCssSection* section, GError* error, gpointer count) {
                       // GTK counts lines from zero.
                       ADD_FAILURE() << "line " << gtk_css_section_get_start_line(section) + 1 << ": "
                                     << error->message;
                       ++*static_cast<int*>(count);
                     }),
                     &errors);
    // Parse errors are emitted during this call, so the handler has to be connected before it.
    provider->load_from_data(AppTheme::buildTheme(brightness));
    EXPECT_EQ(errors, 0);
  }
}

TEST_F(ThemeTest, ModeIndexAboveOneCountsAsSystem) {
  EXPECT_EQ(themeModeFromIndex(0), ThemeMode::light);
  EXPECT_EQ(themeModeFromIndex(1), ThemeMode::dark);
  EXPECT_EQ(themeModeFromIndex(2), ThemeMode::system);
  EXPECT_EQ(themeModeFromIndex(7), ThemeMode::system);
}

// The palette classes resolve to the palette of the theme in effect, so that
// a screen styled by class follows every theme change.
TEST_F(ThemeTest, PaletteClassesResolveToTheCurrentPalette) {
  AppTheme theme;
  Gtk::Window window;
  Gtk::Box box;
  window.add(box);
  struct Probe {
    const char* styleClass;
    bool background;
    // A member function pointer lets the one loop below ask the current palette for each probe's
    // expected colour.
    Color (AppColors::*get)() const;
  };
  const Probe probes[] = {
      {"bg-background", true, &AppColors::background},
      {"bg-sidebar", true, &AppColors::sidebar},
      {"bg-toolbar", true, &AppColors::toolbar},
      {"bg-card", true, &AppColors::card},
      {"bg-dialog-background", true, &AppColors::dialogBackground},
      {"bg-header-background", true, &AppColors::headerBackground},
      {"bg-input-fill", true, &AppColors::inputFill},
      {"bg-snackbar-background", true, &AppColors::snackbarBackground},
      {"bg-hover", true, &AppColors::hover},
      {"bg-drag-target-highlight", true, &AppColors::dragTargetHighlight},
      {"fg-text-main", false, &AppColors::textMain},
      {"fg-text-dim", false, &AppColors::textDim},
      {"fg-text-muted", false, &AppColors::textMuted},
      {"fg-folder-icon", false, &AppColors::folderIcon},
      {"fg-sftp-download", false, &AppColors::sftpDownload},
  };
  for (auto mode : {ThemeMode::light, ThemeMode::dark}) {
    theme.setThemeMode(mode);
    const AppColors colors = theme.colors();
    EXPECT_EQ(colors.isDark(), mode == ThemeMode::dark);
    // The window carries no palette class, so plain windows must get the palette's background as
    // well.
    EXPECT_EQ(backgroundOf(window), colors.background());
    for (const auto& probe : probes) {
      SCOPED_TRACE(probe.styleClass);
      // A new label for each probe keeps the classes apart. It joins the box so that its style
      // resolves inside the window's widget tree.
      Gtk::Label label("x");
      label.get_style_context()->add_class(probe.styleClass);
      box.add(label);
      EXPECT_EQ(probe.background ? backgroundOf(label) : foregroundOf(label), (colors.*probe.get)());
      box.remove(label);
    }
    Gtk::Label accent("x");
    accent.get_style_context()->add_class("fg-accent");
    box.add(accent);
    // The accent is a constant of AppColors, so both modes expect the same value.
    EXPECT_EQ(foregroundOf(accent), AppColors::accent);
    box.remove(accent);
  }
}

TEST_F(ThemeTest, FixedModesIgnoreTheDesktop) {
  AppTheme theme;
  int changes = 0;
  theme.signalChanged().connect([&changes](Brightness) { ++changes; });
  theme.setThemeMode(ThemeMode::light);
  ASSERT_EQ(changes, 1);
  desktop.set(true, "Adwaita");
  // Gives a reaction that was only queued the chance to run, so that the check below cannot pass
  // too early.
  drainMainContext();
  EXPECT_EQ(theme.brightness(), Brightness::light);
  theme.setThemeMode(ThemeMode::dark);
  desktop.set(false, "Adwaita");
  drainMainContext();
  EXPECT_EQ(theme.brightness(), Brightness::dark);
  // One change for light and one for dark: a total of 2 means that neither desktop change was
  // reported.
  EXPECT_EQ(changes, 2);
}

TEST_F(ThemeTest, SystemModeFollowsGtkPreferenceLiveWithoutPortal) {
  AppTheme theme;
  theme.setThemeMode(ThemeMode::system);
  EXPECT_EQ(theme.brightness(), Brightness::light);
  EXPECT_FALSE(theme.colors().isDark());

  desktop.set(true, "Adwaita");
  // No main loop runs in between, so the theme has to react within the settings call itself.
  EXPECT_EQ(theme.brightness(), Brightness::dark);
  EXPECT_EQ(theme.colors().background(), AppColors(Brightness::dark).background());

  // The prefer-dark flag is off here, so the theme name alone has to count as dark.
  desktop.set(false, "Adwaita-dark");
  EXPECT_EQ(theme.brightness(), Brightness::dark);

  desktop.set(false, "Adwaita");
  EXPECT_EQ(theme.brightness(), Brightness::light);
  EXPECT_EQ(appColors().textMain(), AppColors(Brightness::light).textMain());
}

TEST_F(ThemeTest, SystemModeFollowsThePortalWhileItAnswers) {
  AppTheme theme;
  theme.setThemeMode(ThemeMode::system);
  ASSERT_EQ(theme.brightness(), Brightness::light);
  {
    test::FakePortal portal(1);
    pumpUntil([&] { return theme.brightness() == Brightness::dark; });
    EXPECT_EQ(theme.systemAppearance().portalColorScheme(), 1u);

    portal.setColorScheme(2);
    pumpUntil([&] { return theme.brightness() == Brightness::light; });

    portal.setColorScheme(1);
    pumpUntil([&] { return theme.brightness() == Brightness::dark; });
    // The portal wins over GTK's own setting while it has a preference...
    desktop.set(false, "Adwaita");
    drainMainContext();
    EXPECT_EQ(theme.brightness(), Brightness::dark);

    // ...and "no preference" leaves it to GTK's.
    desktop.set(true, "Adwaita");
    portal.setColorScheme(0);
    // Waits for the portal's value and not for the brightness, which is dark before and after:
    // such a wait would end before the 0 had arrived.
    pumpUntil([&] { return theme.systemAppearance().portalColorScheme() == 0u; });
    EXPECT_EQ(theme.brightness(), Brightness::dark);
    desktop.set(false, "Adwaita");
    EXPECT_EQ(theme.brightness(), Brightness::light);
    // Back to dark, so that the light seen after this block can only come from the portal going
    // away.
    portal.setColorScheme(1);
    pumpUntil([&] { return theme.brightness() == Brightness::dark; });
  }
  // The portal left the bus: GTK's preference (light) decides again.
  pumpUntil([&] { return theme.brightness() == Brightness::light; });
  EXPECT_FALSE(theme.systemAppearance().portalColorScheme().has_value());
}

TEST_F(ThemeTest, ThemeChangeCrossFadesOverTheOldLook) {
  Gtk::Window window;
  window.set_default_size(400, 300);
  auto* shell = Gtk::make_managed<AppShell>();
  auto* root = Gtk::make_managed<Gtk::Box>();
  root->get_style_context()->add_class("bg-background");
  shell->setRoot(*root);
  window.add(*shell);
  window.show_all();
  shell->theme().setThemeMode(ThemeMode::dark);
  // The dark look must be on screen before the switch, to be the old look that fades. The point is
  // the centre of the 400 by 300 window.
  pumpUntil([&] {
    return test::pixelAt(GTK_WIDGET(window.gobj()), 200, 150) == AppColors(Brightness::dark).background();
  });

  const gint64 start = g_get_monotonic_time();
  shell->theme().setThemeMode(ThemeMode::light);
  CrossFade* fade = shell->crossFade();
  ASSERT_NE(fade, nullptr);
  EXPECT_GT(fade->opacityNow(), 0.8);
  // The new theme is in place underneath at once.
  EXPECT_EQ(backgroundOf(*root), AppColors(Brightness::light).background());

  double lowest = 1;
  bool pictured = false;
  // A null crossFade() marks the end of the fade. Until then each poll records the lowest opacity,
  // and one picture is saved once it has dropped below 0.6.
  pumpUntil([&] {
    if (!shell->crossFade()) return true;
    const double opacity = shell->crossFade()->opacityNow();
    lowest = std::min(lowest, opacity);
    if (!pictured && opacity < 0.6)
      pictured = test::saveSnapshot(GTK_WIDGET(window.gobj()), test::artifactPath("theme_cross_fade.png"));
    return false;
  });
  const double elapsedMs = double(g_get_monotonic_time() - start) / 1000;
  EXPECT_GE(elapsedMs, CrossFade::kDurationMs - 10);
  EXPECT_LT(lowest, 0.5);
  pumpUntil([&] {
    return test::pixelAt(GTK_WIDGET(window.gobj()), 200, 150) == AppColors(Brightness::light).background();
  });

  // A mode change that keeps the brightness does not fade.
  desktop.set(false, "Adwaita");
  shell->theme().setThemeMode(ThemeMode::system);
  EXPECT_EQ(shell->crossFade(), nullptr);
}

}  // namespace
}  // namespace prellix
