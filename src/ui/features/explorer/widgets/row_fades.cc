#include "features/explorer/widgets/row_fades.h"

#include <algorithm>

namespace prellix {

void RowFades::start(int row, Color from, Color to, std::int64_t now) {
  if (from == to) {
    fades_.erase(row);
    return;
  }
  // No background is the other colour with no alpha, so that a fade in or
  // out keeps its hue instead of passing through black.
  if (from.alpha() == 0) from = to.withAlpha(0);
  if (to.alpha() == 0) to = from.withAlpha(0);
  fades_[row] = {from, to, now};
}

std::optional<Color> RowFades::colourAt(int row, std::int64_t now) const {
  const auto found = fades_.find(row);
  if (found == fades_.end()) return std::nullopt;
  const Fade& fade = found->second;
  const double t = std::clamp(double(now - fade.startUs) / double(kDurationUs), 0.0, 1.0);
  return fade.from.mix(fade.to, t);
}

std::vector<int> RowFades::advance(std::int64_t now) {
  std::vector<int> rows;
  for (auto it = fades_.begin(); it != fades_.end();) {
    rows.push_back(it->first);
    it = now - it->second.startUs >= kDurationUs ? fades_.erase(it) : std::next(it);
  }
  return rows;
}

}  // namespace prellix
