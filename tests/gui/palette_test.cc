/*
 * Pins the exact colours of both themes and the arithmetic on a single colour. One table holds
 * each themed member with its dark and light value as 0xAARRGGBB, and two tests walk it: one
 * through the getters, the other through the list that named() returns. A colour added to the
 * theme needs a row in the table to be covered by both. The last tests cover the fixed colours,
 * the CSS text and the mixing.
 */
#include <gtest/gtest.h>

#include "theme/app_colors.h"

namespace prellix {
namespace {

struct PaletteRow {
  const char* member;
  // A pointer to a member function, so that one row can be asked of a dark and a light AppColors
  // alike.
  Color (AppColors::*get)() const;
  uint32_t dark;
  uint32_t light;
};

const PaletteRow kPalette[] = {
    {"background", &AppColors::background, 0xFF0F0F1A, 0xFFF3F4F6},
    {"sidebar", &AppColors::sidebar, 0xFF11111F, 0xFFF9FAFB},
    {"toolbar", &AppColors::toolbar, 0xFF0D0D1A, 0xFFE5E7EB},
    {"card", &AppColors::card, 0xFF1E1E2E, 0xFFFFFFFF},
    {"dialogBackground", &AppColors::dialogBackground, 0xFF1E1E2E, 0xFFFFFFFF},
    {"headerBackground", &AppColors::headerBackground, 0xFF0D0D18, 0xFFF9FAFB},
    {"inputFill", &AppColors::inputFill, 0xFF141428, 0xFFF3F4F6},
    {"textMain", &AppColors::textMain, 0xFFFFFFFF, 0xFF111827},
    {"textDim", &AppColors::textDim, 0xB3FFFFFF, 0xFF374151},
    {"textMuted", &AppColors::textMuted, 0x3DFFFFFF, 0xFF9CA3AF},
    {"divider", &AppColors::divider, 0x1AFFFFFF, 0xFFE5E7EB},
    {"hover", &AppColors::hover, 0x0AFFFFFF, 0x05000000},
    {"dragTargetHighlight", &AppColors::dragTargetHighlight, 0x14FFFFFF, 0x0A000000},
    {"folderIcon", &AppColors::folderIcon, 0xFFFBBC04, 0xFFF59E0B},
    {"snackbarBackground", &AppColors::snackbarBackground, 0xFF2A2A3E, 0xFF374151},
    {"sftpDownload", &AppColors::sftpDownload, 0xFF7C3AED, 0xFF6D28D9},
};

TEST(AppColorsTest, EveryMemberHasItsDarkAndLightValue) {
  const AppColors dark(Brightness::dark);
  const AppColors light(Brightness::light);
  EXPECT_TRUE(dark.isDark());
  EXPECT_FALSE(light.isDark());
  for (const auto& row : kPalette) {
    // Names the row in a failure message, which would otherwise show only two numbers.
    SCOPED_TRACE(row.member);
    EXPECT_EQ((dark.*row.get)().argb, row.dark);
    EXPECT_EQ((light.*row.get)().argb, row.light);
  }
}

TEST(AppColorsTest, NamedListsEveryMemberWithItsValue) {
  for (auto brightness : {Brightness::dark, Brightness::light}) {
    const AppColors colors(brightness);
    const auto named = colors.named();
    for (const auto& row : kPalette) {
      SCOPED_TRACE(row.member);
      auto it = std::find_if(named.begin(), named.end(),
                             [&](const auto& entry) { return entry.first == row.member; });
      // Stops the test here, because the next line would otherwise dereference the end iterator.
      ASSERT_NE(it, named.end());
      EXPECT_EQ(it->second, (colors.*row.get)());
    }
  }
}

// Read from the class without an object, so no brightness can take part.
TEST(AppColorsTest, FixedColoursDoNotFollowTheBrightness) {
  EXPECT_EQ(AppColors::accent.argb, 0xFF7C3AEDu);
  EXPECT_EQ(AppColors::success.argb, 0xFF22C55Eu);
  EXPECT_EQ(AppColors::info.argb, 0xFF3B82F6u);
  EXPECT_EQ(AppColors::teal.argb, 0xFF14B8A6u);
  EXPECT_EQ(AppColors::error.argb, 0xFFFF5252u);
  EXPECT_EQ(AppColors::warning.argb, 0xFFFFAB40u);
}

// Alpha is written as a fraction of 255 with at most three decimals and no trailing zeros: 0xB3 is
// 179, and 179 / 255 = 0.70196 gives 0.702, while 0x05 gives 0.0196 and so 0.02. Colour channels
// stay whole numbers, as 0x7C, 0x3A, 0xED become 124, 58, 237.
TEST(ColorTest, CssTextKeepsChannelsAndAlpha) {
  const struct {
    uint32_t argb;
    const char* css;
  } cases[] = {
      {0xFF7C3AED, "rgba(124,58,237,1)"},   {0xB3FFFFFF, "rgba(255,255,255,0.702)"},
      {0x05000000, "rgba(0,0,0,0.02)"},     {0x00000000, "rgba(0,0,0,0)"},
      {0x80102030, "rgba(16,32,48,0.502)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Color{c.argb}.css(), c.css);
}

TEST(ColorTest, MixMovesEachChannel) {
  // Halfway between 0 and 255 is 127.5, which has to round up to 128, or 0x80. Amounts 0 and 1
  // must return the two ends exactly.
  EXPECT_EQ(Color{0xFF000000}.mix(Color{0xFFFFFFFF}, 0.5), Color{0xFF808080});
  EXPECT_EQ(Color{0xFF7C3AED}.mix(Color{0xFFFFFFFF}, 0), Color{0xFF7C3AED});
  EXPECT_EQ(Color{0xFF7C3AED}.mix(Color{0xFFFFFFFF}, 1), Color{0xFFFFFFFF});
  // Only the top byte changes; the colour channels are not multiplied by the alpha.
  EXPECT_EQ(Color{0xFF7C3AED}.withAlpha(0x40), Color{0x407C3AED});
}

}  // namespace
}  // namespace prellix
