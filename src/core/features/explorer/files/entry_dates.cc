/*
 * Formats a time point as a date in two layouts, both built from the same local calendar fields
 * and a fixed month table, so the locale never enters the text.
 */
#include "features/explorer/files/entry_dates.h"

#include <cstdio>
#include <ctime>

namespace prellix::entry_dates {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm localParts(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // localtime_r fills the caller's own struct, whereas localtime would share one static buffer
  // between threads.
  localtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

std::string longText(std::chrono::system_clock::time_point time) {
  const std::tm parts = localParts(time);
  char text[48];
  // tm_mon counts from 0 and tm_year from 1900, so March 2024 arrives as 2 and 124.
  std::snprintf(text, sizeof text, "%s %d, %04d %02d:%02d", kMonths[parts.tm_mon], parts.tm_mday,
                parts.tm_year + 1900, parts.tm_hour, parts.tm_min);
  return text;
}

std::string shortText(std::chrono::system_clock::time_point time) {
  const std::tm parts = localParts(time);
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %04d", parts.tm_mday, kMonths[parts.tm_mon],
                parts.tm_year + 1900);
  return text;
}

}  // namespace prellix::entry_dates
