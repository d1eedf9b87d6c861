#include "objects/mapfiles.h"

#include <algorithm>
#include <climits>

#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The stored box as a rectangle with its right and bottom outside.
TRect OuterBox(const int32_t (&b)[4]) {
  return TRect{b[0], b[1], Clamp32(int64_t(b[2]) + 1), Clamp32(int64_t(b[3]) + 1)};
}

}  // namespace

TRect TMapRegion::Bounds() const {
  if (!IsPolygon()) {
    const TRect r = OuterBox(Box);
    return r.IsEmpty() ? TRect{} : r;
  }
  if (Points.size() < 3) return TRect{};
  int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
  for (const TCanvasPoint& p : Points)
    l = std::min<int64_t>(l, p.X), t = std::min<int64_t>(t, p.Y), r = std::max<int64_t>(r, p.X),
    b = std::max<int64_t>(b, p.Y);
  // Pixel centres lie half a pixel in: a corner at x covers no pixel left of x.
  const TRect box{Clamp32(l), Clamp32(t), Clamp32(r), Clamp32(b)};
  return box.IsEmpty() ? TRect{} : box;
}

TRegion TMapRegion::Build(const TRect& clip) const {
  switch (Shape) {
    case kRect: return TRegion::FromRect(IntersectRect(OuterBox(Box), clip));
    case kEllipse: return TRegion::FromEllipse(OuterBox(Box), clip);
    default: return TRegion::FromPolygon(Points, TFillRule::Winding, clip);
  }
}

bool TMapRegion::Contains(int32_t x, int32_t y) const {
  const TRect b = Bounds();
  if (x < b.Left || x >= b.Right || y < b.Top || y >= b.Bottom) return false;
  if (Shape == kRect) return true;
  // One pixel's worth of the shape: the very rule its highlight is painted by.
  return !Build(TRect{x, y, x + 1, y + 1}).IsEmpty();
}

void TMapFile::Load(TStream& s) {
  Regions.clear();
  Damaged = false;
  try {
    const int32_t count = ReadInt(s);
    // Each region takes at least its name's length and its shape byte: the count is never
    // trusted beyond what the file holds.
    for (int32_t i = 0; i < count; ++i) {
      if (s.Remaining() < 5 || i == kMaxMapRegions) {
        Damaged = true;
        break;
      }
      TMapRegion r;
      r.Name = ReadString(s);
      r.Shape = ReadByte(s);
      if (!r.IsPolygon()) {
        for (int32_t& v : r.Box) v = ReadInt(s);
      } else {
        const int32_t n = ReadInt(s);
        if (n < 0 || n > kMaxMapPolygonPoints || int64_t(n) * 8 > s.Remaining()) {
          Damaged = true;
          break;
        }
        r.Points.resize(size_t(n));
        for (TCanvasPoint& p : r.Points) {
          p.X = ReadInt(s);
          p.Y = ReadInt(s);
        }
      }
      Regions.push_back(std::move(r));
    }
  } catch (const EKest&) {
    // The file ended inside a region: the complete ones stay.
    Damaged = true;
  }
}

void TMapFile::Save(TStream& s) const {
  WriteInt(s, int32_t(Regions.size()));
  for (const TMapRegion& r : Regions) {
    WriteString(s, r.Name);
    WriteByte(s, r.Shape);
    if (!r.IsPolygon()) {
      for (int32_t v : r.Box) WriteInt(s, v);
    } else {
      WriteInt(s, int32_t(r.Points.size()));
      for (const TCanvasPoint& p : r.Points) {
        WriteInt(s, p.X);
        WriteInt(s, p.Y);
      }
    }
  }
}

}  // namespace kest
