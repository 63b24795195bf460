#pragma once

#include <string>

namespace prellix {

// Rules of the directory tree, the tab bar and the transfer panel, written
// against the palette names the window's style sheet defines (@p_...), with
// the few fixed colours only these use defined in front.
std::string explorerWidgetsCss();

}  // namespace prellix
