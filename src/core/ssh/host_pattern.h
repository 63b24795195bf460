#pragma once

#include <string>

namespace prellix {

// OpenSSH's host patterns: "*" for any run of characters, "?" for one.
// Case-sensitive; callers that compare host names lower-case both sides.
bool hostPatternMatches(const std::string& pattern, const std::string& text);

}  // namespace prellix
