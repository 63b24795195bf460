#pragma once

#include <string>
#include <string_view>

namespace prellix {

// Text for the screen or D-Bus made from bytes that may not be UTF-8: file
// names on POSIX are any bytes but "/" and NUL, and listings keep them raw so
// that file operations find the file again. Valid UTF-8 is returned as it
// is; each byte of an invalid sequence becomes U+FFFD. Use the result only for
// showing, never as a path.
std::string displayText(std::string_view bytes);

}  // namespace prellix
