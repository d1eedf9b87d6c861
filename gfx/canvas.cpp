/*
 * Builds pixel regions as rows, each a sorted list of half-open x runs [x0, x1), from rectangles,
 * ellipses, pie sectors and polygons, and combines, tests, bounds, moves and fills them. Shapes
 * are sampled at pixel centres, one row at a time. AddRow drops empty rows, and each builder here
 * appends rows in increasing y, which the binary search in Contains, Bounds and the row merge in
 * Combined rely on. Combined pairs rows by y and joins each pair of run lists with CombineRuns.
 */
#include "gfx/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kest {

namespace {
// Shapes are bounded so that a damaged map file cannot make a region without end.
constexpr int64_t kMaxShapeSide = 1 << 15;

// Merges sorted runs, or answers the runs of a boolean combination of two run lists.
std::vector<int32_t> CombineRuns(const std::vector<int32_t>& a, const std::vector<int32_t>& b, TRegionOp op) {
  // Even entries open a run and odd entries close it. All edges of both lists, sorted and unique,
  // cut the line into intervals where membership in a and in b does not change, and each interval
  // is tested at its start. For example, a={0,4} and b={2,6} give the edges 0,2,4,6: And keeps
  // only [2,4), while Or keeps all three intervals and joins them into {0,6}.
  std::vector<int32_t> edges;
  edges.reserve(a.size() + b.size());
  edges.insert(edges.end(), a.begin(), a.end());
  edges.insert(edges.end(), b.begin(), b.end());
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  auto inside = [](const std::vector<int32_t>& v, int32_t x) {
    const auto it = std::upper_bound(v.begin(), v.end(), x);
    // This counts the edges at or before x; an odd count means inside, so a run includes its left
    // edge and excludes its right edge.
    return ((it - v.begin()) & 1) != 0;
  };
  std::vector<int32_t> out;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const int32_t x = edges[i];
    const bool ia = inside(a, x), ib = inside(b, x);
    bool in = false;
    switch (op) {
      case TRegionOp::Or: in = ia || ib; break;
      case TRegionOp::And: in = ia && ib; break;
      case TRegionOp::Diff: in = ia && !ib; break;
      case TRegionOp::Xor: in = ia != ib; break;
    }
    if (!in) continue;
    // An interval that starts where the last kept run ends extends that run, so the result has no
    // touching runs.
    if (!out.empty() && out.back() == x) out.back() = edges[i + 1];
    else out.push_back(x), out.push_back(edges[i + 1]);
  }
  return out;
}
}  // namespace

void TRegion::AddRow(int32_t y, std::vector<int32_t> xs) {
  if (xs.empty()) return;
  rows_.push_back(TRow{y, std::move(xs)});
}

TRegion TRegion::FromRect(const TRect& r) {
  TRegion g;
  if (r.IsEmpty()) return g;
  // Each row of a rectangle is the single run from Left to Right.
  for (int32_t y = r.Top; y < r.Bottom; ++y) g.AddRow(y, {r.Left, r.Right});
  return g;
}

TRegion TRegion::FromEllipse(const TRect& box) {
  // The subtraction is done in 64 bits so that extreme coordinates cannot overflow before the size
  // check.
  if (int64_t(box.Right) - box.Left > kMaxShapeSide || int64_t(box.Bottom) - box.Top > kMaxShapeSide) return TRegion{};
  return FromEllipse(box, box);
}

TRegion TRegion::FromEllipse(const TRect& box, const TRect& clip) {
  TRegion g;
  if (box.IsEmpty()) return g;
  const TRect c = IntersectRect(box, clip);
  if (c.IsEmpty()) return g;
  // Pixel centres lie at +0.5, so a 4-wide box from 0 has its centre at 2 and radius 2.
  const double cx = (double(box.Left) + box.Right) / 2, cy = (double(box.Top) + box.Bottom) / 2;
  const double rx = (double(box.Right) - box.Left) / 2, ry = (double(box.Bottom) - box.Top) / 2;
  for (int32_t y = c.Top; y < c.Bottom; ++y) {
    const double dy = (y + 0.5 - cy) / ry;
    const double dy2 = dy * dy;
    // Rows whose centre lies outside the ellipse's vertical extent have no pixels.
    if (dy2 > 1) continue;
    // A pixel is inside when its centre is; each row of an ellipse is one run. The square
    // root finds the run's ends within a pixel, the test itself settles them.
    auto in = [&](int64_t x) {
      const double ex = (double(x) + 0.5 - cx) / rx;
      return ex * ex + dy2 <= 1;
    };
    const double half = rx * std::sqrt(std::max(0.0, 1 - dy2));
    // Example: box 0..4 square, row 0: dy2=0.5625, half≈1.32, so the estimate is [0,4). The steps
    // below drop 0 and 3, whose centres fail the test, leaving [1,3).
    int64_t x0 = int64_t(std::floor(cx - half)), x1 = int64_t(std::ceil(cx + half));
    x0 = std::clamp<int64_t>(x0, box.Left, box.Right);
    x1 = std::clamp<int64_t>(x1, x0, box.Right);
    while (x0 > box.Left && in(x0 - 1)) --x0;
    while (x0 < x1 && !in(x0)) ++x0;
    while (x1 < box.Right && in(x1)) ++x1;
    while (x1 > x0 && !in(x1 - 1)) --x1;
    // The clip is applied after the ends are settled, so clipping never changes which pixels the
    // ellipse covers.
    x0 = std::max<int64_t>(x0, c.Left);
    x1 = std::min<int64_t>(x1, c.Right);
    if (x1 > x0) g.AddRow(y, {int32_t(x0), int32_t(x1)});
  }
  return g;
}

TRegion TRegion::FromPie(const TRect& box, double a0, double a1) {
  TRegion g;
  if (box.IsEmpty() || int64_t(box.Right) - box.Left > kMaxShapeSide || int64_t(box.Bottom) - box.Top > kMaxShapeSide ||
      !std::isfinite(a0) || !std::isfinite(a1))
    return g;
  const double cx = (double(box.Left) + box.Right) / 2, cy = (double(box.Top) + box.Bottom) / 2;
  const double rx = (double(box.Right) - box.Left) / 2, ry = (double(box.Bottom) - box.Top) / 2;
  constexpr double kTurn = 2 * std::numbers::pi;
  double sweep = a1 - a0;
  // full is decided before the swap, so a sweep of at least one whole turn in either direction
  // gives the whole ellipse.
  const bool full = std::fabs(sweep) >= kTurn;
  if (sweep < 0) {  // anticlockwise: the same sector swept clockwise from a1
    std::swap(a0, a1);
    sweep = -sweep;
  }
  // The start angle is normalised to [0, 2π).
  double start = std::fmod(a0, kTurn);
  if (start < 0) start += kTurn;
  auto inSector = [&](double dx, double dy) {
    if (full) return true;
    // The centre point has no angle, so it counts as inside.
    if (dx == 0 && dy == 0) return true;
    // The angle from start, normalised to [0, 2π), must be within the sweep. For example, a0=0 and
    // a1=π/2 take the quarter below and to the right of the centre.
    double a = std::atan2(dy, dx) - start;  // y grows downwards: clockwise on screen
    a = std::fmod(a, kTurn);
    if (a < 0) a += kTurn;
    return a <= sweep;
  };
  for (int32_t y = box.Top; y < box.Bottom; ++y) {
    std::vector<int32_t> xs;
    const double dy = (y + 0.5 - cy) / ry;
    if (dy * dy > 1) continue;
    // INT32_MIN marks that no run is open.
    int32_t run = INT32_MIN;
    // Every pixel in the row is tested, so the cost grows with the box's area, which the size
    // bound above limits.
    for (int32_t x = box.Left; x < box.Right; ++x) {
      const double ex = (x + 0.5 - cx) / rx;
      const bool in = ex * ex + dy * dy <= 1 && inSector(x + 0.5 - cx, y + 0.5 - cy);
      if (in && run == INT32_MIN) run = x;
      if (!in && run != INT32_MIN) xs.push_back(run), xs.push_back(x), run = INT32_MIN;
    }
    // A run still open at the row's end closes at the box's right edge.
    if (run != INT32_MIN) xs.push_back(run), xs.push_back(box.Right);
    g.AddRow(y, std::move(xs));
  }
  return g;
}

TRegion TRegion::FromPolygon(const std::vector<TCanvasPoint>& pts, TFillRule rule) {
  int64_t minY = INT64_MAX, maxY = INT64_MIN, minX = INT64_MAX, maxX = INT64_MIN;
  for (const auto& p : pts)
    minY = std::min<int64_t>(minY, p.Y), maxY = std::max<int64_t>(maxY, p.Y), minX = std::min<int64_t>(minX, p.X),
    maxX = std::max<int64_t>(maxX, p.X);
  // The bound is taken over all points before any clip, and the unclipped form then clips to the
  // whole int32 range.
  if (pts.size() < 3 || maxY - minY > kMaxShapeSide || maxX - minX > kMaxShapeSide) return TRegion{};
  return FromPolygon(pts, rule, TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
}

TRegion TRegion::FromPolygon(const std::vector<TCanvasPoint>& pts, TFillRule rule, const TRect& clip) {
  TRegion g;
  if (pts.size() < 3 || clip.IsEmpty()) return g;
  int64_t minY = INT64_MAX, maxY = INT64_MIN;
  for (const auto& p : pts) minY = std::min<int64_t>(minY, p.Y), maxY = std::max<int64_t>(maxY, p.Y);
  // Only rows inside the clip are scanned. Rows run up to the greatest vertex y, exclusive.
  minY = std::max<int64_t>(minY, clip.Top);
  maxY = std::min<int64_t>(maxY, clip.Bottom);
  struct TCross {
    double x;
    int dir;
  };
  std::vector<TCross> cross;
  for (int64_t y = minY; y < maxY; ++y) {
    const double sy = double(y) + 0.5;
    cross.clear();
    for (size_t i = 0; i < pts.size(); ++i) {
      const TCanvasPoint& a = pts[i];
      const TCanvasPoint& b = pts[(i + 1) % pts.size()];
      // A horizontal edge never crosses a row's centre line.
      if (a.Y == b.Y) continue;
      const bool down = b.Y > a.Y;
      const double y0 = down ? a.Y : b.Y, y1 = down ? b.Y : a.Y;
      // The span is half-open, y0 ≤ sy < y1, so a vertex where one edge ends and the next begins
      // is counted once.
      if (sy < y0 || sy >= y1) continue;
      const double t = (sy - a.Y) / (double(b.Y) - a.Y);
      cross.push_back(TCross{a.X + t * (double(b.X) - a.X), down ? 1 : -1});
    }
    std::sort(cross.begin(), cross.end(), [](const TCross& p, const TCross& q) { return p.x < q.x; });
    std::vector<int32_t> xs;
    int wind = 0;
    for (size_t i = 0; i + 1 < cross.size(); ++i) {
      // The winding rule sums edge directions and is inside when the sum is nonzero. The other
      // rule counts crossings and is inside when the count is odd.
      wind += rule == TFillRule::Winding ? cross[i].dir : 1;
      const bool in = rule == TFillRule::Winding ? wind != 0 : (wind & 1) != 0;
      if (!in) continue;
      // Pixels whose centres lie between the two crossings, within the clip.
      const int32_t x0 = int32_t(std::clamp(std::ceil(cross[i].x - 0.5), double(clip.Left), double(clip.Right)));
      const int32_t x1 = int32_t(std::clamp(std::ceil(cross[i + 1].x - 0.5), double(clip.Left), double(clip.Right)));
      if (x1 <= x0) continue;
      // A run that overlaps or touches the previous one extends it, which happens when
      // neighbouring intervals are both inside.
      if (!xs.empty() && xs.back() >= x0) xs.back() = std::max(xs.back(), x1);
      else xs.push_back(x0), xs.push_back(x1);
    }
    g.AddRow(int32_t(y), std::move(xs));
  }
  return g;
}

bool TRegion::Contains(int32_t x, int32_t y) const {
  // Rows are found by binary search on y, then the same parity test as CombineRuns decides the x.
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), y, [](const TRow& r, int32_t v) { return r.y < v; });
  if (it == rows_.end() || it->y != y) return false;
  const auto p = std::upper_bound(it->xs.begin(), it->xs.end(), x);
  return ((p - it->xs.begin()) & 1) != 0;
}

TRect TRegion::Bounds() const {
  if (rows_.empty()) return TRect{};
  // Top and bottom come from the first and last rows, with Bottom exclusive. Left and Right come
  // from the outer edges of each row's runs.
  TRect b{INT32_MAX, rows_.front().y, INT32_MIN, rows_.back().y + 1};
  for (const TRow& r : rows_) b.Left = std::min(b.Left, r.xs.front()), b.Right = std::max(b.Right, r.xs.back());
  return b;
}

TRegion TRegion::Combined(const TRegion& o, TRegionOp op) const {
  TRegion g;
  size_t i = 0, j = 0;
  // kNone stands in for a row that one side lacks, so CombineRuns sees an empty list; Diff with
  // only o's row then gives no runs, and AddRow drops that row.
  static const std::vector<int32_t> kNone;
  while (i < rows_.size() || j < o.rows_.size()) {
    int32_t y;
    const std::vector<int32_t>* a = &kNone;
    const std::vector<int32_t>* b = &kNone;
    if (j >= o.rows_.size() || (i < rows_.size() && rows_[i].y < o.rows_[j].y)) {
      y = rows_[i].y, a = &rows_[i].xs, ++i;
    } else if (i >= rows_.size() || o.rows_[j].y < rows_[i].y) {
      y = o.rows_[j].y, b = &o.rows_[j].xs, ++j;
    } else {
      y = rows_[i].y, a = &rows_[i].xs, b = &o.rows_[j].xs, ++i, ++j;
    }
    g.AddRow(y, CombineRuns(*a, *b, op));
  }
  return g;
}

void TRegion::Offset(int32_t dx, int32_t dy) {
  for (TRow& r : rows_) {
    // Every row moves by the same dy, so the rows stay in order.
    r.y += dy;
    for (int32_t& x : r.xs) x += dx;
  }
}

void FillRegion(TCustomDIBX& dst, const TRegion& rgn, uint32_t value) {
  // Each span becomes a FillRect one pixel high.
  rgn.ForSpans([&](int32_t y, int32_t x0, int32_t x1) { dst.FillRect(TRect{x0, y, x1, y + 1}, value); });
}

}  // namespace kest
