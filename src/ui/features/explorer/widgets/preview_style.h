#pragma once

#include <string>

namespace prellix {

// Rules of the preview page and the folder picker, written against the palette names the window's style
// sheet defines (@p_...); part of that sheet, so they follow the theme.
std::string previewWidgetsCss();

}  // namespace prellix
