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

namespace {

// What one line of a twist shows.
struct TTwistLine {
  enum : uint8_t { kKeep, kBlack, kFrom, kTo, kTurned } Mode = kKeep;
  int32_t At = 0, Width = 0;  // the stretched picture's lines at .. at + width - 1
  int64_t Step = 0;           // the source step in 16.16, as the surface's stretch takes it
};

// The source line of stretched line i, as the surface's stretch maps it (unclipped).
inline int32_t StretchedLine(int64_t i, int64_t step, int32_t len) {
  return int32_t(std::min<int64_t>((i * step) >> 16, len - 1));
}

template <int B>
void TwistPixels(const TPixelView& d, const TPixelView& f, const TPixelView& t, bool vertical,
                 const std::vector<TTwistLine>& lines) {
  const int32_t W = d.Width, H = d.Height;
  const auto copy = [](uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, B); };
  if (!vertical) {
    for (int32_t y = 0; y < H; ++y) {
      const TTwistLine& l = lines[size_t(y)];
      uint8_t* dr = d.Row(y);
      switch (l.Mode) {
        case TTwistLine::kKeep: break;
        case TTwistLine::kTurned: std::memcpy(dr, t.Row(y), size_t(W) * B); break;
        default: {
          std::memset(dr, 0, size_t(W) * B);
          if (l.Mode == TTwistLine::kBlack) break;
          const uint8_t* sr = (l.Mode == TTwistLine::kFrom ? f : t).Row(y);
          for (int32_t i = 0; i < l.Width; ++i) copy(dr + size_t(l.At + i) * B, sr + size_t(StretchedLine(i, l.Step, W)) * B);
        }
      }
    }
    return;
  }
  // Columns: those turned over copy To's row, those not yet turning stay; the others show
  // their source column stretched over their span on black, read through each column's own
  // base and step.
  struct TColumn {
    const uint8_t* Base;  // the source picture's pixel (x, 0)
    int64_t Pitch, Step;
    size_t X;  // the column's bytes into a row
    int32_t At, Width;
  };
  std::vector<TColumn> band;
  std::vector<int32_t> turnedX;
  for (int32_t x = 0; x < W; ++x) {
    const TTwistLine& l = lines[size_t(x)];
    if (l.Mode == TTwistLine::kKeep) continue;
    if (l.Mode == TTwistLine::kTurned) {
      turnedX.push_back(x);
      continue;
    }
    const TPixelView& s = l.Mode == TTwistLine::kTo ? t : f;
    band.push_back(TColumn{s.Row(0) + size_t(x) * B, s.Pitch, l.Step, size_t(x) * B, l.At,
                           l.Mode == TTwistLine::kBlack ? 0 : l.Width});
  }
  // The turned columns are one run (the lines turn in order).
  if (!turnedX.empty()) {
    const size_t x0 = size_t(turnedX.front()), n = turnedX.size() * B;
    for (int32_t y = 0; y < H; ++y) std::memcpy(d.Row(y) + x0 * B, t.Row(y) + x0 * B, n);
  }
  // The stretched columns in tiles of a cache line, each tile from the top down: the source
  // lines a tile reads move down with it, so each is fetched about once. (A span's last
  // line, (width - 1) step / 65536, never passes the source's last: the step is at most
  // len / width.)
  constexpr size_t kTile = 64 / B;
  // Rows fetched ahead: the reads of a tile step down at rates of their own, which the
  // processor does not foresee.
  constexpr int32_t kAhead = 16;
  for (size_t k0 = 0; k0 < band.size(); k0 += kTile) {
    const size_t k1 = std::min(band.size(), k0 + kTile);
    const TColumn& first = band[k0];
    const TColumn& last = band[k1 - 1];
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* dr = d.Row(y);
      if (y + kAhead < H) {
        __builtin_prefetch(d.Row(y + kAhead) + first.X, 1);
        for (const TColumn* c : {&first, &last}) {
          const uint32_t i = uint32_t(y + kAhead - c->At);
          if (i < uint32_t(c->Width)) __builtin_prefetch(c->Base + ((int64_t(i) * c->Step) >> 16) * c->Pitch);
        }
      }
      for (size_t k = k0; k < k1; ++k) {
        const TColumn& c = band[k];
        uint8_t* px = dr + c.X;
        const uint32_t i = uint32_t(y - c.At);
        if (i >= uint32_t(c.Width)) std::memset(px, 0, B);
        else copy(px, c.Base + ((int64_t(i) * c.Step) >> 16) * c.Pitch);
      }
    }
  }
}

}  // namespace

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
  // Line k (counted from the far side with reverse) turns by theta := phi - (k / lines) pi / 2:
  // before 0 it is left as it is, from pi on it shows To; between, on black, From (To) is
  // stretched to the width Round (cos theta len) (its negative) about the middle.
  std::vector<TTwistLine> plan(static_cast<size_t>(lines));
  int64_t turned = -1;  // the last line turned all the way over
  for (int64_t k = 0; k < lines; ++k) {
    const int64_t line = Reversed() ? lines - k - 1 : k;
    const Float theta = phi - Float(k) / Float(lines) * std::numbers::pi_v<Float> / 2;
    TTwistLine& l = plan[size_t(line)];
    if (theta < 0) continue;
    if (theta >= std::numbers::pi_v<Float>) {
      turned = line;
      continue;
    }
    const int64_t w = RoundClamped(std::cos(theta) * Float(len));
    l.Mode = w > 0 ? TTwistLine::kFrom : w < 0 ? TTwistLine::kTo : TTwistLine::kBlack;
    l.Width = int32_t(std::min<int64_t>(std::abs(w), len));
    l.At = int32_t(w > 0 ? (len - w) / 2 : (len + w) / 2);
    l.Step = l.Width > 0 ? int64_t(double(len) / double(l.Width) * 65536.0) : 0;
  }
  // The lines turned over show To in place: 0 .. turned, or turned .. the end.
  if (turned >= 0)
    for (int64_t i = Reversed() ? turned : 0; i < (Reversed() ? lines : turned + 1); ++i)
      plan[size_t(i)] = TTwistLine{TTwistLine::kTurned};
  TPixelView d, f, t;
  if (!UseSurfaceStretch && TargetSurface->View(d) && from.View(f) && to.View(t) && f.Width == d.Width &&
      f.Height == d.Height && t.Width == d.Width && t.Height == d.Height && f.BitCount == d.BitCount &&
      t.BitCount == d.BitCount) {
    switch (d.BytesPerPixel()) {
      case 1: TwistPixels<1>(d, f, t, vertical_, plan); break;
      case 2: TwistPixels<2>(d, f, t, vertical_, plan); break;
      case 3: TwistPixels<3>(d, f, t, vertical_, plan); break;
      default: TwistPixels<4>(d, f, t, vertical_, plan); break;
    }
    TargetSurface->Changed();
    return false;
  }
  // The same with the surface's operations, line by line: the reference the loops above
  // are held to (and a way for pictures whose rows the loops cannot reach).
  const uint32_t black = TargetSurface->MapColor(0);
  for (int64_t line = 0; line < lines; ++line) {
    const TTwistLine& l = plan[size_t(line)];
    const TRect whole = ax.Rect(0, len, line, line + 1);
    if (l.Mode == TTwistLine::kKeep) continue;
    if (l.Mode == TTwistLine::kTurned) {
      int32_t x, y;
      ax.Point(0, line, x, y);
      TargetSurface->Draw(x, y, whole, to, false);
      continue;
    }
    TargetSurface->FillRect(whole, black);
    if (l.Mode != TTwistLine::kBlack)
      TargetSurface->StretchDraw(ax.Rect(l.At, int64_t(l.At) + l.Width, line, line + 1), whole,
                                 l.Mode == TTwistLine::kFrom ? from : to, 255, false);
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
