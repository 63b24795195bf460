#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "theme/color.h"

namespace prellix {

// The background colours of list rows on their way from one colour to the
// next, each over 80 ms. Only rows that are changing are held; times are
// microseconds of one monotonic clock.
class RowFades {
 public:
  static constexpr std::int64_t kDurationUs = 80000;

  // The row goes from `from` (what it shows now) to `to`, starting at now.
  void start(int row, Color from, Color to, std::int64_t now);
  // What a fading row shows at now; nothing when it is not fading.
  std::optional<Color> colourAt(int row, std::int64_t now) const;
  // The rows fading at now, ended fades included; ended fades are then dropped.
  std::vector<int> advance(std::int64_t now);
  bool empty() const { return fades_.empty(); }
  void clear() { fades_.clear(); }

 private:
  struct Fade {
    Color from;
    Color to;
    std::int64_t startUs;
  };
  std::map<int, Fade> fades_;
};

}  // namespace prellix
