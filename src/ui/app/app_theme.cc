/*
 * Turns a brightness into GTK style sheets and keeps them on the default screen. A change of mode
 * or of the system's appearance is resolved by wanted() and carried out by apply(), which swaps
 * two layers: GTK's Adwaita variant below and the generated palette sheet above. That sheet
 * defines named colours, then adds helper classes and fixed rules that refer to them by name.
 * Listeners are told before the swap, while the old look can still be pictured, and again after
 * it.
 */
#include "app/app_theme.h"

#include <cctype>
#include <string_view>

namespace prellix {

namespace {

// Set by the constructor and cleared only by the instance it points to, so an older theme going
// away does not erase a newer one.
AppTheme* live = nullptr;

// Just above the desktop's theme (see apply()), below the palette.
constexpr guint kBasePriority = GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1;

constexpr Color kSeed = AppColors::accent;
constexpr Color kWhite{0xFFFFFFFF};
constexpr Color kBlack{0xFF000000};

// "dragTargetHighlight" -> "drag_target_highlight" (or with '-').
std::string splitWords(std::string_view camel, char separator) {
  std::string out;
  for (char c : camel) {
    // The cast matters: isupper and tolower are undefined for negative char values.
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += separator;
      out += char(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// The colours of one theme beyond the palette: a tonal scheme from the seed
// (lighter tones on dark, the seed itself on light) with the surface and the
// text on it fixed.
struct Scheme {
  Color surface, onSurface, primary, onPrimary, primaryContainer, onPrimaryContainer;
  Color popupBackground, popupText, snackBackground, snackText, tooltipBackground, tooltipText;
  // A complete CSS border value rather than a colour, because the dark theme has no border at all.
  std::string tooltipBorder;
};

// The values are positional and must follow the field order of Scheme. All but the last are
// colours, so two swapped lines would still compile. As an example of the tones, the dark primary
// moves the seed (124,58,237) 55% towards white, which gives (196,166,247).
Scheme schemeFor(Brightness brightness) {
  if (brightness == Brightness::dark) {
    return {Color{0xFF1E1E2E},
            Color{0xFFFFFFFF},
            kSeed.mix(kWhite, 0.55),
            kSeed.mix(kBlack, 0.65),
            kSeed.mix(kBlack, 0.45),
            kSeed.mix(kWhite, 0.8),
            Color{0xFF2A2A3E},
            Color{0xB3FFFFFF},
            Color{0xFF2A2A3E},
            Color{0xB3FFFFFF},
            Color{0xFF2A2A3E},
            Color{0xB3FFFFFF},
            "none"};
  }
  // The light tooltip border is black at alpha 31, written by css() as rgba(0,0,0,0.122).
  return {Color{0xFFFFFFFF},
          Color{0xFF111827},
          kSeed,
          kWhite,
          kSeed.mix(kWhite, 0.85),
          kSeed.mix(kBlack, 0.55),
          Color{0xFFFFFFFF},
          Color{0xFF374151},
          Color{0xFFFFFFFF},
          Color{0xFF111827},
          Color{0xFFFFFFFF},
          Color{0xFF374151},
          "1px solid " + Color{0x1F000000}.css()};
}

// Each entry must match a name that AppColors::named() yields, since the generated class refers to
// the colour defined under that name.
constexpr std::string_view kBackgroundClasses[] = {"background",
                                                   "sidebar",
                                                   "toolbar",
                                                   "card",
                                                   "dialogBackground",
                                                   "headerBackground",
                                                   "inputFill",
                                                   "snackbarBackground",
                                                   "hover",
                                                   "dragTargetHighlight"};
constexpr std::string_view kTextClasses[] = {"textMain", "textDim", "textMuted",   "folderIcon",
                                             "accent",   "success", "info",        "teal",
                                             "error",    "warning", "sftpDownload"};

// Rules written against the names defined above, the same for both themes.
constexpr char kRules[] = R"css(
window.background { background-color: @app_background; color: @app_on_surface; }
dialog.background, messagedialog.background { background-color: @app_dialog_background; color: @app_on_surface; }
headerbar { background-image: none; background-color: @app_toolbar; color: @app_text_main; border-color: @app_divider; box-shadow: none; }
headerbar .title { color: @app_text_main; }

menu, .menu, .context-menu, popover.menu, popover.background {
  background-color: @app_popup_background; border-radius: 8px; border-color: @app_divider;
}
menu menuitem, .menu menuitem, .context-menu menuitem, popover modelbutton {
  font-size: 13px; color: @app_popup_text; text-shadow: none;
}
menu menuitem:hover, .menu menuitem:hover, popover modelbutton:hover {
  background-color: alpha(@app_accent, 0.18); color: @app_text_main;
}

tooltip, tooltip.background {
  background-color: @app_tooltip_background; border: @app_tooltip_border; border-radius: 6px;
  box-shadow: none; text-shadow: none;
}
tooltip label, tooltip * { font-size: 12px; color: @app_tooltip_text; text-shadow: none; }

.snackbar { background-color: @app_snack_background; color: @app_snack_text; border-radius: 4px; padding: 12px 16px; }
.snackbar label { color: @app_snack_text; }

entry { background-image: none; background-color: @app_input_fill; color: @app_text_main; border-color: @app_divider; }
entry:focus { border-color: @app_accent; box-shadow: inset 0 0 0 1px @app_accent; }
entry selection, label selection, textview text selection, .view text selection {
  background-color: alpha(@app_accent, 0.4); color: @app_text_main;
}
.view:selected, .view:selected:focus, treeview.view:selected, row:selected, iconview:selected {
  background-color: alpha(@app_accent, 0.35); color: @app_text_main;
}
*:link, button.link:link, button.link:link label { color: @app_accent; }

button.suggested-action { background-image: none; background-color: @app_primary; color: @app_on_primary; border-color: @app_primary; text-shadow: none; }
button.suggested-action:hover { background-color: shade(@app_primary, 1.08); }
check:checked, radio:checked, switch:checked {
  background-image: none; background-color: @app_primary; border-color: @app_primary; color: @app_on_primary;
}
progressbar progress, scale highlight, levelbar block.filled { background-image: none; background-color: @app_primary; border-color: @app_primary; }
spinner { color: @app_accent; }

.divider { background-color: @app_divider; min-width: 1px; min-height: 1px; }
)css";

}  // namespace

ThemeMode themeModeFromIndex(int index) {
  if (index == 0) return ThemeMode::light;
  if (index == 1) return ThemeMode::dark;
  // Negative indexes end here too, not only those above 1.
  return ThemeMode::system;
}

// Builds text only and touches neither the screen nor an instance, so either theme can be produced
// whichever one is in effect.
std::string AppTheme::buildTheme(Brightness brightness) {
  const AppColors colors(brightness);
  const Scheme scheme = schemeFor(brightness);
  std::string css;
  // For example, popupText in the dark scheme, 0xB3FFFFFF, becomes "@define-color app_popup_text
  // rgba(255,255,255,0.702);".
  auto define = [&css](std::string_view name, const Color& color) {
    css += "@define-color app_" + splitWords(name, '_') + " " + color.css() + ";\n";
  };
  for (const auto& [name, color] : colors.named()) define(name, color);
  // Scheme names share the app_ prefix with the palette, so a new one must differ from the palette
  // names or it would redefine that colour.
  define("surface", scheme.surface);
  define("onSurface", scheme.onSurface);
  define("primary", scheme.primary);
  define("onPrimary", scheme.onPrimary);
  define("primaryContainer", scheme.primaryContainer);
  define("onPrimaryContainer", scheme.onPrimaryContainer);
  define("popupBackground", scheme.popupBackground);
  define("popupText", scheme.popupText);
  define("snackBackground", scheme.snackBackground);
  define("snackText", scheme.snackText);
  define("tooltipBackground", scheme.tooltipBackground);
  define("tooltipText", scheme.tooltipText);
  // A border is not a colour; written out where it is used.
  std::string rules = kRules;
  const std::string placeholder = "@app_tooltip_border";
  // Only the first occurrence is replaced, and it must exist: if find() failed, replace() would
  // throw out_of_range. kRules therefore has to hold the placeholder exactly once. In the dark
  // theme the declaration ends up as "border: none;".
  rules.replace(rules.find(placeholder), placeholder.size(), scheme.tooltipBorder);

  for (auto name : kBackgroundClasses) {
    // Class names take hyphens and colour names underscores: inputFill gives ".bg-input-fill {
    // background-color: @app_input_fill; }".
    css += ".bg-" + splitWords(name, '-') + " { background-color: @app_" + splitWords(name, '_') + "; }\n";
  }
  for (auto name : kTextClasses) {
    css += ".fg-" + splitWords(name, '-') + " { color: @app_" + splitWords(name, '_') + "; }\n";
  }
  return css + rules;
}

AppTheme::AppTheme() {
  live = this;
  // Added once for the life of the object; later theme changes reload this provider's text instead
  // of adding another. Its priority, 600, beats the 401 of kBasePriority, so the palette wins over
  // the built-in theme.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(palette_.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // In light or dark mode wanted() does not depend on the system, so a desktop change makes
  // apply() return early.
  system_.signalChanged().connect([this] { apply(wanted()); });
  brightness_ = wanted();
  // base_ is still null here, so apply() loads both sheets without emitting either signal.
  apply(brightness_);
}

AppTheme::~AppTheme() {
  // The screen outlives this object and would go on using the sheets, so both are taken off by
  // hand.
  GdkScreen* screen = gdk_screen_get_default();
  gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(palette_.get()));
  if (base_) gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(base_));
  if (live == this) live = nullptr;
}

AppTheme* AppTheme::current() {
  return live;
}

void AppTheme::setThemeMode(ThemeMode mode) {
  // The mode is kept even if the brightness stays the same: going from dark to system on a dark
  // desktop stores the mode and restyles nothing.
  mode_ = mode;
  apply(wanted());
}

Brightness AppTheme::wanted() const {
  switch (mode_) {
    case ThemeMode::light:
      return Brightness::light;
    case ThemeMode::dark:
      return Brightness::dark;
    case ThemeMode::system:
      break;
  }
  // Reached in system mode only; the explicit modes have already returned.
  return system_.prefersDark() ? Brightness::dark : Brightness::light;
}

void AppTheme::apply(Brightness brightness) {
  // A null base_ marks the first run, which must load the sheets even though brightness_ already
  // has the requested value.
  const bool first = base_ == nullptr;
  if (!first && brightness == brightness_) return;
  // Has to come before any sheet changes: AppShell draws its picture of the old look inside this
  // signal. brightness_ still holds the old value here, so colors() answers the old palette to
  // listeners.
  if (!first) willChange_.emit(brightness);

  // Stock widgets follow the matching variant of GTK's built-in theme,
  // whatever the desktop's theme is; the palette goes on top of it. GTK
  // keeps the desktop's theme at the settings' priority, not the theme's:
  // below that, the dark variant lost to it everywhere (light stock buttons,
  // lists and file choosers in a dark window).
  GdkScreen* screen = gdk_screen_get_default();
  // The previous variant goes first; otherwise the light and dark sheets would both sit at the
  // same priority.
  if (base_) gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(base_));
  // Without a variant name GTK gives plain Adwaita, the light one.
  base_ = gtk_css_provider_get_named("Adwaita", brightness == Brightness::dark ? "dark" : nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(base_), kBasePriority);
  // Loading replaces what the provider held before, so definitions from the other theme do not
  // linger. The -1 means the text ends at its null character.
  gtk_css_provider_load_from_data(palette_.get(), buildTheme(brightness).c_str(), -1, nullptr);

  // Stored before the signal, so listeners that ask for brightness() or appColors() get the new
  // theme.
  brightness_ = brightness;
  if (!first) changed_.emit(brightness);
}

AppColors appColors() {
  // The result is a value fixed to one brightness: a caller that keeps it has to ask again after a
  // theme change.
  AppTheme* theme = AppTheme::current();
  return theme ? theme->colors() : AppColors(Brightness::dark);
}

}  // namespace prellix
