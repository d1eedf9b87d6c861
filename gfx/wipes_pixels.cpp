// The direct kinds of the transition catalogue that work pixel by pixel from tables: the
// spot ring, the rule wipes through white and black, the ripple and the blurs.
#include <cmath>
#include <numbers>

#include "gfx/wipekinds.h"
#include "gfx/wipes_shared.h"

namespace kest {

uint32_t wipes::GreyPixel(int32_t bitCount, uint32_t g) {
  g = std::min(g, 255u);
  switch (bitCount) {
    case 15: return ((g >> 3) << 10) | ((g >> 3) << 5) | (g >> 3);
    case 16: return ((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3);
    case 24:
    case 32: return g * 0x010101u;
    default: return g;
  }
}

namespace {

// --- the ring: a pixel's picture and grey from its level ------------------------------------

// A pixel at ring level v (0 .. 511): From with grey v for v <= 255, then To with grey
// 511 - v. Packed as the grey in the low byte and bit 8 for To.
uint16_t RingCode(int64_t v) {
  v = std::clamp<int64_t>(v, 0, 511);
  return v <= 255 ? uint16_t(v) : uint16_t(0x100 | (511 - v));
}

// One pixel of the layout's channels with grey g added or subtracted, saturating; bits
// outside the channels stay.
template <int Bits>
uint32_t AddGrey(uint32_t px, uint32_t g, bool subtract);

template <>
inline uint32_t AddGrey<32>(uint32_t px, uint32_t g, bool subtract) {
  uint32_t out = px & 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    const int32_t c = int32_t((px >> s) & 0xFF);
    const int32_t v = subtract ? std::max(0, c - int32_t(g)) : std::min(255, c + int32_t(g));
    out |= uint32_t(v) << s;
  }
  return out;
}

template <int Bits>
inline uint32_t AddGrey(uint32_t px, uint32_t g, bool subtract) {
  // 15 and 16 bits: the grey pixel of the layout, channel by channel.
  constexpr uint32_t kRed = Bits == 15 ? 0x7C00 : 0xF800, kGreen = Bits == 15 ? 0x03E0 : 0x07E0, kBlue = 0x001F;
  const uint32_t gp = wipes::GreyPixel(Bits, g);
  uint32_t out = px & ~(kRed | kGreen | kBlue) & 0xFFFF;
  for (const uint32_t m : {kRed, kGreen, kBlue}) {
    const uint32_t c = px & m, d = gp & m;
    out |= subtract ? (c > d ? c - d : 0) : std::min<uint32_t>(c + d, m);
  }
  return out;
}

// Draws every pixel of the target from From or To with the grey of its ring code:
// code = lut[index[pixel]].
template <int Bits, class Index>
void DrawRingRows(const TPixelView& d, const TPixelView& f, const TPixelView& t, const Index* index, size_t indexPitch,
                  const uint16_t* lut, bool subtract, int32_t w, int32_t h) {
  constexpr int kBytes = Bits == 32 ? 4 : 2;
  for (int32_t y = 0; y < h; ++y) {
    const Index* ix = index + size_t(y) * indexPitch;
    uint8_t* dr = d.Row(y);
    const uint8_t* fr = f.Row(y);
    const uint8_t* tr = t.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t code = lut[ix[x]];
      const uint8_t* s = (code & 0x100 ? tr : fr) + size_t(x) * kBytes;
      uint32_t px;
      if constexpr (kBytes == 4) {
        std::memcpy(&px, s, 4);
      } else {
        uint16_t v;
        std::memcpy(&v, s, 2);
        px = v;
      }
      if (code & 0xFF) px = AddGrey<Bits>(px, code & 0xFF, subtract);
      if constexpr (kBytes == 4) {
        std::memcpy(dr + size_t(x) * 4, &px, 4);
      } else {
        const uint16_t v = uint16_t(px);
        std::memcpy(dr + size_t(x) * 2, &v, 2);
      }
    }
  }
}

// The 24-bit and 8-bit layouts: byte by byte (8-bit pictures add to their indices, as the
// surface's fill add does).
template <class Index>
void DrawRingBytes(const TPixelView& d, const TPixelView& f, const TPixelView& t, const Index* index,
                   size_t indexPitch, const uint16_t* lut, bool subtract, int32_t w, int32_t h) {
  const int32_t bpp = d.BytesPerPixel();
  for (int32_t y = 0; y < h; ++y) {
    const Index* ix = index + size_t(y) * indexPitch;
    uint8_t* dr = d.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t code = lut[ix[x]];
      const uint8_t* s = (code & 0x100 ? t.Row(y) : f.Row(y)) + size_t(x) * size_t(bpp);
      const int32_t g = code & 0xFF;
      for (int32_t b = 0; b < bpp; ++b)
        dr[size_t(x) * size_t(bpp) + size_t(b)] =
            uint8_t(subtract ? std::max(0, int32_t(s[b]) - g) : std::min(255, int32_t(s[b]) + g));
    }
  }
}

// The ring over the whole target (the part all three surfaces cover).
template <class Index>
void DrawRing(TCustomDIBX& target, const TCustomDIBX& from, const TCustomDIBX& to, const Index* index,
              size_t indexPitch, size_t indexRows, const uint16_t* lut, bool subtract) {
  TPixelView d, f, t;
  if (!target.View(d) || !from.View(f) || !to.View(t) || d.IsEmpty() || f.IsEmpty() || t.IsEmpty()) return;
  if (f.BitCount != d.BitCount || t.BitCount != d.BitCount) return;
  const int32_t w = std::min({d.Width, f.Width, t.Width, int32_t(std::min<size_t>(indexPitch, INT32_MAX))});
  const int32_t h = std::min({d.Height, f.Height, t.Height, int32_t(std::min<size_t>(indexRows, INT32_MAX))});
  if (w <= 0 || h <= 0) return;
  switch (d.BitCount) {
    case 32: DrawRingRows<32>(d, f, t, index, indexPitch, lut, subtract, w, h); break;
    case 16: DrawRingRows<16>(d, f, t, index, indexPitch, lut, subtract, w, h); break;
    case 15: DrawRingRows<15>(d, f, t, index, indexPitch, lut, subtract, w, h); break;
    default: DrawRingBytes(d, f, t, index, indexPitch, lut, subtract, w, h); break;
  }
  target.Changed();
}

}  // namespace

// --- spot ---------------------------------------------------------------------------------------

TWipeSpot::TWipeSpot(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage)
    : TCustomWipe(target, toImage, fromImage) {
  BuildDistances();
}

void TWipeSpot::SetReverse(uint8_t flag) {
  TCustomWipe::SetReverse(flag);
  if (Reversed() != builtReversed_) BuildDistances();
}

void TWipeSpot::BuildDistances() {
  const int32_t W = std::max(TargetSurface->Width(), 0), H = std::max(TargetSurface->Height(), 0);
  const int32_t cx = W / 2, cy = H / 2;
  outer_ = int32_t(std::nearbyint(std::hypot(double(cy), double(cx))));
  builtReversed_ = Reversed();
  distance_.assign(size_t(W) * size_t(H), 0);
  if (distance_.empty()) return;
  // Round (hypot (|y - cy|, |x - cx|)) for every offset once; the pixels look them up.
  const int32_t mx = std::max(cx, W - 1 - cx), my = std::max(cy, H - 1 - cy);
  std::vector<uint16_t> byOffset(size_t(mx + 1) * size_t(my + 1));
  for (int32_t dy = 0; dy <= my; ++dy)
    for (int32_t dx = 0; dx <= mx; ++dx) {
      const int32_t n = int32_t(std::nearbyint(std::hypot(double(dy), double(dx))));
      byOffset[size_t(dy) * size_t(mx + 1) + size_t(dx)] = uint16_t(builtReversed_ ? outer_ - std::min(n, outer_) : n);
    }
  for (int32_t y = 0; y < H; ++y) {
    const uint16_t* o = byOffset.data() + size_t(std::abs(y - cy)) * size_t(mx + 1);
    uint16_t* row = distance_.data() + size_t(y) * size_t(W);
    for (int32_t x = 0; x < W; ++x) row[x] = o[std::abs(x - cx)];
  }
}

bool TWipeSpot::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  const int32_t W = std::max(TargetSurface->Width(), 0), H = std::max(TargetSurface->Height(), 0);
  if (distance_.size() != size_t(W) * size_t(H) || Reversed() != builtReversed_) BuildDistances();
  // b := (outer + 512) p / D; a pixel at distance n is at ring level b - n.
  const int64_t b = Scale(int64_t(outer_) + 512);
  std::vector<uint16_t> lut(size_t(outer_) + 1);
  for (size_t n = 0; n < lut.size(); ++n) lut[n] = RingCode(b - int64_t(n));
  DrawRing(*TargetSurface, FromPicture(), ToPicture(), distance_.data(), size_t(W), size_t(H), lut.data(), false);
  return false;
}

// --- rule wipes through white and black --------------------------------------------------------

void TWipeShadowWhite::Setup() { rule_.Make(*this); }

bool TWipeShadowWhite::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  rule_.Make(*this);
  // k := 768 p / D + 255, threshold t := g - 255: v := r[k + t], the ramp r being 0 up to
  // 255, then i - 256, then 511 above 767.
  const int64_t k = Scale(768) + 255;
  std::array<uint16_t, 256> lut;
  for (int64_t g = 0; g < 256; ++g) lut[size_t(g)] = RingCode(k + g - 255 - 256);
  const size_t W = size_t(std::max(rule_.Width(), 0));
  const size_t rows = W ? rule_.Grey().size() / W : 0;
  DrawRing(*TargetSurface, FromPicture(), ToPicture(), rule_.Grey().data(), W, rows, lut.data(), black_);
  return false;
}

// --- ripple ---------------------------------------------------------------------------------------

TWipeRipple::TWipeRipple(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage)
    : TCustomWipe(target, toImage, fromImage) {
  const int32_t W = std::max(target.Width(), 0), H = std::max(target.Height(), 0);
  const int32_t cx = W / 2, cy = H / 2;
  // The top-left quarter, with the middle column and row of odd sizes, so that mirroring
  // it covers every pixel.
  qw_ = (W + 1) / 2;
  qh_ = (H + 1) / 2;
  quadrant_.resize(size_t(qw_) * size_t(qh_));
  for (int32_t y = 0; y < qh_; ++y)
    for (int32_t x = 0; x < qw_; ++x) {
      const double dx = x - cx, dy = y - cy, r = std::hypot(dx, dy);
      TPolar& p = quadrant_[size_t(y) * size_t(qw_) + size_t(x)];
      p.Distance = int32_t(std::nearbyint(r));
      p.Cos = r > 0 ? int32_t(std::nearbyint(dx / r * 65536)) : 0;
      p.Sin = r > 0 ? int32_t(std::nearbyint(dy / r * 65536)) : 0;
    }
  BuildWave();
}

void TWipeRipple::SetParam(int32_t i, int32_t value) {
  TCustomWipe::SetParam(i, value);
  if (i == 0) BuildWave();
}

void TWipeRipple::BuildWave() {
  // L := min (W / 2, H / 2) x 2 / 3 entries, four saw teeth of height p0; a band too short
  // for teeth stays flat.
  const int64_t L = std::min(TargetSurface->Width() / 2, TargetSurface->Height() / 2) * 2 / 3;
  const int64_t tooth = L / 4;
  wave_.assign(size_t(std::max<int64_t>(L, 0)), 0);
  if (tooth <= 0) return;
  for (int64_t i = 0; i < L; ++i)
    wave_[size_t(i)] = int32_t(std::clamp<int64_t>((i % tooth) * Params[0] / tooth, -65536, 65536));
}

bool TWipeRipple::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  TPixelView d, f, t;
  const TCustomDIBX& from = FromPicture();
  const TCustomDIBX& to = ToPicture();
  if (!TargetSurface->View(d) || !from.View(f) || !to.View(t) || d.IsEmpty() || f.IsEmpty() || t.IsEmpty() ||
      f.BitCount != d.BitCount || t.BitCount != d.BitCount)
    return false;
  const int32_t W = d.Width, H = d.Height;
  if (W != TargetSurface->Width() || (W + 1) / 2 != qw_ || (H + 1) / 2 != qh_) return false;
  const int32_t cx = W / 2, cy = H / 2;
  const int64_t L = int64_t(wave_.size());
  const int64_t outer = int64_t(std::nearbyint(std::hypot(double(cx), double(cy))));
  // The front f := (outer + L) p / D; a pixel at distance d > f shows From; one the band
  // has passed (d + L - 1 - f < 0) To; one in the band To sampled d + wave[j] out from the
  // centre along its direction.
  const int64_t front = Scale(outer + L);
  const int32_t bpp = d.BytesPerPixel();
  const int32_t fw = std::min(f.Width, W), fh = f.Height, tw = t.Width, th = t.Height;
  for (int32_t y = 0; y < H; ++y) {
    const bool lowerHalf = y >= qh_;
    const int32_t qy = lowerHalf ? H - 1 - y : y;
    const TPolar* q = quadrant_.data() + size_t(qy) * size_t(qw_);
    uint8_t* dr = d.Row(y);
    for (int32_t x = 0; x < W; ++x) {
      const bool rightHalf = x >= qw_;
      const TPolar& p = q[rightHalf ? W - 1 - x : x];
      const uint8_t* src = nullptr;
      if (p.Distance > front) {
        if (y < fh && x < fw) src = f.At(x, y);
      } else {
        const int64_t j = p.Distance + L - 1 - front;
        int64_t sx = x, sy = y;
        if (j >= 0) {
          const int64_t r = int64_t(p.Distance) + wave_[size_t(j)];
          const int64_t qx = cx + r * p.Cos / 65536, qyy = cy + r * p.Sin / 65536;
          const int64_t mx = rightHalf ? W - 1 - qx : qx, my = lowerHalf ? H - 1 - qyy : qyy;
          if (mx >= 0 && my >= 0 && mx < tw && my < th) sx = mx, sy = my;
        }
        if (sx < tw && sy < th) src = t.At(int32_t(sx), int32_t(sy));
      }
      if (src) std::memcpy(dr + size_t(x) * size_t(bpp), src, size_t(bpp));
    }
  }
  TargetSurface->Changed();
  return false;
}

// --- blurs ------------------------------------------------------------------------------------------

namespace {

// A box blur of radius r (a window of 2r + 1 pixels, cut at the edges), rows then columns,
// channel by channel at the channel's own width. 8-bit pictures are copied as they are.
void BoxBlur(const TCustomDIBX& src, TDIBX& out, int32_t r) {
  TPixelView s;
  if (!src.View(s) || s.IsEmpty()) return;
  out.SetSize(s.Width, s.Height, s.BitCount);
  out.ResetClip();
  out.Draw(0, 0, src.BoundsRect(), src, false);
  TPixelView o;
  if (r <= 0 || s.BitCount == 8 || !out.View(o)) return;
  const int32_t W = s.Width, H = s.Height;
  struct TChannel {
    uint32_t mask;
    int shift;
  };
  std::array<TChannel, 3> ch{};
  switch (s.BitCount) {
    case 15: ch = {{{0x7C00, 10}, {0x03E0, 5}, {0x001F, 0}}}; break;
    case 16: ch = {{{0xF800, 11}, {0x07E0, 5}, {0x001F, 0}}}; break;
    default: ch = {{{0xFF0000, 16}, {0xFF00, 8}, {0xFF, 0}}}; break;
  }
  const int32_t bpp = s.BytesPerPixel();
  const auto get = [&](const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, size_t(std::min(bpp, 4)));
    return v;
  };
  std::vector<uint16_t> plane(size_t(W) * size_t(H)), tmp(size_t(W) * size_t(H));
  std::vector<uint32_t> result(size_t(W) * size_t(H), 0);
  for (const TChannel& c : ch) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        plane[size_t(y) * size_t(W) + size_t(x)] = uint16_t((get(s.At(x, y)) & c.mask) >> c.shift);
    // Rows: a running sum over the window, divided by the pixels it holds.
    for (int32_t y = 0; y < H; ++y) {
      const uint16_t* in = plane.data() + size_t(y) * size_t(W);
      uint16_t* to = tmp.data() + size_t(y) * size_t(W);
      uint32_t sum = 0;
      for (int32_t x = 0; x <= std::min(r, W - 1); ++x) sum += in[x];
      for (int32_t x = 0; x < W; ++x) {
        const int32_t lo = std::max(0, x - r), hi = std::min(W - 1, x + r);
        to[x] = uint16_t(sum / uint32_t(hi - lo + 1));
        if (x + r + 1 < W) sum += in[x + r + 1];
        if (x - r >= 0) sum -= in[x - r];
      }
    }
    // Columns likewise.
    for (int32_t x = 0; x < W; ++x) {
      uint32_t sum = 0;
      for (int32_t y = 0; y <= std::min(r, H - 1); ++y) sum += tmp[size_t(y) * size_t(W) + size_t(x)];
      for (int32_t y = 0; y < H; ++y) {
        const int32_t lo = std::max(0, y - r), hi = std::min(H - 1, y + r);
        result[size_t(y) * size_t(W) + size_t(x)] |= (sum / uint32_t(hi - lo + 1)) << c.shift;
        if (y + r + 1 < H) sum += tmp[size_t(y + r + 1) * size_t(W) + size_t(x)];
        if (y - r >= 0) sum -= tmp[size_t(y - r) * size_t(W) + size_t(x)];
      }
    }
  }
  const uint32_t keep = s.BitCount == 32 ? 0xFF000000u : (s.BitCount == 15 ? 0x8000u : 0u);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t v = result[size_t(y) * size_t(W) + size_t(x)] | (get(s.At(x, y)) & keep);
      std::memcpy(o.At(x, y), &v, size_t(std::min(bpp, 4)));
    }
  out.Changed();
}

}  // namespace

int32_t TWipeBlurWhite::Radius() const {
  return std::max(0, std::min(TargetSurface->Width(), TargetSurface->Height()) / 20);
}

void TWipeBlurWhite::Setup() {}

bool TWipeBlurWhite::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  const TCustomDIBX& from = FromPicture();
  const TCustomDIBX& to = ToPicture();
  // The blurred copies are made from the pictures as the first step finds them.
  if (!blurred_ || fromBlur_.BitCount() != from.BitCount() || fromBlur_.Width() != from.Width() ||
      fromBlur_.Height() != from.Height() || toBlur_.Width() != to.Width() || toBlur_.Height() != to.Height()) {
    BoxBlur(from, fromBlur_, Radius());
    BoxBlur(to, toBlur_, Radius());
    blurred_ = true;
  }
  const int64_t b = Scale(639);
  TCustomDIBX& target = *TargetSurface;
  const auto grey = [&](int64_t g) {
    const uint32_t v = wipes::GreyPixel(target.BitCount(), uint32_t(std::clamp<int64_t>(g, 0, 255)));
    if (black_) target.FillRectSub(target.BoundsRect(), v);
    else target.FillRectAdd(target.BoundsRect(), v);
  };
  if (b < 256) {
    target.Assign(from);
    target.DrawAlpha(0, 0, fromBlur_.BoundsRect(), fromBlur_, int32_t(b), false);
  } else if (b < 320) {
    target.Assign(fromBlur_);
    grey((b - 256) * 4);
  } else if (b < 384) {
    target.Assign(toBlur_);
    grey((383 - b) * 4);
  } else {
    target.Assign(to);
    target.DrawAlpha(0, 0, toBlur_.BoundsRect(), toBlur_, int32_t(639 - b), false);
  }
  return false;
}

}  // namespace kest
