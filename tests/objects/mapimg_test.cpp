// Map images and their map files: which pixels each region shape covers, damaged files,
// the hover under the pointer and the arrow keys with its events, choosing a region with
// the mouse and the keys, closing, the picture with the hovered region, and the stream.
#include <gtest/gtest.h>

#include "image_rig.h"
#include "objects/litemex_mapimg.h"
#include "tests/support/golden.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::Rgb;
using test::Solid;
using test::TPic;
using test::TImageRig;

TMapRegion Rect(const std::string& name, int32_t l, int32_t t, int32_t r, int32_t b) {
  TMapRegion m;
  m.Name = name;
  m.Shape = TMapRegion::kRect;
  m.Box[0] = l, m.Box[1] = t, m.Box[2] = r, m.Box[3] = b;
  return m;
}
TMapRegion Ellipse(const std::string& name, int32_t l, int32_t t, int32_t r, int32_t b) {
  TMapRegion m = Rect(name, l, t, r, b);
  m.Shape = TMapRegion::kEllipse;
  return m;
}
TMapRegion Polygon(const std::string& name, std::vector<TCanvasPoint> pts, uint8_t shape = 2) {
  TMapRegion m;
  m.Name = name;
  m.Shape = shape;
  m.Points = std::move(pts);
  return m;
}

std::vector<uint8_t> MapBytes(const std::vector<TMapRegion>& regions) {
  TMapFile f;
  f.Regions = regions;
  TMemoryStream m;
  f.Save(m);
  return m.TakeBytes();
}

TMapFile ReadMap(const std::vector<uint8_t>& bytes) {
  TMemoryStream m(bytes);
  TMapFile f;
  f.Load(m);
  return f;
}

// A five-pointed star in one stroke: its middle is inside only by the nonzero rule.
const std::vector<TCanvasPoint> kStar = {{20, 0}, {32, 38}, {0, 14}, {40, 14}, {8, 38}};

TEST(MapFile, EachShapeCoversItsPixels) {
  const TMapFile f = ReadMap(MapBytes({Rect("r", 10, 10, 19, 19), Ellipse("e", 0, 0, 9, 9), Polygon("star", kStar),
                                       Rect("flat", 5, 5, 4, 9), Polygon("other shape byte", kStar, 200)}));
  ASSERT_FALSE(f.Damaged);
  ASSERT_EQ(f.Regions.size(), 5u);
  EXPECT_EQ(f.Regions[4].Name, "other shape byte");
  EXPECT_EQ(f.Regions[4].Points.size(), kStar.size());
  struct Case {
    size_t region;
    int32_t x, y;
    bool inside;
  };
  const Case cases[] = {
      // The box's right and bottom belong to it: (10, 10, 19, 19) is 10 x 10 pixels.
      {0, 10, 10, true}, {0, 19, 19, true}, {0, 9, 10, false}, {0, 20, 15, false}, {0, 15, 20, false},
      // The ellipse inscribed in (0, 0) ... (9, 9): the middle and the edge middles, not the corners.
      {1, 4, 4, true}, {1, 0, 4, true}, {1, 9, 5, true}, {1, 5, 0, true}, {1, 0, 0, false}, {1, 9, 9, false},
      {1, 1, 0, false}, {1, 10, 5, false},
      // The star: a point, its middle (winding number 2) and the notch between two points.
      {2, 20, 3, true}, {2, 20, 20, true}, {2, 20, 37, false}, {2, 1, 37, false},
      // A box whose right lies left of its left covers nothing.
      {3, 4, 6, false}, {3, 5, 6, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.Regions[c.region].Contains(c.x, c.y), c.inside) << c.region << " at " << c.x << "," << c.y;
  int area = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) area += f.Regions[0].Contains(x, y);
  EXPECT_EQ(area, 100);
  EXPECT_EQ(f.Regions[0].Bounds(), (TRect{10, 10, 20, 20}));
  EXPECT_TRUE(f.Regions[3].Bounds().IsEmpty());
  // Hit tests and highlights take one rule: the region's pixels are exactly those it holds.
  for (const TMapRegion& r : f.Regions) {
    const TRect clip{-2, -2, 42, 42};
    const TRegion g = r.Build(clip);
    for (int32_t y = clip.Top; y < clip.Bottom; ++y)
      for (int32_t x = clip.Left; x < clip.Right; ++x) ASSERT_EQ(g.Contains(x, y), r.Contains(x, y)) << r.Name;
  }
}

TEST(MapFile, DamagedFilesKeepTheCompleteRegions) {
  const std::vector<uint8_t> good = MapBytes({Rect("a", 0, 0, 9, 9), Polygon("p", {{0, 0}, {9, 0}, {0, 9}})});
  // Where the second region's point count lies: after the count, region a and p's name and shape.
  const size_t pointCount = 4 + (4 + 1 + 1 + 16) + (4 + 1 + 1);
  auto with = [&](size_t at, int32_t v) {
    std::vector<uint8_t> b = good;
    PutU32LE(b.data() + at, uint32_t(v));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t kept;
    bool damaged;
  };
  const Case cases[] = {
      {"whole", good, 2, false},
      {"cut inside the last point", std::vector<uint8_t>(good.begin(), good.end() - 3), 1, true},
      {"cut inside the first box", std::vector<uint8_t>(good.begin(), good.begin() + 12), 0, true},
      {"a count far beyond the regions", with(0, 0x7FFFFFFF), 2, true},
      {"a negative count", with(0, -5), 0, false},
      {"a negative point count", with(pointCount, -1), 1, true},
      {"more points than the file holds", with(pointCount, 1 << 20), 1, true},
      {"a name longer than the file", with(4, 1 << 30), 0, true},
      {"nothing at all", {}, 0, true},
  };
  for (const Case& c : cases) {
    const TMapFile f = ReadMap(c.bytes);
    EXPECT_EQ(f.Regions.size(), c.kept) << c.what;
    EXPECT_EQ(f.Damaged, c.damaged) << c.what;
  }
  // A polygon beyond the corner limit is damage even when the file holds it.
  std::vector<TCanvasPoint> many(size_t(kMaxMapPolygonPoints) + 1, TCanvasPoint{1, 1});
  const TMapFile f = ReadMap(MapBytes({Rect("a", 0, 0, 1, 1), Polygon("many", many)}));
  EXPECT_EQ(f.Regions.size(), 1u);
  EXPECT_TRUE(f.Damaged);
  // So is a map of more regions than the limit: the regions before it are kept.
  const std::vector<TMapRegion> regions(size_t(kMaxMapRegions) + 1, Rect("r", 0, 0, 1, 1));
  const TMapFile crowded = ReadMap(MapBytes(regions));
  EXPECT_EQ(crowded.Regions.size(), size_t(kMaxMapRegions));
  EXPECT_TRUE(crowded.Damaged);
  // Boxes at the ends of the int32 range stay within it and are cut to a clip.
  const TMapRegion huge = Ellipse("huge", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  EXPECT_EQ(huge.Bounds(), (TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}));
  EXPECT_TRUE(huge.Contains(0, 0));
  EXPECT_EQ(huge.Build(TRect{0, 0, 4, 4}).Bounds(), (TRect{0, 0, 4, 4}));
}

// --- the map image ---------------------------------------------------------------------------

// A 40 x 40 map at (10, 10): normal picture red 1, hover picture red 2, both solid with no
// key; regions 0 and 1 overlap (0 comes first), region 2 a star.
struct TMapRig : TImageRig {
  TKestMapImage* map = nullptr;
  TMapRig() : TImageRig(60, 60) {
    RegisterMapImageKind();
    TPic n = Solid(40, 40, Rgb(1, 0, 0)), h = Solid(40, 40, Rgb(2, 0, 0));
    n.keyed = h.keyed = false;
    Put("n.zar", {n});
    Put("h.zar", {h});
    PutFile("places.map", MapBytes({Rect("north", 0, 0, 19, 9), Rect("west", 0, 0, 9, 19), Polygon("star", kStar)}));
    map = Make<TKestMapImage>(LT_MAPIMG, "map");
    map->SetLeft(10);
    map->SetTop(10);
    map->SetProp(PR_ALPHA, TPropValue::OfInt(255));
    map->SetProp(PR_SOURCE, TPropValue::OfStr("n.zar"));
    map->SetProp(PR_HOVERSOURCE, TPropValue::OfStr("h.zar"));
    map->SetProp(PR_MAPSOURCE, TPropValue::OfStr("places.map"));
    for (int32_t id : {PR_ONMAPIN, PR_ONMAPOUT, PR_ONSELECT}) map->SetProp(id, TPropValue::OfStr("on.kss"));
  }
  void PutFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    TVrFile* e = files.MemoryCollection().AddMemoryEntry(name);
    e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  void Frame() {
    list.Input().ProcessInput(15);
    Step(15);
  }
  void MoveTo(int32_t x, int32_t y) {
    list.Input().PointerMoved(x, y);
    Frame();
  }
  void Key(int32_t k) {
    list.Input().KeyMessageDown(k, false);
    Frame();
    list.Input().KeyMessageUp(k);
    Frame();
  }
  // The events queued so far as "id:arg0,arg1"; they are taken off the queue.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    TTimerList& q = list.EventQueue();
    for (int32_t i = 0; i < q.Count(); ++i) {
      const TTimerData& e = q.At(i);
      if (e.id != PR_ONMAPIN && e.id != PR_ONMAPOUT && e.id != PR_ONSELECT) continue;
      std::string s = std::to_string(e.id) + ":";
      for (size_t a = 0; a < e.args.size(); ++a) s += (a ? "," : "") + e.args[a];
      out.push_back(s);
    }
    q.Clear();
    return out;
  }
  bool Alive() { return list.FindObject("map") != nullptr; }
};

using Events = std::vector<std::string>;

TEST(MapImage, ThePointerHoversTheFirstRegionHoldingIt) {
  TMapRig r;
  EXPECT_EQ(r.map->Width(), 40);
  ASSERT_EQ(r.map->Regions().size(), 3u);
  EXPECT_TRUE(r.map->BoolProp(PR_REPEAT));
  r.MoveTo(12, 12);  // in north and west: north comes first
  EXPECT_EQ(r.map->HoverIndex(), 0);
  EXPECT_EQ(r.Take(), (Events{"104:north,0"}));
  r.MoveTo(12, 25);  // west only: out of north before into west
  EXPECT_EQ(r.Take(), (Events{"105:north,0", "104:west,1"}));
  r.MoveTo(12, 27);  // still west: nothing
  EXPECT_TRUE(r.Take().empty());
  r.MoveTo(30, 30);  // the star's middle
  EXPECT_EQ(r.Take(), (Events{"105:west,1", "104:star,2"}));
  r.MoveTo(30, 47);  // between two of its points: no region
  EXPECT_EQ(r.Take(), (Events{"105:star,2"}));
  EXPECT_EQ(r.map->HoverIndex(), -1);
  r.MoveTo(30, 30);
  r.MoveTo(55, 55);  // off the map: the hover ends
  EXPECT_EQ(r.Take(), (Events{"104:star,2", "105:star,2"}));
}

TEST(MapImage, ArrowKeysGoRoundTheRegionsAndEnterChooses) {
  struct Case {
    int32_t from, key, to;
  };
  // Up and Left go back, Down and Right forward, each wrapping round; with nothing hovered
  // Down starts at the first region and Up at the last.
  const Case cases[] = {{-1, 40, 0}, {-1, 38, 2}, {0, 38, 2}, {2, 40, 0}, {1, 37, 0}, {1, 39, 2}};
  for (const Case& c : cases) {
    TMapRig r;
    r.map->SetHandleKey(true);
    r.Frame();
    r.map->SetHover(c.from);
    r.Take();
    r.Key(c.key);
    EXPECT_EQ(r.map->HoverIndex(), c.to) << c.from << " key " << c.key;
  }
  TMapRig r;
  r.map->SetHandleKey(true);
  r.Frame();
  r.Key(13);  // nothing hovered: nothing chosen
  r.Key(40);
  r.Take();
  r.Key(13);
  EXPECT_EQ(r.Take(), (Events{"72:north,0"}));
  EXPECT_EQ(r.vars.SelStr, "north");
  EXPECT_EQ(r.vars.SelIndex, 0);
  // Esc without right-click scrap does nothing; with it the choice is cleared and the map
  // goes.
  r.Key(27);
  EXPECT_TRUE(r.Alive());
  EXPECT_EQ(r.vars.SelIndex, 0);
  r.map->SetProp(PR_RCLICKSCRAP, TPropValue::OfBool(true));
  r.Key(27);
  EXPECT_EQ(r.vars.SelIndex, -1);
  EXPECT_EQ(r.vars.SelStr, "");
  EXPECT_FALSE(r.Alive());
}

TEST(MapImage, AClickChoosesAndWithAutoScrapTheMapGoesTwoUpdatesLater) {
  TMapRig r;
  r.map->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.MoveTo(30, 30);
  r.Take();
  r.list.Input().ButtonDown(TMouseButton::Left);
  r.list.Input().ProcessInput(15);
  EXPECT_EQ(r.Take(), (Events{"72:star,2"}));
  EXPECT_EQ(r.vars.SelStr, "star");
  EXPECT_EQ(r.vars.SelIndex, 2);
  EXPECT_TRUE(r.map->IsClosing());
  // Closing: no more choosing, no more events.
  r.map->Select();
  r.map->SetHover(0);
  EXPECT_TRUE(r.Take().empty());
  r.Step(15);
  EXPECT_TRUE(r.Alive());
  EXPECT_EQ(r.map->ClosingState(), 101);
  r.Step(15);
  EXPECT_FALSE(r.Alive());
}

TEST(MapImage, ARightClickClosesAMapThatAllowsIt) {
  TMapRig r;
  r.vars.SelIndex = 5;
  r.list.Input().ButtonDown(TMouseButton::Right);
  r.Frame();
  r.list.Input().ButtonUp();
  EXPECT_TRUE(r.Alive());  // without right-click scrap it stays
  EXPECT_EQ(r.vars.SelIndex, 5);
  r.map->SetProp(PR_RCLICKSCRAP, TPropValue::OfBool(true));
  r.map->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_RCLICK));
  r.list.Input().ButtonDown(TMouseButton::Right);
  r.Frame();
  r.list.Input().ButtonUp();
  EXPECT_TRUE(r.Alive());  // it ignores right clicks
  r.map->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_NONE));
  r.list.Input().ButtonDown(TMouseButton::Right);
  r.Frame();
  EXPECT_EQ(r.vars.SelIndex, -1);
  EXPECT_TRUE(r.map->IsClosing());
  r.Frame();
  EXPECT_FALSE(r.Alive());
}

TEST(MapImage, TheHoveredRegionShowsTheHoverPictureInsideItOnly) {
  TMapRig r;
  // The normal picture with a soft mask: its left half half-opaque.
  TPic n = Solid(40, 40, Rgb(200, 40, 40)), h = Solid(40, 40, Rgb(40, 40, 220));
  n.keyed = h.keyed = false;
  n.mask.assign(40, std::vector<uint8_t>(40, 255));
  for (auto& row : n.mask)
    for (int32_t x = 0; x < 20; ++x) row[size_t(x)] = 128;
  r.Put("soft.zar", {n});
  r.Put("blue.zar", {h});
  r.map->SetProp(PR_SOURCE, TPropValue::OfStr("soft.zar"));
  r.map->SetProp(PR_HOVERSOURCE, TPropValue::OfStr("blue.zar"));
  r.Draw();
  testing_support::ExpectSurfaceAsGolden(r.Out(), std::string(KEST_SOURCE_DIR) + "/tests/objects/golden/map_plain.png");
  r.map->SetHover(2);
  r.Draw();
  testing_support::ExpectSurfaceAsGolden(r.Out(), std::string(KEST_SOURCE_DIR) + "/tests/objects/golden/map_star.png");
  // The cached picture's own mask is never written: another hover leaves it as it was.
  const TZarnItem* item = r.cache.Find(DecorateImageName("soft.zar", false, true));
  ASSERT_NE(item, nullptr);
  const TCustomDIBX& mask = *item->Frame(0)->Mask;
  r.map->SetHover(0);
  r.Draw();
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(mask.GetPixel(x, y), x < 20 ? 128u : 255u) << x << "," << y;
  // Region 0 shows blue, the rest of the map its own picture over the background.
  EXPECT_EQ(r.Px(15, 12), Rgb(40, 40, 220));
  EXPECT_EQ(r.Px(35, 35), Rgb(200, 40, 40));
}

TEST(MapImage, TheStreamKeepsSourcesHandlersAndTheClosingState) {
  TMapRig r;
  r.map->SetProp(PR_BRIGHTNESS, TPropValue::OfInt(-20));
  r.map->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.map->SetProp(PR_RCLICKSCRAP, TPropValue::OfBool(true));
  r.map->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  r.map->SetProp(PR_ONIDLE, TPropValue::OfStr("idle.kss"));
  r.map->SetHover(1);
  r.map->Select();
  ASSERT_EQ(r.map->ClosingState(), 100);
  TMemoryStream ms;
  r.map->SaveToStream(ms);
  ms.SetPosition(0);
  auto* back = static_cast<TKestMapImage*>(r.list.CreateByKind(LT_MAPIMG));
  back->LoadFromStream(ms, kObjectStreamVersion);
  EXPECT_EQ(ms.Remaining(), 0);
  EXPECT_EQ(back->Width(), 40);
  EXPECT_EQ(back->Regions().size(), 3u);
  EXPECT_EQ(back->HoverIndex(), -1);  // the hover is the pointer's, not the save's
  for (int32_t id : {PR_SOURCE, PR_HOVERSOURCE, PR_MAPSOURCE, PR_ONMAPIN, PR_ONMAPOUT, PR_ONSELECT, PR_ONIDLE})
    EXPECT_EQ(back->ReadProp(id).Str, r.map->ReadProp(id).Str) << PropInfo(id).Name;
  for (int32_t id : {PR_ALPHA, PR_BRIGHTNESS}) EXPECT_EQ(back->IntProp(id), r.map->IntProp(id));
  for (int32_t id : {PR_AUTOSCRAP, PR_RCLICKSCRAP, PR_PAUSED}) EXPECT_TRUE(back->BoolProp(id)) << PropInfo(id).Name;
  // Saved while closing: it goes as the original would.
  EXPECT_EQ(back->ClosingState(), 100);
  back->SetProp(PR_PAUSED, TPropValue::OfBool(false));
  r.Step(15);
  r.Step(15);
  EXPECT_EQ(r.list.IndexOf(back), -1);
}

}  // namespace
}  // namespace kest
