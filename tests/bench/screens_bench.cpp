// The image cache and the composed frame.
//  - A cache hit against a plain hash-map lookup of the same name (goal: well under 1 us).
//  - A cache miss of a 1280 x 720 picture against decoding the Zarn file alone (the copy
//    into the surface layout is what the cache adds).
//  - A whole frame of a typical scene drawn into the composition surface (a 1280 x 720
//    background, three 400 x 600 masked sprites, a translucent message-window box), and a
//    frame where one sprite moved, against a memcpy of the frame. The counter
//    pct_of_15ms is the share of one frame step's 15 ms that such a frame takes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gfx/screenman.h"
#include "tests/bench/frame_budget.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litems.h"
#include "platform/clock.h"
#include "platform/headless/headless_host.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace {

using namespace kest;

constexpr int32_t kW = 1280, kH = 720;

// A 24-bit picture with gradients (so compression has work), and a mask: an ellipse-like
// figure, soft at its edge.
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
        const int64_t dx = 2 * x - w, dy = 2 * y - h;
        const int64_t d = dx * dx * h * h / (int64_t(w) * w) + dy * dy;  // 0 at the centre
        const int64_t r = int64_t(h) * h;
        m.Row(y)[x] = d >= r ? 0 : d >= r * 9 / 10 ? 128 : 255;
      }
  }
  TMemoryStream ms;
  TZarnWriteOptions o;
  o.Compression = ZC_ZLIB;
  z.Write(ms, o);
  return ms.TakeBytes();
}

struct TFiles {
  TVrFileManager files;
  TFiles() { files.AddArchive(""); }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    files.MemoryCollection().AddMemoryEntry(name)->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  TZarnSource Source() {
    TZarnSource s;
    s.Files = &files;
    return s;
  }
};

void CacheHitBaseline(benchmark::State& st) {
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < 200; ++i) map["image\\chara\\heroine_" + std::to_string(i) + ".zar"] = i;
  const std::string name = "image\\chara\\heroine_17.zar";
  for (auto _ : st) benchmark::DoNotOptimize(map.find(name));
}
BENCHMARK(CacheHitBaseline)->Name("ImageCacheHit/baseline_unordered_map_find");

void CacheHit(benchmark::State& st) {
  TFiles f;
  const std::vector<uint8_t> small = PictureFile(16, 16, false, 1);
  for (int i = 0; i < 200; ++i) f.Put("image\\chara\\heroine_" + std::to_string(i) + ".zar", small);
  TZarnCollection cache(f.Source());
  int owners[200];
  for (int i = 0; i < 200; ++i) cache.Acquire(&owners[i], "image\\chara\\heroine_" + std::to_string(i) + ".zar", false, true);
  const std::string name = "image\\chara\\heroine_17.zar";
  for (auto _ : st) benchmark::DoNotOptimize(cache.Acquire(&owners[17], name, false, true));
}
BENCHMARK(CacheHit)->Name("ImageCacheHit/acquire_of_200_items");

std::vector<uint8_t>& Background() {
  static std::vector<uint8_t> bytes = PictureFile(kW, kH, false, 3);
  return bytes;
}

void CacheMissBaseline(benchmark::State& st) {
  for (auto _ : st) {
    TZarnFrameList z;
    TMemoryStream ms(Background());
    z.LoadFromStream(ms);
    benchmark::DoNotOptimize(z.Frame(0).Image.Bits());
  }
}
BENCHMARK(CacheMissBaseline)->Name("ImageCacheMiss/baseline_zarn_decode_1280x720")->Unit(benchmark::kMillisecond);

void CacheMiss(benchmark::State& st) {
  TFiles f;
  f.Put("bg.zar", Background());
  TZarnCollection cache(f.Source());
  int owner = 0;
  for (auto _ : st) {
    TZarnItem* item = cache.Acquire(&owner, "bg.zar", false, false);
    benchmark::DoNotOptimize(item);
    cache.ReleaseItem(item, &owner);  // the next round decodes again
  }
}
BENCHMARK(CacheMiss)->Name("ImageCacheMiss/acquire_1280x720")->Unit(benchmark::kMillisecond);

// A picture object as simply as a kind draws one: 1:1, through the mask when there is one.
class TPictureObject : public TKestControl {
 public:
  using TKestControl::TKestControl;
  void Show(TZarnItem* item) {
    picture_ = item->Frame(0)->Picture;
    mask_ = item->Frame(0)->Mask;
    SetBounds(Left(), Top(), picture_->Width(), picture_->Height());
  }
  void Draw() override {
    TCustomDIBX* s = GetTargetSurface();
    if (mask_)
      s->DrawMask(DrawX(), DrawY(), picture_->BoundsRect(), *picture_, *mask_);
    else
      s->Draw(DrawX(), DrawY(), picture_->BoundsRect(), *picture_, false);
    TKestControl::Draw();
  }

 private:
  std::shared_ptr<TDIBX> picture_, mask_;
};

// A translucent box.
class TBoxObject : public TKestControl {
 public:
  using TKestControl::TKestControl;
  void Draw() override {
    TCustomDIBX* s = GetTargetSurface();
    s->FillRectAlpha(GetDrawRect(), s->MapColor(Color()), 160);
    TKestControl::Draw();
  }
};

struct TTypicalScene {
  TVirtualClock clock;
  THeadlessWindow window{clock, nullptr, kW, kH, "bench"};
  TScreenManager screen{window, kH, kW, kH, kW};
  TFiles files;
  TZarnCollection cache;
  TKestBaseList list;
  TPictureObject* sprites[3] = {};

  TTypicalScene() {
    files.Put("bg.zar", Background());
    for (int i = 0; i < 3; ++i) files.Put("chara" + std::to_string(i) + ".zar", PictureFile(400, 600, true, uint32_t(i)));
    cache.SetSource(files.Source());
    cache.SetSurfaceBitCount(screen.SurfaceBitCount());
    list.SetImageCache(&cache);
    list.SetScreenManager(&screen);
    list.SetWidth(kW);
    list.SetHeight(kH);
    auto* bg = list.Create<TPictureObject>();
    bg->Show(cache.Acquire(bg, "bg.zar", false, false));
    bg->SetParent(list.ActiveScreen());
    for (int i = 0; i < 3; ++i) {
      TPictureObject* s = sprites[i] = list.Create<TPictureObject>();
      s->SetPriority(10);
      s->SetLeft(40 + 420 * i);
      s->SetTop(100);
      s->Show(cache.Acquire(s, "chara" + std::to_string(i) + ".zar", false, false));
      s->SetParent(list.ActiveScreen());
    }
    auto* box = list.Create<TBoxObject>();
    box->SetPriority(20);
    box->SetColor(0x402010);
    box->SetBounds(40, 500, 1200, 200);
    box->SetParent(list.ActiveScreen());
    list.Draw();
    list.ClearDirty();
  }
};

using bench::AgainstBudget;

void FrameBaselineMemcpy(benchmark::State& st) {
  std::vector<uint32_t> a(size_t(kW) * kH, 1), b(size_t(kW) * kH);
  AgainstBudget(st, [&] {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  });
}
BENCHMARK(FrameBaselineMemcpy)->Name("Frame/baseline_memcpy_1280x720x32")->Unit(benchmark::kMillisecond);

void FrameWhole(benchmark::State& st) {
  TTypicalScene scene;
  AgainstBudget(st, [&] {
    scene.list.ActiveScreen()->InvalidateAll();
    scene.list.Draw();
    scene.list.ClearDirty();
  });
}
BENCHMARK(FrameWhole)->Name("Frame/typical_scene_whole")->Unit(benchmark::kMillisecond);

void FrameSpriteMoved(benchmark::State& st) {
  TTypicalScene scene;
  int32_t dx = 4;
  AgainstBudget(st, [&] {
    TPictureObject* s = scene.sprites[1];
    if (s->Left() > 500 || s->Left() < 400) dx = -dx;
    s->SetLeft(s->Left() + dx);
    scene.list.Draw();
    scene.list.ClearDirty();
  });
}
BENCHMARK(FrameSpriteMoved)->Name("Frame/typical_scene_one_sprite_moved")->Unit(benchmark::kMillisecond);

void FramePresented(benchmark::State& st) {
  TTypicalScene scene;
  AgainstBudget(st, [&] {
    scene.list.ActiveScreen()->InvalidateAll();
    scene.list.Draw();
    scene.list.Present();
  });
}
BENCHMARK(FramePresented)->Name("Frame/typical_scene_whole_and_presented")->Unit(benchmark::kMillisecond);

}  // namespace
