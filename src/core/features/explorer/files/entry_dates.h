#pragma once

#include <chrono>
#include <string>

// Dates of folder entries as the two file lists write them: English month
// abbreviations whatever the user's locale, in the local time zone.
namespace prellix::entry_dates {

// "MMM d, yyyy HH:mm", e.g. "Mar 7, 2024 09:05" (the remote list).
std::string longText(std::chrono::system_clock::time_point time);
// "dd MMM yyyy", e.g. "07 Mar 2024" (the local panel).
std::string shortText(std::chrono::system_clock::time_point time);

}  // namespace prellix::entry_dates
