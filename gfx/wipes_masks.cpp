// The mask kinds of the transition catalogue: blinds, curtains, grids, dither, rule wipe,
// clock hand, fans, circle and blocks. Each rewrites the mask when its level changes; the
// framework composes the picture through it.
#include <cmath>
#include <numbers>

#include "common/types.h"
#include "gfx/wipekinds.h"
#include "gfx/wipes_shared.h"
#include "vfs/rands.h"

namespace kest {

using wipes::FillMaskRect;
using wipes::Ramp;

namespace {

TPixelView ViewOf(const TDIBX& mask) {
  TPixelView v;
  mask.View(v);
  return v;
}

void ClearMask(const TPixelView& m, uint8_t value) {
  for (int32_t y = 0; y < m.Height; ++y) std::memset(m.Row(y), value, size_t(m.Width));
}

// One value per column of mask row 0 (one-row masks), or per mask row (every row filled).
template <class Fn>
void FillColumns(const TPixelView& m, Fn valueOf) {
  uint8_t* row = m.Row(0);
  for (int32_t x = 0; x < m.Width; ++x) row[x] = valueOf(int64_t(x));
}
template <class Fn>
void FillRows(const TPixelView& m, Fn valueOf) {
  for (int32_t y = 0; y < m.Height; ++y) std::memset(m.Row(y), valueOf(int64_t(y)), size_t(m.Width));
}

}  // namespace

// --- blinds and curtains --------------------------------------------------------------------

namespace {

// The blinds: level (p1 + 2 p0 - 2) p / D; line i opens from 2 (i mod p0), or from
// 2 (p0 - i mod p0 - 1) with reverse.
template <class Fill>
bool BuildBlind(TWipeMask& w, int64_t level, Fill fill) {
  if (level == w.LastLevel) return false;
  w.LastLevel = level;
  const int64_t p0 = std::max(w.Params[0], 2), p1 = std::max(w.Params[1], 1);
  w.HardEdge = p1 < 2;
  const bool rev = w.Reversed();
  fill(ViewOf(w.Mask), [&](int64_t i) {
    const int64_t k = i % p0;
    return Ramp(level, 2 * (rev ? p0 - k - 1 : k), p1);
  });
  return true;
}

// The span of the curtains' level over n lines: ((n + p0 - 1) / p0 + p0 - 2) x 16 + p1.
int64_t CurtainSpan(const TWipeMask& w, int64_t n) {
  const int64_t p0 = std::max(w.Params[0], 1), p1 = std::max(w.Params[1], 1);
  return ((n + p0 - 1) / p0 + p0 - 2) * 16 + p1;
}

// The curtains over n lines: strips of p0 lines, line f (counted from the far side with
// reverse) opening from (f / p0 + f mod p0) x 16 over p1 levels.
template <class Fill>
bool BuildCurtain(TWipeMask& w, int64_t n, int64_t level, Fill fill) {
  if (level == w.LastLevel) return false;
  w.LastLevel = level;
  const int64_t p0 = std::max(w.Params[0], 1), p1 = std::max(w.Params[1], 1);
  w.HardEdge = p1 < 2;
  const bool rev = w.Reversed();
  fill(ViewOf(w.Mask), [&](int64_t i) {
    const int64_t f = rev ? n - i - 1 : i;
    return Ramp(level, (f / p0 + f % p0) * 16, p1);
  });
  return true;
}

}  // namespace

bool TWipeBlindH::BuildMask() {
  const int64_t level = Scale(int64_t(std::max(Params[1], 1)) + 2 * int64_t(std::max(Params[0], 2)) - 2);
  return BuildBlind(*this, level, [](const TPixelView& m, auto v) { FillColumns(m, v); });
}

bool TWipeBlindV::BuildMask() {
  const int64_t level = Scale(int64_t(std::max(Params[1], 1)) + 2 * int64_t(std::max(Params[0], 2)) - 2);
  return BuildBlind(*this, level, [](const TPixelView& m, auto v) { FillRows(m, v); });
}

bool TWipeCurtainH::BuildMask() {
  const int64_t n = TargetSurface->Width();
  return BuildCurtain(*this, n, Scale(CurtainSpan(*this, n)), [](const TPixelView& m, auto v) { FillColumns(m, v); });
}

bool TWipeCurtainV::BuildMask() {
  const int64_t n = TargetSurface->Height();
  return BuildCurtain(*this, n, Scale(CurtainSpan(*this, n)), [](const TPixelView& m, auto v) { FillRows(m, v); });
}

// --- grids ------------------------------------------------------------------------------------

int64_t TWipeGrid::CellOrder(int64_t cx, int64_t cy, int64_t cols, int64_t rows) const {
  if (Reversed()) {
    cx = cols - cx - 1;
    cy = rows - cy - 1;
  }
  return int64_t(std::nearbyint(std::hypot(double(cy), double(cx))));
}
int64_t TWipeGrid::Span(int64_t cols, int64_t rows) const {
  return 4 * int64_t(std::nearbyint(std::hypot(double(rows - 1), double(cols - 1))));
}

int32_t TWipeGridH::MaskHeight() const { return std::min(std::max(Params[0], 2), TargetSurface->Height()); }
int64_t TWipeGridH::CellOrder(int64_t cx, int64_t, int64_t cols, int64_t) const {
  return Reversed() ? cols - cx - 1 : cx;
}
int64_t TWipeGridH::Span(int64_t cols, int64_t) const { return 4 * cols; }

int64_t TWipeGridV::CellOrder(int64_t, int64_t cy, int64_t, int64_t rows) const {
  return Reversed() ? rows - cy - 1 : cy;
}
int64_t TWipeGridV::Span(int64_t, int64_t rows) const { return 4 * rows; }

bool TWipeGrid::BuildMask() {
  const int64_t p0 = std::max(Params[0], 2), p1 = std::max(Params[1], 1);
  const int64_t cols = (int64_t(TargetSurface->Width()) + p0 - 1) / p0;
  const int64_t rows = (int64_t(TargetSurface->Height()) + p0 - 1) / p0;
  const int64_t level = Scale(p1 + Span(cols, rows) - 4);
  if (level == LastLevel) return false;
  LastLevel = level;
  HardEdge = p1 < 2;
  const TPixelView m = ViewOf(Mask);
  ClearMask(m, 0);
  // Only the cells the mask holds: a mask of a few rows repeats down the target.
  const int64_t cellRows = std::min(rows, (int64_t(m.Height) + p0 - 1) / p0);
  const std::array<int64_t, 5> key{p0, cols, cellRows, Reversed() ? 1 : 0, rows};
  if (key != ordersFor_) {
    ordersFor_ = key;
    orders_.resize(size_t(cols * cellRows));
    for (int64_t cy = 0; cy < cellRows; ++cy)
      for (int64_t cx = 0; cx < cols; ++cx)
        orders_[size_t(cy * cols + cx)] = int32_t(std::min<int64_t>(CellOrder(cx, cy, cols, rows), INT32_MAX));
  }
  for (int64_t cy = 0; cy < cellRows; ++cy)
    for (int64_t cx = 0; cx < cols; ++cx) {
      const int64_t h = 4 * int64_t(orders_[size_t(cy * cols + cx)]);
      if (h > level) continue;
      const int64_t d = level - h;
      // v := min (255, d 255 / p1); the side s := min (p0, p0 d / p1).
      const uint8_t v = d >= p1 ? 255 : uint8_t(std::min<int64_t>(255, d * 255 / p1));
      const int64_t s = d >= p1 ? p0 : p0 * d / p1;
      if (s <= 0) continue;
      const int64_t x = cx * p0 + (p0 - s) / 2, y = cy * p0 + (p0 - s) / 2;
      FillMaskRect(m, wipes::RectOf(x, y, x + s, y + s), v);
    }
  return true;
}

// --- dither -----------------------------------------------------------------------------------

const std::array<TWipeDither::TCell, 4096>& TWipeDither::Deal() {
  static const std::array<TCell, 4096> deal = [] {
    std::array<TCell, 4096> d{};
    TTpRandom r(kWipeRandomSeed);
    r.Prepare(4096);
    for (TCell& c : d) {
      const int card = r.Draw();
      c = TCell{uint8_t(card % 64), uint8_t(card / 64)};
    }
    return d;
  }();
  return deal;
}

void TWipeDither::Setup() {
  TWipeMask::Setup();
  Deal();
}

bool TWipeDither::BuildMask() {
  const int64_t n = Scale(4096);
  if (n == LastLevel) return false;
  LastLevel = n;
  HardEdge = true;
  // The block at (0, 0), from whichever side of the deal is shorter.
  std::array<uint8_t, 4096> block;
  const auto& deal = Deal();
  const bool few = n < 2048;
  block.fill(few ? 0 : 255);
  for (int64_t i = few ? 0 : n; i < (few ? n : 4096); ++i)
    block[size_t(deal[size_t(i)].Y) * 64 + deal[size_t(i)].X] = few ? 255 : 0;
  // Copied across the mask at x = 0, 64, 128, ..., cut at its right and bottom edges.
  const TPixelView m = ViewOf(Mask);
  for (int32_t y = 0; y < std::min(m.Height, 64); ++y)
    for (int32_t x = 0; x < m.Width; x += 64)
      std::memcpy(m.Row(y) + x, block.data() + size_t(y) * 64, size_t(std::min(64, m.Width - x)));
  return true;
}

// --- rule wipe ----------------------------------------------------------------------------------

bool TWipeRule::Make(TCustomWipe& w) {
  const int32_t W = std::max(w.TargetSurface->Width(), 0), H = std::max(w.TargetSurface->Height(), 0);
  if (W == w_ && H == h_ && w.ParamFile == file_ && w.Reversed() == reversed_) return false;
  w_ = W;
  h_ = H;
  file_ = w.ParamFile;
  reversed_ = w.Reversed();
  grey_.assign(size_t(W) * size_t(H), 255);
  if (file_.empty() || !w.ReadPicture || grey_.empty()) return true;
  TDIBX pic(1, 1, 32);
  bool read = false;
  try {
    read = w.ReadPicture(file_, pic);
  } catch (const EKest&) {
    read = false;  // a damaged rule picture counts as a missing one
  }
  TPixelView v;
  if (!read || !pic.View(v) || v.IsEmpty() || v.BitCount != 32) return true;
  // The nearest grey of each colour: the level closest to all three channels, their mean
  // rounded (a third never ties).
  std::vector<uint8_t> tile(size_t(v.Width) * size_t(v.Height));
  for (int32_t y = 0; y < v.Height; ++y) {
    const uint8_t* s = v.Row(y);
    for (int32_t x = 0; x < v.Width; ++x) {
      const uint32_t g = (uint32_t(s[4 * x]) + s[4 * x + 1] + s[4 * x + 2] + 1) / 3;
      tile[size_t(y) * size_t(v.Width) + size_t(x)] = uint8_t(reversed_ ? 255 - g : g);
    }
  }
  // Repeated over the target from its top-left corner.
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* t = tile.data() + size_t(y % v.Height) * size_t(v.Width);
    uint8_t* g = grey_.data() + size_t(y) * size_t(W);
    for (int32_t x = 0; x < W; x += v.Width) std::memcpy(g + x, t, size_t(std::min(v.Width, W - x)));
  }
  return true;
}

void TWipeShadow::Setup() {
  TWipeMask::Setup();
  rule_.Make(*this);
}

bool TWipeShadow::BuildMask() {
  // k := 512 p / D + 255 and threshold t := g - 255: m := r[k + t], the ramp r being 0 up
  // to 255, then i - 256, then 255 above 511.
  const int64_t k = Scale(512) + 255;
  if (k == LastLevel) return false;
  LastLevel = k;
  HardEdge = false;
  rule_.Make(*this);
  // m = clamp (g + c, 0, 255) with c := k - 511: a saturating add or subtract per byte.
  const int32_t c = int32_t(std::clamp<int64_t>(k - 511, -256, 256));
  const uint32_t up = uint32_t(std::max(c, 0)), down = uint32_t(std::max(-c, 0));
  const TPixelView v = ViewOf(Mask);
  const std::vector<uint8_t>& grey = rule_.Grey();
  const int32_t W = rule_.Width();
  const int32_t w = std::min(v.Width, W);
  for (int32_t y = 0; y < v.Height && size_t(y + 1) * size_t(W) <= grey.size(); ++y) {
    const uint8_t* g = grey.data() + size_t(y) * size_t(W);
    uint8_t* o = v.Row(y);
    if (down == 0) {
      for (int32_t x = 0; x < w; ++x) o[x] = uint8_t(std::min<uint32_t>(g[x] + up, 255));
    } else {
      for (int32_t x = 0; x < w; ++x) o[x] = uint8_t(g[x] > down ? g[x] - down : 0);
    }
  }
  return true;
}

// --- sectors: clock hand and fans -------------------------------------------------------------

namespace {

// The columns [lo, hi] of row offset vy where u x v >= 0 (> 0 when strict), v being the
// pixel centre (x + 0.5 - cx, vy), within 0 .. w - 1; empty when lo > hi.
void HalfPlane(double ux, double uy, double vy, double cx, int32_t w, bool strict, int64_t& lo, int64_t& hi) {
  lo = 0;
  hi = int64_t(w) - 1;
  const double f0 = ux * vy;  // u x v = ux vy - uy vx
  if (uy == 0) {
    if (strict ? !(f0 > 0) : !(f0 >= 0)) lo = hi + 1;
    return;
  }
  // The edge where vx = f0 / uy, as a column: x = f0 / uy + cx - 0.5.
  const double t = std::clamp(f0 / uy + cx - 0.5, -2.0, double(w) + 1.0);
  if (uy > 0) {  // u x v falls as x grows: x <= t
    hi = std::min(hi, int64_t(strict ? std::ceil(t) - 1 : std::floor(t)));
  } else {       // rises: x >= t
    lo = std::max(lo, int64_t(strict ? std::floor(t) + 1 : std::ceil(t)));
  }
}

}  // namespace

double TWipeSectorMask::StartAngle() const {
  return double(Params[0]) * 2 * std::numbers::pi / 360 - std::numbers::pi / 2;
}

void TWipeSectorMask::SetParam(int32_t i, int32_t value) {
  TWipeMask::SetParam(i, value);
  if (i == 0) {
    lastAngle_ = StartAngle();
    drawn_ = true;
  }
}

void TWipeSectorMask::Setup() {
  TWipeMask::Setup();
  drawn_ = false;  // the next step draws whatever the angle
}

void TWipeSectorMask::FillSector(double a0, double sweep, uint8_t value) {
  const TPixelView m = ViewOf(Mask);
  if (sweep == 0 || !std::isfinite(a0) || !std::isfinite(sweep)) return;
  if (std::fabs(sweep) >= 2 * std::numbers::pi) {
    ClearMask(m, value);
    return;
  }
  if (sweep < 0) {  // anticlockwise: the same sector swept clockwise from its far edge
    a0 += sweep;
    sweep = -sweep;
  }
  const double a1 = a0 + sweep;
  const double u0x = std::cos(a0), u0y = std::sin(a0), u1x = std::cos(a1), u1y = std::sin(a1);
  const double cx = double(TargetSurface->Width() / 2), cy = double(TargetSurface->Height() / 2);
  const bool wide = sweep > std::numbers::pi;
  for (int32_t y = 0; y < m.Height; ++y) {
    const double vy = y + 0.5 - cy;
    uint8_t* row = m.Row(y);
    int64_t lo0, hi0, lo1, hi1;
    if (!wide) {
      // Clockwise from u0 (u0 x v >= 0) and not past u1 (v x u1 >= 0, that is -u1 x v >= 0).
      HalfPlane(u0x, u0y, vy, cx, m.Width, false, lo0, hi0);
      HalfPlane(-u1x, -u1y, vy, cx, m.Width, false, lo1, hi1);
      const int64_t lo = std::max(lo0, lo1), hi = std::min(hi0, hi1);
      if (lo <= hi) std::memset(row + lo, value, size_t(hi - lo + 1));
    } else {
      // More than half a turn: everything but the open sector from u1 round to u0.
      HalfPlane(u1x, u1y, vy, cx, m.Width, true, lo0, hi0);
      HalfPlane(-u0x, -u0y, vy, cx, m.Width, true, lo1, hi1);
      const int64_t lo = std::max(lo0, lo1), hi = std::min(hi0, hi1);
      if (lo > hi) {
        std::memset(row, value, size_t(m.Width));
      } else {
        if (lo > 0) std::memset(row, value, size_t(lo));
        if (hi + 1 < m.Width) std::memset(row + hi + 1, value, size_t(m.Width - hi - 1));
      }
    }
  }
}

bool TWipeClockhand::BuildMask() {
  const double a0 = StartAngle();
  const double sweep = (Reversed() ? -2 : 2) * std::numbers::pi * Fraction();
  const double a = a0 + sweep;
  if (drawn_ && a == lastAngle_) return false;
  drawn_ = true;
  lastAngle_ = a;
  ClearMask(ViewOf(Mask), 0);
  FillSector(a0, sweep, 255);
  return true;
}

bool TWipeFan::BuildMask() {
  const double a0 = StartAngle();
  const double half = std::numbers::pi * Fraction();
  if (drawn_ && a0 - half == lastAngle_) return false;
  drawn_ = true;
  lastAngle_ = a0 - half;
  ClearMask(ViewOf(Mask), 0);
  FillSector(a0 - half, 2 * half, 255);
  return true;
}

bool TWipeWFan::BuildMask() {
  const double a0 = StartAngle();
  const double half = std::numbers::pi / 2 * Fraction();
  if (drawn_ && a0 - half == lastAngle_) return false;
  drawn_ = true;
  lastAngle_ = a0 - half;
  ClearMask(ViewOf(Mask), 0);
  FillSector(a0 - half, 2 * half, 255);
  FillSector(a0 + std::numbers::pi - half, 2 * half, 255);
  return true;
}

// --- circle -------------------------------------------------------------------------------------

bool TWipeCircle::BuildMask() {
  const int64_t W = TargetSurface->Width(), H = TargetSurface->Height();
  const int64_t D = std::max(TransitionDuration, 1), p = Position();
  const Float full = std::hypot(Float(W / 2), Float(H / 2));
  const int64_t r = wipes::RoundClamped(full * Float(Reversed() ? D - p : p) / Float(D));
  if (r == LastLevel) return false;
  LastLevel = r;
  const uint8_t outside = Reversed() ? 255 : 0;
  const TPixelView m = ViewOf(Mask);
  ClearMask(m, outside);
  if (r <= 0) return true;
  // The pixels whose centres lie within r of (W / 2, H / 2): in halves of a pixel,
  // (2x + 1 - 2cx)^2 + (2y + 1 - 2cy)^2 <= (2r)^2.
  const int64_t cx = W / 2, cy = H / 2, rr = 4 * r * r;
  for (int32_t y = 0; y < m.Height; ++y) {
    const int64_t dy = 2 * int64_t(y) + 1 - 2 * cy;
    if (dy * dy > rr) continue;
    int64_t k = int64_t(std::sqrt(double(rr - dy * dy)));
    while (k * k > rr - dy * dy) --k;
    while ((k + 1) * (k + 1) <= rr - dy * dy) ++k;
    // -k <= 2x + 1 - 2cx <= k
    const int64_t lo = std::max<int64_t>(0, -wipes::FloorDiv(k + 1 - 2 * cx, 2));
    const int64_t hi = std::min<int64_t>(m.Width - 1, wipes::FloorDiv(2 * cx - 1 + k, 2));
    if (lo <= hi) std::memset(m.Row(y) + lo, 255 - outside, size_t(hi - lo + 1));
  }
  return true;
}

// --- blocks ---------------------------------------------------------------------------------------

void TWipeBlocks::Setup() {
  TWipeMask::Setup();
  const int32_t W = TargetSurface->Width(), H = TargetSurface->Height();
  const int32_t b = std::min(H, std::min(W, std::max(10, Params[0])));
  Params[0] = b;
  const int32_t cols = b > 0 ? (W + b - 1) / b : 0, rows = b > 0 ? (H + b - 1) / b : 0;
  // The list stays while the geometry does: a host that calls Setup on every tick keeps
  // its order.
  const std::array<int32_t, 4> key{b, cols, rows, Reversed() ? 1 : 0};
  if (key != listedFor_) {
    listedFor_ = key;
    blocks_.clear();
    if (b > 0) ListBlocks(b, cols, rows);
  }
  last_ = Backwards() ? int64_t(blocks_.size()) : -1;
}

bool TWipeBlocks::BuildMask() {
  if (blocks_.empty()) return false;
  const int64_t count = int64_t(blocks_.size());
  const int64_t D = std::max(TransitionDuration, 1), p = Position();
  const bool back = Backwards();
  const int64_t n = back ? (count - 1) * (D - p) / D : Scale(count - 1);
  if (n == last_) return false;
  const TPixelView m = ViewOf(Mask);
  if (back) {
    for (int64_t i = last_ - 1; i >= n; --i) FillMaskRect(m, blocks_[size_t(i)], 255);
  } else {
    for (int64_t i = last_ + 1; i <= n; ++i) FillMaskRect(m, blocks_[size_t(i)], 255);
  }
  last_ = n;
  LastLevel = n;
  return true;
}

namespace {
TRect Block(int32_t b, int32_t cx, int32_t cy) {
  return wipes::RectOf(int64_t(cx) * b, int64_t(cy) * b, int64_t(cx + 1) * b, int64_t(cy + 1) * b);
}
}  // namespace

void TWipeBlockCoil::ListBlocks(int32_t b, int32_t cols, int32_t rows) {
  // Inward and clockwise over the cells still left: along the top row to the right, then
  // down the right column, left along the bottom row, up the left column, and again.
  int32_t l = 0, t = 0, r = cols, bt = rows;
  while (l < r && t < bt) {
    for (int32_t x = l; x < r; ++x) blocks_.push_back(Block(b, x, t));
    if (++t >= bt) break;
    for (int32_t y = t; y < bt; ++y) blocks_.push_back(Block(b, r - 1, y));
    if (--r <= l) break;
    for (int32_t x = r - 1; x >= l; --x) blocks_.push_back(Block(b, x, bt - 1));
    if (--bt <= t) break;
    for (int32_t y = bt - 1; y >= t; --y) blocks_.push_back(Block(b, l, y));
    ++l;
  }
}

void TWipeBlockRandom::ListBlocks(int32_t b, int32_t cols, int32_t rows) {
  TTpRandom r(kWipeRandomSeed);
  const int count = cols * rows;
  r.Prepare(count);
  for (int i = 0; i < count; ++i) {
    const int c = r.Draw();
    blocks_.push_back(Block(b, c % cols, c / cols));
  }
}

}  // namespace kest
