#include "objects/cliplist.h"

#include <algorithm>

namespace kest {

namespace {

// Within the near distance on both axes (64-bit, so extreme coordinates cannot wrap).
bool Near(const TRect& r, const TRect& n) {
  constexpr int64_t d = TClipList::kNearDistance;
  return !(int64_t(r.Right) + d < n.Left || int64_t(r.Bottom) + d < n.Top || n.Right < int64_t(r.Left) - d ||
           n.Bottom < int64_t(r.Top) - d);
}

bool Inside(const TRect& n, const TRect& r) {
  return n.Left >= r.Left && n.Top >= r.Top && n.Right <= r.Right && n.Bottom <= r.Bottom;
}

}  // namespace

void TClipList::Add(const TRect& r) {
  if (r.IsEmpty()) return;
  TRect n = r;
  // Every merge removes a listed rectangle, so this ends.
  for (;;) {
    auto it = std::find_if(rects_.begin(), rects_.end(), [&](const TRect& l) { return Near(l, n); });
    if (it == rects_.end()) {
      rects_.push_back(n);
      changed_ = true;
      return;
    }
    if (Inside(n, *it)) return;
    const TRect l = *it;
    rects_.erase(it);
    changed_ = true;
    n = TRect{std::min(l.Left, n.Left), std::min(l.Top, n.Top), std::max(l.Right, n.Right),
              std::max(l.Bottom, n.Bottom)};
  }
}

void TClipList::Clear() {
  rects_.clear();
  changed_ = false;
}

}  // namespace kest
