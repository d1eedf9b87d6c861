// The picture kinds in a frame.
//  - A typical scene made of the real kinds (a 1280 x 720 background image, three 400 x 600
//    masked sprites, a translucent box) drawn whole, against a memcpy of the frame; the
//    counter pct_of_15ms is the share of one frame step's 15 ms.
//  - Twenty moving sprites leaving trails (span 16 ms, life 500 ms: about 600 live copies):
//    one update pass and a whole frame, against the same sprites without trails.
//  - A 512 x 512 picture turned and zoomed, against the same picture drawn 1:1.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "tests/bench/frame_budget.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litemex_images.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace {

using namespace kest;

constexpr int32_t kW = 1280, kH = 720;

// Builds a single-frame 24-bit picture and returns its written bytes. Colour bytes come from x, y
// and the seed, wrapping at 256. With a mask, the alpha is an ellipse filling the w x h box: 255
// inside, 128 on a thin rim, 0 outside.
std::vector<uint8_t> PictureFile(int32_t w, int32_t h, bool mask, uint32_t seed) {
  TZarnFrameList z;
  TZarnFrame& f = z.AddFrame();
  f.Image.SetSize(w, h, 24);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = f.Image.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      row[3 * x] = uint8_t(x + seed);
      row[3 * x + 1] = uint8_t(y * 2 + seed);
      row[3 * x + 2] = uint8_t((x ^ y) + seed);
    }
  }
  if (mask) {
    TDIBSurface& m = f.Image.EnsureMask();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Coordinates are doubled, so the centre (w/2, h/2) lands on whole numbers and dx, dy run
        // from -w to w and -h to h.
        const int64_t dx = 2 * x - w, dy = 2 * y - h;
        // Scaling dx² by h²/w² turns the ellipse into a circle of radius h. For w = 400, h = 600
        // at (0, 300): dx = -400, dy = 0, so d = 160000 · 360000 / 160000 = 360000 = r, which
        // masks to 0. At the centre d = 0, which gives 255.
        const int64_t d = dx * dx * h * h / (int64_t(w) * w) + dy * dy;
        const int64_t r = int64_t(h) * h;
        // Points from 0.9 r up to r form the half-translucent rim. Points at r or beyond are fully
        // transparent.
        m.Row(y)[x] = d >= r ? 0 : d >= r * 9 / 10 ? 128 : 255;
      }
  }
  TMemoryStream ms;
  z.Write(ms, TZarnWriteOptions{});
  return ms.TakeBytes();
}

// Wires the image cache to read from the file manager's memory collection, and the list to use
// that cache and clock. Put must store a file before an image naming it is drawn.
struct TScene {
  TVrFileManager files;
  TZarnCollection cache;
  TPlayerClock clock;
  TKestBaseList list;

  TScene() {
    RegisterImageKinds();
    files.AddArchive("");
    TZarnSource src;
    src.Files = &files;
    cache.SetSource(src);
    list.SetImageCache(&cache);
    list.SetClock(&clock);
    list.SetWidth(kW);
    list.SetHeight(kH);
    list.SetColor(0);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    files.MemoryCollection().AddMemoryEntry(name)->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  TKestImages* Image(const std::string& source, int32_t x, int32_t y, int32_t priority) {
    auto* i = static_cast<TKestImages*>(list.CreateByKind(LT_IMAGES));
    i->SetProp(PR_SOURCE, TPropValue::OfStr(source));
    i->SetLeft(x);
    i->SetTop(y);
    i->SetPriority(priority);
    i->SetParent(list.ActiveScreen());
    return i;
  }
  void Whole() {
    // Invalidating the whole screen makes each round redraw the full frame, not just changed
    // areas. ClearDirty leaves no dirty state for the next round.
    list.ActiveScreen()->InvalidateAll();
    list.Draw();
    list.ClearDirty();
  }
};

using bench::AgainstBudget;

void KindsBaselineMemcpy(benchmark::State& st) {
  // 1280 · 720 · 4 = 3,686,400 bytes, the size of one 32-bit frame.
  std::vector<uint32_t> a(size_t(kW) * kH, 1), b(size_t(kW) * kH);
  AgainstBudget(st, [&] {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  });
}
BENCHMARK(KindsBaselineMemcpy)->Name("KindsFrame/baseline_memcpy_1280x720x32")->Unit(benchmark::kMillisecond);

void KindsTypicalScene(benchmark::State& st) {
  TScene s;
  s.Put("bg.zar", PictureFile(kW, kH, false, 3));
  for (int i = 0; i < 3; ++i) s.Put("chara" + std::to_string(i) + ".zar", PictureFile(400, 600, true, uint32_t(i)));
  s.Image("bg.zar", 0, 0, 0);
  for (int i = 0; i < 3; ++i) s.Image("chara" + std::to_string(i) + ".zar", 40 + 420 * i, 100, 10);
  auto* box = static_cast<TKestBox*>(s.list.CreateByKind(LT_BOX));
  box->SetBounds(40, 500, 1200, 200);
  box->SetColor(0x402010);
  box->SetProp(PR_ALPHA, TPropValue::OfInt(160));
  box->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(2));
  box->SetProp(PR_BORDERCOLOR, TPropValue::OfInt(0xFFFFFF));
  box->SetPriority(20);
  box->SetParent(s.list.ActiveScreen());
  AgainstBudget(st, [&] { s.Whole(); });
}
BENCHMARK(KindsTypicalScene)->Name("KindsFrame/typical_scene_of_images_and_a_box")->Unit(benchmark::kMillisecond);

// Twenty 64 x 64 masked sprites circling; with trails each leaves a copy every 16 ms.
void Trails(benchmark::State& st, bool trails) {
  TScene s;
  s.Put("bg.zar", PictureFile(kW, kH, false, 3));
  s.Put("spark.zar", PictureFile(64, 64, true, 9));
  s.Image("bg.zar", 0, 0, 0);
  std::vector<TKestImages*> sprites;
  for (int i = 0; i < 20; ++i) {
    TKestImages* sp = s.Image("spark.zar", 60 * i, 300, 10);
    sp->SetName("spark" + std::to_string(i) + "_");
    if (trails) {
      sp->SetProp(PR_BLURSPAN, TPropValue::OfInt(16));
      sp->SetProp(PR_BLURDELAY, TPropValue::OfInt(500));
    }
    sprites.push_back(sp);
  }
  int32_t t = 0;
  auto frame = [&] {
    ++t;
    // Each sprite's top runs from 300 to 499. The phase is offset by 17 per sprite, so the sprites
    // move at different heights.
    for (size_t i = 0; i < sprites.size(); ++i) sprites[i]->SetTop(300 + int32_t((t * 3 + int32_t(i) * 17) % 200));
    // Advancing 16 ms per frame matches the blur span, so each frame is one span of trail.
    s.clock.AcceptTick(16);
    s.list.UpdateObjects();
    s.Whole();
  };
  // 40 frames · 16 ms = 640 ms, which is past the 500 ms life. The oldest copies are already
  // expiring when timing begins, so the timed rounds see a steady count.
  for (int i = 0; i < 40; ++i) frame();  // the trails reach their full number
  AgainstBudget(st, frame);
  // Read after the timed rounds, so it reports the count the last rounds worked on.
  st.counters["objects"] = double(s.list.GetObjectCount());
}
void TrailsNone(benchmark::State& st) { Trails(st, false); }
void TrailsOn(benchmark::State& st) { Trails(st, true); }
BENCHMARK(TrailsNone)->Name("KindsTrails/baseline_20_moving_sprites")->Unit(benchmark::kMillisecond);
BENCHMARK(TrailsOn)->Name("KindsTrails/20_moving_sprites_with_trails")->Unit(benchmark::kMillisecond);

// Per the baseline's name, a zoom of 256 is 1:1, so 300 is about 1.17×. The offsets are half of
// the 512-pixel side.
void Turned(benchmark::State& st, int32_t angle, int32_t zoom) {
  TScene s;
  s.Put("big.zar", PictureFile(512, 512, true, 5));
  TKestImages* img = s.Image("big.zar", 640, 360, 0);
  img->SetProp(PR_OFFSETX, TPropValue::OfInt(256));
  img->SetProp(PR_OFFSETY, TPropValue::OfInt(256));
  img->SetProp(PR_ANGLE, TPropValue::OfInt(angle));
  img->SetProp(PR_ZOOMX, TPropValue::OfInt(zoom));
  img->SetProp(PR_ZOOMY, TPropValue::OfInt(zoom));
  // Applies the angle and zoom once before timing, so the rounds measure only drawing.
  s.list.UpdateObjects();
  AgainstBudget(st, [&] { s.Whole(); });
}
void TurnedNone(benchmark::State& st) { Turned(st, 0, 256); }
void TurnedOn(benchmark::State& st) { Turned(st, 37, 300); }
BENCHMARK(TurnedNone)->Name("KindsTurned/baseline_512x512_masked_1to1")->Unit(benchmark::kMillisecond);
BENCHMARK(TurnedOn)->Name("KindsTurned/512x512_masked_turned_and_zoomed")->Unit(benchmark::kMillisecond);

}  // namespace
