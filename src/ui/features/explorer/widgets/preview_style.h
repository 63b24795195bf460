#pragma once

namespace prellix {

// The sizes and colours of the preview page and the folder picker, installed on the default screen (again
// when the theme's brightness has changed since).
void installPreviewStyle();

}  // namespace prellix
