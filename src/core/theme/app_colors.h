#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "theme/color.h"

namespace prellix {

enum class Brightness { light, dark };

// The palette every screen draws from. Each member answers the colour for the
// brightness of the theme in effect; the fixed colours do not change with it.
class AppColors {
 public:
  explicit constexpr AppColors(Brightness brightness) : dark_(brightness == Brightness::dark) {}

  constexpr bool isDark() const { return dark_; }
  constexpr Brightness brightness() const { return dark_ ? Brightness::dark : Brightness::light; }

  Color background() const;
  Color sidebar() const;
  Color toolbar() const;
  Color card() const;
  Color dialogBackground() const;
  Color headerBackground() const;
  Color inputFill() const;
  Color textMain() const;
  Color textDim() const;
  Color textMuted() const;
  Color divider() const;
  Color hover() const;
  Color dragTargetHighlight() const;
  Color folderIcon() const;
  Color snackbarBackground() const;
  Color sftpDownload() const;

  static constexpr Color accent{0xFF7C3AED};
  static constexpr Color success{0xFF22C55E};
  static constexpr Color info{0xFF3B82F6};
  static constexpr Color teal{0xFF14B8A6};
  static constexpr Color error{0xFFFF5252};
  static constexpr Color warning{0xFFFFAB40};
  // Text and icons on the filled fixed colours above.
  static constexpr Color onColor{0xFFFFFFFF};
  // The background of the explorer's error notices.
  static constexpr Color errorNotice{0xFFC62828};
  // Black at alpha 128: the layer that dims the window under the processing overlay.
  static constexpr Color barrier{0x80000000};
  // The accent of a tab locked by its running transfers.
  static constexpr Color lockedTab{0xFFFBBC04};
  // The transfer panel's count of waiting transfers (a darker orange than warning).
  static constexpr Color waitingCount{0xFFF57C00};

  // Every member above with its name ("background", ..., "accent", ...), in
  // declaration order, for style sheets that name each colour.
  std::vector<std::pair<std::string_view, Color>> named() const;

  friend constexpr bool operator==(AppColors, AppColors) = default;

 private:
  constexpr Color pick(uint32_t dark, uint32_t light) const { return Color{dark_ ? dark : light}; }

  bool dark_;
};

}  // namespace prellix
