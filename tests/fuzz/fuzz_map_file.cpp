// Any bytes read as a map file: the reader keeps only complete regions and never raises;
// each region's pixels within a small clip are exactly those its hit test answers, and
// what was read is written and read back unchanged.
#include <cstdint>
#include <cstdlib>

#include "objects/mapfiles.h"
#include "vfs/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  TMemoryStream m(std::vector<uint8_t>(data, data + size));
  TMapFile f;
  f.Load(m);
  for (const TMapRegion& r : f.Regions) {
    if (r.IsPolygon() && r.Points.size() > size_t(kMaxMapPolygonPoints)) std::abort();
    const TRect b = r.Bounds();
    const TRect clip{-4, -4, 12, 12};
    const TRegion g = r.Build(clip);
    for (int32_t y = clip.Top; y < clip.Bottom; ++y)
      for (int32_t x = clip.Left; x < clip.Right; ++x) {
        const bool in = r.Contains(x, y);
        if (in != g.Contains(x, y)) std::abort();
        if (in && (x < b.Left || x >= b.Right || y < b.Top || y >= b.Bottom)) std::abort();
      }
  }
  TMemoryStream out;
  f.Save(out);
  out.SetPosition(0);
  TMapFile back;
  back.Load(out);
  if (back.Damaged || back.Regions.size() != f.Regions.size()) std::abort();
  for (size_t i = 0; i < f.Regions.size(); ++i) {
    const TMapRegion &a = f.Regions[i], &c = back.Regions[i];
    if (a.Name != c.Name || a.Shape != c.Shape || a.Points.size() != c.Points.size()) std::abort();
    for (int k = 0; k < 4; ++k)
      if (a.Box[k] != c.Box[k]) std::abort();
  }
  return 0;
}
