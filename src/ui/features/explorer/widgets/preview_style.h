#pragma once

namespace prellix {

// The preview page's sizes and colours, installed once on the default screen.
void installPreviewStyle();

}  // namespace prellix
