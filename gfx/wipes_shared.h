// Helpers the transition kinds share (not for use outside the transition sources).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/numeric.h"
#include "gfx/dibx.h"
#include "gfx/geometry.h"

namespace kest::wipes {

// Round (halves to even) of a real into a 32-bit range; NaN gives 0.
inline int32_t RoundClamped(Float x) {
  return int32_t(std::clamp<int64_t>(RoundOr(x, 0), INT32_MIN, INT32_MAX));
}

// Division rounding toward minus infinity (b > 0).
inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The soft edge of the blinds and curtains: 0 before level e, then up to 255 over p1 levels.
inline uint8_t Ramp(int64_t level, int64_t e, int64_t p1) {
  if (level < e) return 0;
  const int64_t d = level - e;
  if (d >= p1) return 255;
  return uint8_t(std::min<int64_t>(255, d * 255 / p1));
}

// A rectangle of surface coordinates cut to 32 bits (everything outside is clipped anyway).
inline TRect RectOf(int64_t l, int64_t t, int64_t r, int64_t b) {
  const auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); };
  return TRect{c(l), c(t), c(r), c(b)};
}

// Coordinates along one axis and across it: the horizontal kinds work on columns (along
// x), the vertical ones on rows (along y), with one code for both.
struct TAxis {
  bool Vertical = false;
  int32_t Along(const TCustomDIBX& s) const { return Vertical ? s.Height() : s.Width(); }
  int32_t Across(const TCustomDIBX& s) const { return Vertical ? s.Width() : s.Height(); }
  // Lines a0 .. a1 (exclusive) along, b0 .. b1 across.
  TRect Rect(int64_t a0, int64_t a1, int64_t b0, int64_t b1) const {
    return Vertical ? RectOf(b0, a0, b1, a1) : RectOf(a0, b0, a1, b1);
  }
  // The point a along, b across, in 32 bits.
  void Point(int64_t a, int64_t b, int32_t& x, int32_t& y) const {
    const TRect r = Rect(a, a, b, b);
    x = r.Left;
    y = r.Top;
  }
};

// Writes value into the rectangle of an 8-bit mask view, clipped to the view.
inline void FillMaskRect(const TPixelView& m, TRect r, uint8_t value) {
  r = IntersectRect(r, TRect{0, 0, m.Width, m.Height});
  if (r.IsEmpty()) return;
  for (int32_t y = r.Top; y < r.Bottom; ++y) std::memset(m.Row(y) + r.Left, value, size_t(r.Width()));
}

// Grey level g (g * 0x010101) added to (subtracted from) the three low bytes of a 32-bit
// pixel, each saturating on its own; the fourth byte stays. Four bytes at once: the byte
// sums without carries between them, then every byte that carried (borrowed) is set to
// 255 (cleared).
inline uint32_t AddGrey32(uint32_t a, uint32_t g3) {
  const uint32_t sum = ((a & 0x7F7F7F7Fu) + (g3 & 0x7F7F7F7Fu)) ^ ((a ^ g3) & 0x80808080u);
  const uint32_t carry = ((a & g3) | ((a | g3) & ~sum)) & 0x80808080u;
  return sum | ((carry >> 7) * 0xFFu);
}
inline uint32_t SubGrey32(uint32_t a, uint32_t g3) {
  const uint32_t diff = ((a | 0x80808080u) - (g3 & 0x7F7F7F7Fu)) ^ ((a ^ ~g3) & 0x80808080u);
  const uint32_t borrow = ((~a & g3) | (~(a ^ g3) & diff)) & 0x80808080u;
  return diff & ~((borrow >> 7) * 0xFFu);
}

// The pixel value of grey level g in a layout: the colour (g, g, g) through MapColor (an
// 8-bit picture takes g itself).
uint32_t GreyPixel(int32_t bitCount, uint32_t g);

}  // namespace kest::wipes
