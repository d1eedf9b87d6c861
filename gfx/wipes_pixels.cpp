// The direct kinds of the transition catalogue that work pixel by pixel from tables: the
// spot ring, the rule wipes through white and black, the ripple and the blurs.
#include <cmath>
#include <numbers>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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

// One pixel of a 15- or 16-bit layout with the grey pixel gp added or subtracted channel
// by channel, saturating; the top bit of the 15-bit layout stays.
template <int Bits, bool Subtract>
inline uint32_t AddGrey16(uint32_t px, uint32_t gp) {
  constexpr uint32_t kRed = Bits == 15 ? 0x7C00 : 0xF800, kGreen = Bits == 15 ? 0x03E0 : 0x07E0, kBlue = 0x001F;
  uint32_t out = px & ~(kRed | kGreen | kBlue) & 0xFFFF;
  for (const uint32_t m : {kRed, kGreen, kBlue}) {
    const uint32_t c = px & m, d = gp & m;
    out |= Subtract ? (c > d ? c - d : 0) : std::min<uint32_t>(c + d, m);
  }
  return out;
}

#if defined(__x86_64__)
// The 32-bit ring four pixels at a time: From and To both loaded, each pixel's picture
// chosen by the top bit of its entry, then the grey added (subtracted) with byte
// saturation. Answers the pixels done (a multiple of 4).
template <bool Subtract, class Index>
int32_t RingRow32Sse2(uint8_t* d, const uint8_t* f, const uint8_t* t, const Index* ix, const uint32_t* px,
                      int32_t w) {
  int32_t x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i e = _mm_set_epi32(int32_t(px[ix[x + 3]]), int32_t(px[ix[x + 2]]), int32_t(px[ix[x + 1]]),
                                    int32_t(px[ix[x]]));
    const __m128i to = _mm_srai_epi32(e, 31);
    const __m128i grey = _mm_and_si128(e, _mm_set1_epi32(0xFFFFFF));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + size_t(x) * 4));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + size_t(x) * 4));
    const __m128i v = _mm_or_si128(_mm_and_si128(to, b), _mm_andnot_si128(to, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(x) * 4),
                     Subtract ? _mm_subs_epu8(v, grey) : _mm_adds_epu8(v, grey));
  }
  return x;
}

// The same for 15 and 16 bits, eight pixels at a time, channel by channel.
template <int Bits, bool Subtract, class Index>
int32_t RingRow16Sse2(uint8_t* d, const uint8_t* f, const uint8_t* t, const Index* ix, const uint32_t* px,
                      int32_t w) {
  constexpr int kRedShift = Bits == 15 ? 10 : 11;
  const __m128i five = _mm_set1_epi16(31), green = _mm_set1_epi16(Bits == 15 ? 31 : 63);
  const __m128i keep = _mm_set1_epi16(Bits == 15 ? int16_t(0x8000) : 0);
  const auto channel = [&](__m128i a, __m128i b, __m128i max) {
    return Subtract ? _mm_subs_epu16(a, b) : _mm_min_epi16(_mm_add_epi16(a, b), max);
  };
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    uint32_t e[8];
    for (int j = 0; j < 8; ++j) e[j] = px[ix[x + j]];
    const __m128i grey = _mm_set_epi16(int16_t(e[7]), int16_t(e[6]), int16_t(e[5]), int16_t(e[4]), int16_t(e[3]),
                                       int16_t(e[2]), int16_t(e[1]), int16_t(e[0]));
    const __m128i to = _mm_set_epi16(int16_t(e[7] >> 16), int16_t(e[6] >> 16), int16_t(e[5] >> 16),
                                     int16_t(e[4] >> 16), int16_t(e[3] >> 16), int16_t(e[2] >> 16),
                                     int16_t(e[1] >> 16), int16_t(e[0] >> 16));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + size_t(x) * 2));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + size_t(x) * 2));
    const __m128i v = _mm_or_si128(_mm_and_si128(to, b), _mm_andnot_si128(to, a));
    const __m128i r = channel(_mm_and_si128(_mm_srli_epi16(v, kRedShift), five),
                              _mm_and_si128(_mm_srli_epi16(grey, kRedShift), five), five);
    const __m128i g = channel(_mm_and_si128(_mm_srli_epi16(v, 5), green),
                              _mm_and_si128(_mm_srli_epi16(grey, 5), green), green);
    const __m128i bl = channel(_mm_and_si128(v, five), _mm_and_si128(grey, five), five);
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, kRedShift), _mm_slli_epi16(g, 5)),
                                     _mm_or_si128(bl, _mm_and_si128(v, keep)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(x) * 2), out);
  }
  return x;
}
#endif

// Draws every pixel of the target from From or To with the grey of its ring code:
// code = lut[index[pixel]]. The codes are first turned into the grey pixel of the layout
// with the top bit telling To.
template <int Bits, bool Subtract, class Index>
void DrawRingRows(const TPixelView& d, const TPixelView& f, const TPixelView& t, const Index* index, size_t indexPitch,
                  const uint16_t* lut, size_t lutSize, int32_t w, int32_t h) {
  std::vector<uint32_t> px(lutSize);
  for (size_t i = 0; i < lutSize; ++i)
    px[i] = (lut[i] & 0x100 ? (Bits == 32 ? 0x80000000u : 0xFFFF0000u) : 0u) | wipes::GreyPixel(Bits, lut[i] & 0xFFu);
  for (int32_t y = 0; y < h; ++y) {
    const Index* ix = index + size_t(y) * indexPitch;
    uint8_t* dr = d.Row(y);
    const uint8_t* rows[2] = {f.Row(y), t.Row(y)};
    int32_t x = 0;
#if defined(__x86_64__)
    if (CurrentSimdLevel() != TSimdLevel::Scalar) {
      if constexpr (Bits == 32) x = RingRow32Sse2<Subtract>(dr, rows[0], rows[1], ix, px.data(), w);
      else x = RingRow16Sse2<Bits, Subtract>(dr, rows[0], rows[1], ix, px.data(), w);
    }
#endif
    for (; x < w; ++x) {
      const uint32_t e = px[ix[x]];
      const uint8_t* s = rows[e >> 31];
      if constexpr (Bits == 32) {
        uint32_t v;
        std::memcpy(&v, s + size_t(x) * 4, 4);
        v = Subtract ? wipes::SubGrey32(v, e & 0xFFFFFFu) : wipes::AddGrey32(v, e & 0xFFFFFFu);
        std::memcpy(dr + size_t(x) * 4, &v, 4);
      } else {
        uint16_t v;
        std::memcpy(&v, s + size_t(x) * 2, 2);
        v = uint16_t(AddGrey16<Bits, Subtract>(v, e & 0xFFFFu));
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
              size_t indexPitch, size_t indexRows, const uint16_t* lut, size_t lutSize, bool subtract) {
  TPixelView d, f, t;
  if (!target.View(d) || !from.View(f) || !to.View(t) || d.IsEmpty() || f.IsEmpty() || t.IsEmpty()) return;
  if (f.BitCount != d.BitCount || t.BitCount != d.BitCount) return;
  const int32_t w = std::min({d.Width, f.Width, t.Width, int32_t(std::min<size_t>(indexPitch, INT32_MAX))});
  const int32_t h = std::min({d.Height, f.Height, t.Height, int32_t(std::min<size_t>(indexRows, INT32_MAX))});
  if (w <= 0 || h <= 0) return;
  const auto rows = [&]<int Bits>() {
    if (subtract) DrawRingRows<Bits, true>(d, f, t, index, indexPitch, lut, lutSize, w, h);
    else DrawRingRows<Bits, false>(d, f, t, index, indexPitch, lut, lutSize, w, h);
  };
  switch (d.BitCount) {
    case 32: rows.template operator()<32>(); break;
    case 16: rows.template operator()<16>(); break;
    case 15: rows.template operator()<15>(); break;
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
  DrawRing(*TargetSurface, FromPicture(), ToPicture(), distance_.data(), size_t(W), size_t(H), lut.data(), lut.size(),
           false);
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
  DrawRing(*TargetSurface, FromPicture(), ToPicture(), rule_.Grey().data(), W, rows, lut.data(), lut.size(), black_);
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

namespace {

// The ripple over whole rows: along a row of the quadrant the distance never grows towards
// the middle, so each half row is From out to the front, the band, then To: copied runs
// with the band's pixels sampled between them.
template <int B>
void RipplePixels(const TPixelView& d, const TPixelView& f, const TPixelView& t, const TWipeRipple::TPolar* quadrant,
                  int32_t qw, int32_t qh, const std::vector<int32_t>& wave, int64_t front) {
  const int32_t W = d.Width, H = d.Height, cx = W / 2, cy = H / 2;
  const int64_t L = int64_t(wave.size());
  // Each quadrant row serves a row of the upper half and its mirror in the lower half (the
  // same row when it is the middle row of an odd height).
  for (int32_t qy = 0; qy < qh; ++qy) {
    const TWipeRipple::TPolar* q = quadrant + size_t(qy) * size_t(qw);
    int32_t a = 0;  // quadrant columns before a show From
    while (a < qw && q[a].Distance > front) ++a;
    int32_t c = a;  // a .. c - 1 are in the band, c on To
    while (c < qw && q[c].Distance + L - 1 - front >= 0) ++c;
    const int32_t ys[2] = {qy, H - 1 - qy};
    const int halves = ys[1] == ys[0] ? 1 : 2;
    for (int h = 0; h < halves; ++h) {
      const int32_t y = ys[h];
      uint8_t* dr = d.Row(y);
      // Quadrant columns lo .. hi - 1 on the left half and on the right (x = W - 1 - qx).
      const auto run = [&](int32_t lo, int32_t hi, const uint8_t* src) {
        if (lo < hi) std::memcpy(dr + size_t(lo) * B, src + size_t(lo) * B, size_t(hi - lo) * B);
        const int32_t rlo = std::max(qw, W - hi), rhi = W - lo;
        if (rlo < rhi) std::memcpy(dr + size_t(rlo) * B, src + size_t(rlo) * B, size_t(rhi - rlo) * B);
      };
      run(0, a, f.Row(y));
      run(c, qw, t.Row(y));
    }
    for (int32_t qx = a; qx < c; ++qx) {
      const TWipeRipple::TPolar& p = q[qx];
      // To sampled d + wave[j] out from the centre along the pixel's direction, mirrored
      // with the pixel; To in place when that falls outside.
      const int64_t r = int64_t(p.Distance) + wave[size_t(p.Distance + L - 1 - front)];
      const int64_t sx = cx + r * p.Cos / 65536, sy = cy + r * p.Sin / 65536;
      const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
      const int32_t xs[2] = {qx, W - 1 - qx};
      const int widths = xs[1] == xs[0] ? 1 : 2;
      for (int h = 0; h < halves; ++h) {
        uint8_t* dr = d.Row(ys[h]);
        const uint8_t* src = t.Row(inside ? int32_t(h ? H - 1 - sy : sy) : ys[h]);
        for (int v = 0; v < widths; ++v) {
          const int64_t from = inside ? (v ? W - 1 - sx : sx) : xs[v];
          std::memcpy(dr + size_t(xs[v]) * B, src + size_t(from) * B, B);
        }
      }
    }
  }
}

}  // namespace

bool TWipeRipple::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  TPixelView d, f, t;
  const TCustomDIBX& from = FromPicture();
  const TCustomDIBX& to = ToPicture();
  if (!TargetSurface->View(d) || !from.View(f) || !to.View(t) || d.IsEmpty() || f.Width != d.Width ||
      f.Height != d.Height || t.Width != d.Width || t.Height != d.Height)
    return false;
  const int32_t W = d.Width, H = d.Height;
  if ((W + 1) / 2 != qw_ || (H + 1) / 2 != qh_) return false;
  // The front f := (Round (hypot (W / 2, H / 2)) + L) p / D; a pixel at distance d > f shows
  // From; one the band has passed (d + L - 1 - f < 0) To; one in the band To sampled
  // d + wave[d + L - 1 - f] out from the centre along its direction (To in place when that
  // falls outside).
  const int64_t outer = int64_t(std::nearbyint(std::hypot(double(W / 2), double(H / 2))));
  const int64_t front = Scale(outer + int64_t(wave_.size()));
  switch (d.BytesPerPixel()) {
    case 1: RipplePixels<1>(d, f, t, quadrant_.data(), qw_, qh_, wave_, front); break;
    case 2: RipplePixels<2>(d, f, t, quadrant_.data(), qw_, qh_, wave_, front); break;
    case 3: RipplePixels<3>(d, f, t, quadrant_.data(), qw_, qh_, wave_, front); break;
    default: RipplePixels<4>(d, f, t, quadrant_.data(), qw_, qh_, wave_, front); break;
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
