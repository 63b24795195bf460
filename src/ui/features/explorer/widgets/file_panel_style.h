#pragma once

#include "theme/app_colors.h"

namespace prellix {

// The style sheet of the two file panels (path bars, headers, rows, menus,
// drop tint), built from the palette of the brightness in effect. It follows
// the application's theme by itself once installed; tests may set a
// brightness directly.
class FilePanelStyle {
 public:
  // Installs the sheet for the theme in effect (once) and follows it.
  static void install();
  static void apply(Brightness brightness);
  // The palette the rows are drawn with.
  static AppColors colors();
};

}  // namespace prellix
