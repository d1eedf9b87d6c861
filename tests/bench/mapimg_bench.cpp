// Hit-testing a map image of 400 regions (a 20 x 20 grid over 800 x 600 of rectangles,
// ellipses and 12-cornered polygons) under a pointer moving along a path: the map's own
// region search against a plain scan of 400 rectangles, and the whole input phase of a
// frame with the pointer moving over the map (hover changes with their map-in and map-out
// events; its share of the 15 ms frame step in pct_of_15ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "objects/litemex_mapimg.h"
#include "tests/bench/frame_budget.h"
#include "gfx/zarnman.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace {

using namespace kest;

constexpr int32_t kW = 800, kH = 600, kCols = 20, kRows = 20;
constexpr int32_t kCellW = kW / kCols, kCellH = kH / kRows;

std::vector<TMapRegion> GridRegions() {
  std::vector<TMapRegion> out;
  for (int32_t j = 0; j < kRows; ++j)
    for (int32_t i = 0; i < kCols; ++i) {
      TMapRegion r;
      r.Name = "cell" + std::to_string(j * kCols + i);
      const int32_t l = i * kCellW + 2, t = j * kCellH + 2, rr = l + kCellW - 5, b = t + kCellH - 5;
      r.Shape = uint8_t((i + j) % 3);
      if (r.Shape != TMapRegion::kPolygon) {
        r.Box[0] = l, r.Box[1] = t, r.Box[2] = rr, r.Box[3] = b;
      } else {
        const double cx = (l + rr) / 2.0, cy = (t + b) / 2.0;
        for (int k = 0; k < 12; ++k) {
          const double a = k * std::numbers::pi / 6, rad = k % 2 ? 0.5 : 1.0;
          r.Points.push_back(TCanvasPoint{int32_t(cx + std::cos(a) * rad * (rr - l) / 2),
                                          int32_t(cy + std::sin(a) * rad * (b - t) / 2)});
        }
      }
      out.push_back(std::move(r));
    }
  return out;
}

// A pointer sweeping the map in a slow spiral: consecutive points a few pixels apart.
std::vector<TKestPoint> Path() {
  std::vector<TKestPoint> p;
  for (int k = 0; k < 1024; ++k) {
    const double a = k * 0.05, rad = 20 + k * 0.27;
    p.push_back(TKestPoint{int32_t(kW / 2 + std::cos(a) * rad), int32_t(kH / 2 + std::sin(a) * rad * 0.75)});
  }
  return p;
}

// A map image of the grid's regions over the whole scene, read from a map file.
struct TMapScene {
  TVrFileManager files;
  TZarnCollection cache;
  TKestBaseList list;
  TKestMapImage* map = nullptr;
  std::vector<TKestPoint> path = Path();
  TMapScene() {
    RegisterMapImageKind();
    files.AddArchive("");
    TMapFile f;
    f.Regions = GridRegions();
    TMemoryStream m;
    f.Save(m);
    files.MemoryCollection().AddMemoryEntry("grid.map")->Data->WriteBuffer(m.Memory(), m.Size());
    TZarnSource src;
    src.Files = &files;
    cache.SetSource(src);
    list.SetImageCache(&cache);
    list.SetWidth(kW);
    list.SetHeight(kH);
    map = static_cast<TKestMapImage*>(list.CreateByKind(LT_MAPIMG));
    map->SetParent(list.ActiveScreen());
    map->SetBounds(0, 0, kW, kH);
    for (int32_t id : {PR_ONMAPIN, PR_ONMAPOUT}) map->SetProp(id, TPropValue::OfStr("h.kss"));
    map->SetProp(PR_MAPSOURCE, TPropValue::OfStr("grid.map"));
  }
  ~TMapScene() { list.DestroyAll(); }
};

void MapBaselineRectScan(benchmark::State& st) {
  const std::vector<TMapRegion> regions = GridRegions();
  std::vector<TRect> boxes;
  for (const TMapRegion& r : regions) boxes.push_back(r.Bounds());
  const std::vector<TKestPoint> path = Path();
  size_t k = 0;
  for (auto _ : st) {
    const TKestPoint p = path[k++ & 1023];
    int32_t hit = -1;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const TRect& b = boxes[i];
      if (p.X >= b.Left && p.X < b.Right && p.Y >= b.Top && p.Y < b.Bottom) {
        hit = int32_t(i);
        break;
      }
    }
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(MapBaselineRectScan)->Name("MapHit/baseline_rect_scan_400");

// The map's search: the first region in file order whose pixels hold the point.
void MapRegionAt(benchmark::State& st) {
  TMapScene s;
  size_t k = 0, hits = 0;
  for (auto _ : st) {
    const TKestPoint p = s.path[k++ & 1023];
    const int32_t hit = s.map->RegionAt(p.X, p.Y);
    hits += hit >= 0;
    benchmark::DoNotOptimize(hit);
  }
  st.counters["hit_share"] = st.iterations() ? double(hits) / double(st.iterations()) : 0;
}
BENCHMARK(MapRegionAt)->Name("MapHit/regions_400");

// One frame's input phase with the pointer moved over the map.
void MapInputPhase(benchmark::State& st) {
  TMapScene s;
  size_t k = 0;
  bench::AgainstBudget(st, [&] {
    const TKestPoint p = s.path[k++ & 1023];
    s.list.Input().PointerMoved(p.X, p.Y);
    s.list.Input().ProcessInput(15);
    s.list.EventQueue().Clear();  // as the interpreter would have run them
  });
}
BENCHMARK(MapInputPhase)->Name("MapHit/input_phase_400_regions");

}  // namespace
