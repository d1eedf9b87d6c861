// The overlay layer: movies shown over the composed frame, each a picture stretched from a
// part of it (`src`, the movie's pixels) over a rectangle of the frame (`dst`). The layer is
// painted after the composition is converted for the window, so movies show above
// everything, transitions included, as a native window over the panel would.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "gfx/geometry.h"

namespace kest {

class TOverlayLayer {
 public:
  // A new overlay, hidden; its id is never 0 and never reused.
  int32_t Add();
  void Remove(int32_t id);
  // Where it shows (frame pixels) and whether.
  void Place(int32_t id, const TRect& src, const TRect& dst, bool visible);
  // Its picture: width x height pixels 0xAARRGGBB, rows `stride` pixels apart (copied).
  void SetPicture(int32_t id, const uint32_t* pixels, int32_t width, int32_t height, int32_t stride);
  int Count() const { return int(items_.size()); }

  // The rectangles of the frame that changed since the last call (an overlay moved,
  // appeared, went, or got a new picture): what lies under them must be shown again.
  void TakeChanges(std::vector<TRect>& out);
  // Paints every visible overlay into a frame of w x h pixels (rows `stride` apart),
  // nearest-pixel stretched, cut to the frame.
  void Paint(uint32_t* frame, int32_t w, int32_t h, int32_t stride) const;

 private:
  struct TItem {
    TRect src, dst;
    bool visible = false;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
  };
  void Changed(const TItem& it);
  std::map<int32_t, TItem> items_;
  std::vector<TRect> changes_;
  int32_t next_ = 1;
};

}  // namespace kest
