/*
 * Keeps movie overlays by id in an ordered map and paints them into a frame, nearest-pixel
 * stretched. Add, Place, SetPicture and Remove append the destination rectangles whose look
 * changed to changes_, and TakeChanges drains that list.
 */
#include "gfx/overlays.h"

#include <algorithm>
#include <cstring>

namespace kest {

int32_t TOverlayLayer::Add() {
  const int32_t id = next_++;
  // Creates a default item: hidden, with no picture.
  items_[id];
  return id;
}

void TOverlayLayer::Changed(const TItem& it) {
  // A hidden or empty overlay leaves the frame unchanged, so nothing is recorded.
  if (it.visible && !it.dst.IsEmpty()) changes_.push_back(it.dst);
}

void TOverlayLayer::Remove(int32_t id) {
  auto f = items_.find(id);
  if (f == items_.end()) return;
  Changed(f->second);
  items_.erase(f);
}

void TOverlayLayer::Place(int32_t id, const TRect& src, const TRect& dst, bool visible) {
  auto f = items_.find(id);
  if (f == items_.end()) return;
  TItem& it = f->second;
  if (it.src == src && it.dst == dst && it.visible == visible) return;
  // Both the old and the new rectangle are recorded, so the place it left is repainted too.
  Changed(it);
  it.src = src;
  it.dst = dst;
  it.visible = visible;
  Changed(it);
}

void TOverlayLayer::SetPicture(int32_t id, const uint32_t* pixels, int32_t width, int32_t height, int32_t stride) {
  auto f = items_.find(id);
  // Bad input is ignored and the old picture stays.
  if (f == items_.end() || !pixels || width <= 0 || height <= 0 || stride < width) return;
  TItem& it = f->second;
  it.width = width;
  it.height = height;
  it.pixels.resize(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(it.pixels.data() + size_t(y) * size_t(width), pixels + size_t(y) * size_t(stride),
                size_t(width) * 4);
  Changed(it);
}

void TOverlayLayer::TakeChanges(std::vector<TRect>& out) {
  out.insert(out.end(), changes_.begin(), changes_.end());
  changes_.clear();
}

void TOverlayLayer::Paint(uint32_t* frame, int32_t w, int32_t h, int32_t stride) const {
  // Items paint in id order, so a later overlay covers an earlier one.
  for (const auto& [id, it] : items_) {
    (void)id;
    if (!it.visible || it.pixels.empty()) continue;
    const TRect src = IntersectRect(it.src, TRect{0, 0, it.width, it.height});
    const TRect& dst = it.dst;
    if (src.IsEmpty() || dst.IsEmpty()) continue;
    const TRect cut = IntersectRect(dst, TRect{0, 0, w, h});
    if (cut.IsEmpty()) continue;
    const int64_t dw = dst.Width(), dh = dst.Height(), sw = src.Width(), sh = src.Height();
    for (int32_t y = cut.Top; y < cut.Bottom; ++y) {
      // With a dst height of 200 and a src height of 100, frame row 3 of dst maps to src row 1.
      // int64 keeps the product from overflowing.
      const int64_t sy = src.Top + (int64_t(y - dst.Top) * sh) / dh;
      const uint32_t* row = it.pixels.data() + size_t(sy) * size_t(it.width);
      uint32_t* out = frame + size_t(y) * size_t(stride);
      for (int32_t x = cut.Left; x < cut.Right; ++x)
        out[x] = row[src.Left + (int64_t(x - dst.Left) * sw) / dw] | 0xFF000000u;
    }
  }
}

}  // namespace kest
