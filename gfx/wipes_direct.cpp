// The direct kinds of the transition catalogue that move, stretch and turn whole pictures:
// scrolls, white and black, flash, mosaic, stretched edges and rubber bands, shrinking and
// growing turns, twists, cracks and the zoom.
#include <cmath>
#include <numbers>

#include "gfx/wipekinds.h"
#include "gfx/wipes_shared.h"
#include "vfs/rands.h"

namespace kest {

using wipes::RoundClamped;
using wipes::TAxis;

namespace {

uint32_t Grey(const TCustomDIBX& s, int64_t g) {
  const uint32_t v = uint32_t(std::clamp<int64_t>(g, 0, 255));
  return s.MapColor(MakeColorRef(uint8_t(v), uint8_t(v), uint8_t(v)));
}

}  // namespace

// --- scrolls --------------------------------------------------------------------------------

bool TWipeScroll::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  const TCustomDIBX& from = FromPicture();
  const TCustomDIBX& to = ToPicture();
  const TAxis ax{vertical_};
  const int64_t n = ax.Along(*TargetSurface);
  const int64_t a = Scale(n);
  // Without reverse both move towards the start (left, up): From at -a, To at n - a.
  const int64_t fa = Reversed() ? a : -a, ta = Reversed() ? a - n : n - a;
  int32_t x, y;
  ax.Point(fa, 0, x, y);
  TargetSurface->Draw(x, y, from.BoundsRect(), from, false);
  ax.Point(ta, 0, x, y);
  TargetSurface->Draw(x, y, to.BoundsRect(), to, false);
  return false;
}

// --- white, black, flash ----------------------------------------------------------------------

bool TWipeWhite::Step() {
  if (BeginStep()) return true;
  const int64_t a = Scale(511);
  if (a > 510) return true;
  ClipToTarget();
  // First half: From with grey a added (subtracted); second: To with grey 511 - a.
  const bool second = a >= 256;
  TargetSurface->Assign(second ? ToPicture() : FromPicture());
  const uint32_t v = Grey(*TargetSurface, second ? 511 - a : a);
  if (black_) TargetSurface->FillRectSub(TargetSurface->BoundsRect(), v);
  else TargetSurface->FillRectAdd(TargetSurface->BoundsRect(), v);
  return false;
}

bool TWipeFlash::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  TargetSurface->Assign(ToPicture());
  TargetSurface->FillRectAdd(TargetSurface->BoundsRect(), Grey(*TargetSurface, 255 - Scale(255)));
  return false;
}

// --- mosaic ---------------------------------------------------------------------------------------

TWipeMosaic::TWipeMosaic(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage)
    : TCustomWipe(target, toImage, fromImage),
      work_(std::max(target.Width(), 1), std::max(target.Height(), 1), target.BitCount()) {}

int32_t TWipeMosaic::ScaleAt(int32_t b) {
  return b < 512 ? 263 - (b / 2) * 15 / 16 : ((b - 512) / 2) * 15 / 16 + 24;
}

bool TWipeMosaic::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  const int32_t W = TargetSurface->Width(), H = TargetSurface->Height();
  if (work_.Width() != std::max(W, 1) || work_.Height() != std::max(H, 1) ||
      work_.BitCount() != TargetSurface->BitCount())
    work_.SetSize(std::max(W, 1), std::max(H, 1), TargetSurface->BitCount());
  work_.ResetClip();
  // The picture of level b made small, (W / 4) s / 256 x s (H / 4) / 256, and stretched
  // back over the whole target.
  const int32_t b = int32_t(Scale(1023));
  const int64_t s = ScaleAt(b);
  const int32_t w = int32_t(std::max<int64_t>(1, (W / 4) * s / 256));
  const int32_t h = int32_t(std::max<int64_t>(1, s * (H / 4) / 256));
  const TRect small{0, 0, w, h};
  const TCustomDIBX& from = FromPicture();
  const TCustomDIBX& to = ToPicture();
  if (b < 768) work_.StretchDraw(small, from.BoundsRect(), from, 255, false);
  if (b >= 256 && b < 512) work_.StretchDraw(small, to.BoundsRect(), to, (b - 256) / 4, false);
  if (b >= 512 && b < 768) work_.StretchDraw(small, to.BoundsRect(), to, (b - 256) / 2, false);
  if (b >= 768) work_.StretchDraw(small, to.BoundsRect(), to, 255, false);
  TargetSurface->StretchDraw(TargetSurface->BoundsRect(), small, work_, 255, false);
  return false;
}

// --- stretched edges and rubber bands ---------------------------------------------------------

int64_t TWipeRubber::Band(int64_t e) const {
  // g := max (1, Round (|p - D/2| (e / 2) / (D / 2))).
  const Float D = Float(std::max(TransitionDuration, 1)), p = Float(Position());
  return std::max<int64_t>(1, RoundClamped(std::fabs(p - D / 2) * (Float(e) / 2) / (D / 2)));
}

void TWipeRubber::ForwardStrip(int64_t e, int64_t& first, int64_t& width) const {
  width = Band(e);
  first = std::max<int64_t>(0, e - width);
}

int64_t TWipeRubber::ReverseWidth(int64_t e) const { return Band(e + 1); }

bool TWipeSudare::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  const TAxis ax{vertical_};
  const int64_t n = ax.Along(*TargetSurface), across = ax.Across(*TargetSurface);
  if (n <= 0 || across <= 0) return false;
  // The edge e sweeps across From and back across To.
  int64_t e = Scale(2 * n - 1);
  const bool second = e >= n;
  if (second) e = 2 * n - e - 1;
  const TCustomDIBX& s = second ? ToPicture() : FromPicture();
  int64_t first, last, strip, width;  // lines first .. last - 1 show the stretched strip
  if (!Reversed()) {
    // Lines 0 .. e from the strip at the edge; the rest of S in place.
    first = 0;
    last = e + 1;
    ForwardStrip(e, strip, width);
  } else {
    // Lines l .. n - 1 from the strip at l := n - e - 1; the lines before it in place.
    first = n - e - 1;
    last = n;
    strip = first;
    width = ReverseWidth(e);
  }
  width = std::min(width, n - strip);
  TargetSurface->StretchDraw(ax.Rect(first, last, 0, across), ax.Rect(strip, strip + width, 0, across), s, 255, false);
  const int64_t restFrom = Reversed() ? 0 : last, restTo = Reversed() ? first : n;
  if (restFrom < restTo) {
    int32_t x, y;
    ax.Point(restFrom, 0, x, y);
    TargetSurface->Draw(x, y, ax.Rect(restFrom, restTo, 0, across), s, false);
  }
  return false;
}

// --- shrink and grow ----------------------------------------------------------------------------

bool TWipeSmall::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  const Float D = Float(TransitionDuration), p = Float(Position());
  const TCustomDIBX& under = grow_ ? FromPicture() : ToPicture();
  const TCustomDIBX& over = grow_ ? ToPicture() : FromPicture();
  TargetSurface->Assign(under);
  const Float a = Reversed() ? -Float(Params[0]) : Float(Params[0]);
  // Scales in 1/256 (255 is full size), angles in 1/256 turn.
  const int32_t scale = grow_ ? RoundClamped(255 * p / D) : RoundClamped(255 * (D - p - 1) / D);
  const int32_t angle = grow_ ? RoundClamped(a * (D - p - 1) / D) : RoundClamped(a * p / D);
  TargetSurface->DrawRotate(TargetSurface->Width() / 2, TargetSurface->Height() / 2, over.BoundsRect(), over, angle,
                            over.Width() / 2, over.Height() / 2, scale, scale, 255, false);
  return false;
}

// --- twists -------------------------------------------------------------------------------------

bool TWipeTwist::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  // The lines are rows for the horizontal kind (each stretched along x), columns for the
  // vertical one.
  const TAxis ax{vertical_};
  const int64_t lines = ax.Across(*TargetSurface), len = ax.Along(*TargetSurface);
  if (lines <= 0 || len <= 0) return false;
  const TCustomDIBX& from = FromPicture();
  const TCustomDIBX& to = ToPicture();
  const Float phi = 3 * std::numbers::pi_v<Float> / 2 * Float(Position()) / Float(TransitionDuration);
  const uint32_t black = TargetSurface->MapColor(0);
  int64_t turned = -1;  // the last line turned all the way over
  for (int64_t k = 0; k < lines; ++k) {
    const int64_t line = Reversed() ? lines - k - 1 : k;
    const Float theta = phi - Float(k) / Float(lines) * std::numbers::pi_v<Float> / 2;
    if (theta < 0) continue;  // not turning yet: left as it is
    if (theta >= std::numbers::pi_v<Float>) {
      turned = line;
      continue;
    }
    const TRect whole = ax.Rect(0, len, line, line + 1);
    TargetSurface->FillRect(whole, black);
    const int64_t w = RoundClamped(std::cos(theta) * Float(len));
    if (w > 0) {
      const int64_t at = (len - w) / 2;
      TargetSurface->StretchDraw(ax.Rect(at, at + w, line, line + 1), whole, from, 255, false);
    } else if (w < 0) {
      const int64_t at = (len + w) / 2;
      TargetSurface->StretchDraw(ax.Rect(at, at - w, line, line + 1), whole, to, 255, false);
    }
  }
  if (turned >= 0) {
    // The lines turned over show To in place: 0 .. turned, or turned .. the end.
    const int64_t a = Reversed() ? turned : 0, b = Reversed() ? lines : turned + 1;
    int32_t x, y;
    ax.Point(0, a, x, y);
    TargetSurface->Draw(x, y, ax.Rect(0, len, a, b), to, false);
  }
  return false;
}

// --- crack ------------------------------------------------------------------------------------------

TWipeCrack::TWipeCrack(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage)
    : TCustomWipe(target, toImage, fromImage) {
  Params = {16, 0};
  MakePieces();
}

void TWipeCrack::SetParam(int32_t i, int32_t value) {
  if (i == 0) {
    Params[0] = std::max(value, 16);
    MakePieces();
  } else if (i == 1) {
    Params[1] = std::max(value, 0);
    Schedule();
  }
}

void TWipeCrack::MakePieces() {
  const int64_t W = std::max(TargetSurface->Width(), 0), H = std::max(TargetSurface->Height(), 0);
  const int64_t side = std::max(Params[0], 16);
  const int64_t cols = (W + side - 1) / side, rows = (H + side - 1) / side;
  // The fall time: the first time at which a piece has dropped by the whole height.
  fall_ = 0;
  while (Drop(fall_) < H) ++fall_;
  // The cells in a random order (a shuffle by the transitions' generator), each with a
  // sideways speed of -100 .. 99.
  std::vector<int64_t> order(size_t(cols * rows));
  for (size_t i = 0; i < order.size(); ++i) order[i] = int64_t(i);
  TTpRandom r(kWipeRandomSeed);
  const auto below = [&r](uint64_t n) { return int64_t((uint64_t(r.NextU()) * n) >> 32); };
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[size_t(below(i))]);
  pieces_.clear();
  pieces_.reserve(order.size());
  for (const int64_t c : order) {
    const int64_t x = (c % cols) * side, y = (c / cols) * side;
    TPiece piece;
    piece.Home = wipes::RectOf(x, y, std::min(x + side, W), std::min(y + side, H));
    piece.Start = 0;
    piece.Speed = int32_t(below(200)) - 100;
    pieces_.push_back(piece);
  }
  Schedule();
}

void TWipeCrack::Schedule() {
  const int64_t gap = std::max(Params[1], 0);
  for (size_t j = 0; j < pieces_.size(); ++j) pieces_[j].Start = int64_t(j) * gap;
}

bool TWipeCrack::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  const int64_t H = TargetSurface->Height();
  const int64_t gap = std::max(Params[1], 0);
  const int64_t total = fall_ + (pieces_.empty() ? 0 : int64_t(pieces_.size() - 1) * gap);
  const int64_t b = Scale(total);
  const TCustomDIBX& from = FromPicture();
  TargetSurface->Assign(ToPicture());
  // The pieces still at home, in list order; then the moving ones from the last to the
  // first, each at home + (t speed / 100, (5 t^2 - 1500 t) / 1000) for t := b - start.
  for (const TPiece& piece : pieces_)
    if (b < piece.Start) TargetSurface->Draw(piece.Home.Left, piece.Home.Top, piece.Home, from, false);
  for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
    if (b < it->Start) continue;
    const int64_t t = b - it->Start;
    if (t >= fall_) continue;  // fallen out of the picture
    const int64_t y = it->Home.Top + Drop(t);
    if (y >= H) continue;
    const int64_t x = it->Home.Left + t * it->Speed / 100;
    TargetSurface->Draw(int32_t(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2)), int32_t(y), it->Home, from,
                        false);
  }
  return false;
}

// --- zoom -----------------------------------------------------------------------------------------

bool TWipeZoomin::Step() {
  if (BeginStep()) return true;
  ClipToTarget();
  const Float W = Float(TargetSurface->Width()), H = Float(TargetSurface->Height());
  const int64_t Wi = TargetSurface->Width(), Hi = TargetSurface->Height();
  const Float c = 2 * Float(Position()) / Float(TransitionDuration);
  // Into (p0, p1) on From over the first half, out of it on To over the second.
  const bool first = c <= 1;
  const TCustomDIBX& s = first ? FromPicture() : ToPicture();
  const Float size = first ? 1 - c : c - 1, k = first ? c : 2 - c;
  const int64_t w = std::max<int64_t>(1, RoundClamped(W * size)), h = std::max<int64_t>(1, RoundClamped(H * size));
  int64_t left = RoundClamped((Float(Params[0]) - W / 2) * k) + Wi / 2 - w / 2;
  int64_t top = RoundClamped((Float(Params[1]) - H / 2) * k) + Hi / 2 - h / 2;
  left = std::clamp<int64_t>(left, 0, std::max<int64_t>(0, s.Width() - w));
  top = std::clamp<int64_t>(top, 0, std::max<int64_t>(0, s.Height() - h));
  TargetSurface->StretchDraw(TargetSurface->BoundsRect(), wipes::RectOf(left, top, left + w, top + h), s, 255, false);
  return false;
}

}  // namespace kest
