/*
 * Matches a whole string against a wildcard pattern, going back only to the latest star.
 */
#include "ssh/host_pattern.h"

namespace prellix {

bool hostPatternMatches(const std::string& patternText, const std::string& subject) {
  // Iterative "*" backtracking: linear in practice, never recursive.
  const char* pattern = patternText.c_str();
  const char* text = subject.c_str();
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      // Lets the star take one more character: "a*bc" on "abbc" fails at the second b, then
      // resumes there and matches.
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace prellix
