/*
 * Keeps the dirty list merged: Add asks FirstNear for the first listed rectangle near the incoming
 * one, erases it, grows the incoming rectangle to their bounding box and repeats until nothing is
 * near, then appends. The four near-side vectors run parallel to rects_, index for index, and
 * Append, EraseAt and Clear change all five together. That parallel layout is what lets FirstNear
 * compare four entries per SSE2 step.
 */
#include "objects/cliplist.h"

#include <algorithm>
#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kest {

namespace {

// Saturates instead of wrapping, so a Right of INT32_MAX widened by 20 stays INT32_MAX.
int32_t Held(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool Inside(const TRect& n, const TRect& r) {
  return n.Left >= r.Left && n.Top >= r.Top && n.Right <= r.Right && n.Bottom <= r.Bottom;
}

}  // namespace

size_t TClipList::FirstNear(const TRect& n) const {
  // Near: within the near distance on both axes.
  const size_t count = rects_.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi32(n.Left), nt = _mm_set1_epi32(n.Top);
  const __m128i nr = _mm_set1_epi32(n.Right), nb = _mm_set1_epi32(n.Bottom);
  const auto at = [](const std::vector<int32_t>& v, size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + k));
  };
  for (; i + 4 <= count; i += 4) {
    const __m128i apart = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi32(at(nearRight_, i), nl), _mm_cmplt_epi32(at(nearBottom_, i), nt)),
        _mm_or_si128(_mm_cmplt_epi32(nr, at(nearLeft_, i)), _mm_cmplt_epi32(nb, at(nearTop_, i))));
    // One sign bit per lane. m == 0xF means all four are apart; otherwise countr_one skips the
    // leading apart entries, so m = 0b0011 returns i + 2.
    const unsigned m = unsigned(_mm_movemask_ps(_mm_castsi128_ps(apart)));
    if (m != 0xF) return i + size_t(std::countr_one(m));
  }
#endif
  // Handles the last zero to three entries, or every entry when SSE2 is not available.
  for (; i < count; ++i)
    if (!(nearRight_[i] < n.Left || nearBottom_[i] < n.Top || n.Right < nearLeft_[i] || n.Bottom < nearTop_[i]))
      return i;
  return count;
}

void TClipList::Append(const TRect& r) {
  constexpr int64_t d = kNearDistance;
  rects_.push_back(r);
  nearLeft_.push_back(Held(r.Left - d));
  nearTop_.push_back(Held(r.Top - d));
  nearRight_.push_back(Held(r.Right + d));
  nearBottom_.push_back(Held(r.Bottom + d));
}

void TClipList::EraseAt(size_t i) {
  const auto k = std::ptrdiff_t(i);
  rects_.erase(rects_.begin() + k);
  nearLeft_.erase(nearLeft_.begin() + k);
  nearTop_.erase(nearTop_.begin() + k);
  nearRight_.erase(nearRight_.begin() + k);
  nearBottom_.erase(nearBottom_.begin() + k);
}

void TClipList::Add(const TRect& r) {
  if (r.IsEmpty()) return;
  TRect n = r;
  // Every merge removes a listed rectangle, so this ends.
  for (;;) {
    const size_t i = FirstNear(n);
    if (i == rects_.size()) {
      Append(n);
      changed_ = true;
      return;
    }
    const TRect l = rects_[i];
    // Contained: returns without touching the list or changed_.
    if (Inside(n, l)) return;
    EraseAt(i);
    changed_ = true;
    n = TRect{std::min(l.Left, n.Left), std::min(l.Top, n.Top), std::max(l.Right, n.Right),
              std::max(l.Bottom, n.Bottom)};
  }
}

void TClipList::Clear() {
  rects_.clear();
  nearLeft_.clear();
  nearTop_.clear();
  nearRight_.clear();
  nearBottom_.clear();
  changed_ = false;
}

}  // namespace kest
