// The dirty list of a screen: the rectangles that must be redrawn and presented. Rectangles
// that come within kNearDistance pixels of each other are merged into their bounding
// rectangle, which keeps the list short at the cost of a little overdraw.
#pragma once
#include <cstdint>
#include <vector>

#include "gfx/geometry.h"

namespace kest {

class TClipList {
 public:
  static constexpr int32_t kNearDistance = 20;

  // Takes a rectangle: an empty one is ignored; one inside a near listed rectangle changes
  // nothing; else it swallows the first near rectangle and is added again (so a union may
  // absorb further rectangles), or is appended when none is near.
  void Add(const TRect& r);
  int32_t Count() const { return int32_t(rects_.size()); }
  const TRect& Get(int32_t i) const { return rects_[size_t(i)]; }
  const std::vector<TRect>& Rects() const { return rects_; }
  void Clear();
  // Set by every change of the list; Clear resets it.
  bool Changed() const { return changed_; }

 private:
  // The index of the first listed rectangle near r, or Count() when none is.
  size_t FirstNear(const TRect& r) const;
  void Append(const TRect& r);
  void EraseAt(size_t i);

  std::vector<TRect> rects_;
  // Beside each listed rectangle, its sides widened by the near distance (held to 32 bits,
  // which decides every comparison as the unheld sum would), side by side so the search
  // for a near rectangle compares several at a time.
  std::vector<int32_t> nearLeft_, nearTop_, nearRight_, nearBottom_;
  bool changed_ = false;
};

}  // namespace kest
