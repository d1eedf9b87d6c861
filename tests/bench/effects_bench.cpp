// The procedural effects in a frame.
//  - 2,000 live snow particles (4 x 4 masked flakes) moved and drawn whole at 1280 x 720,
//    against a memcpy of the frame and against the same 2,000 flakes as plain pictures
//    drawn without moving (what the particles add is their motion and bookkeeping).
//  - One step of a 320 x 240 fire, against a memcpy of its 76,800 bytes and against the
//    plain reference loop.
//  - An 800 x 600 picture rippled by a wave, against the same picture drawn straight.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/random.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litemex_effects.h"
#include "tests/bench/frame_budget.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace {

using namespace kest;
using bench::AgainstBudget;

// Builds a one-frame 24-bit picture file in memory, with an optional mask whose border is 96 and
// inside 255; a 4 x 4 flake has 12 border pixels at 96 and 4 inside at 255.
std::vector<uint8_t> PictureFile(int32_t w, int32_t h, bool mask) {
  TZarnFrameList z;
  TZarnFrame& f = z.AddFrame();
  f.Image.SetSize(w, h, 24);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Three bytes a pixel at 24 bits, so pixel x starts at 3 * x in its row.
      uint8_t* p = f.Image.Row(y) + 3 * x;
      // The byte wraps: x = 100 gives 300, stored as 44.
      p[0] = uint8_t(x * 3);
      p[1] = uint8_t(y * 5);
      p[2] = uint8_t(x ^ y);
    }
  if (mask) {
    TDIBSurface& m = f.Image.EnsureMask();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) m.Row(y)[x] = (x == 0 || y == 0 || x == w - 1 || y == h - 1) ? 96 : 255;
  }
  TMemoryStream ms;
  z.Write(ms, TZarnWriteOptions{});
  return ms.TakeBytes();
}

struct TScene {
  TVrFileManager files;
  TZarnCollection cache;
  TPlayerClock clock;
  TKestBaseList list;

  TScene(int32_t w, int32_t h) {
    RegisterImageKinds();
    RegisterEffectKinds();
    files.AddArchive("");
    TZarnSource src;
    src.Files = &files;
    // The cache reads through the file manager and the list draws from the cache on its clock, so
    // files added later by Put are found by name.
    cache.SetSource(src);
    list.SetImageCache(&cache);
    list.SetClock(&clock);
    list.SetWidth(w);
    list.SetHeight(h);
    list.SetColor(0x201008);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    files.MemoryCollection().AddMemoryEntry(name)->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  // Invalidating the whole screen makes Draw repaint everything, and clearing the dirty state
  // after means every measured frame is a full repaint, not only what moved.
  void Whole() {
    list.ActiveScreen()->InvalidateAll();
    list.Draw();
    list.ClearDirty();
  }
  // Each frame advances the clock 16 ms, updates the objects, then repaints the whole screen.
  void Frame() {
    clock.AcceptTick(16);
    list.UpdateObjects();
    Whole();
  }
};

constexpr int32_t kW = 1280, kH = 720, kFlakes = 2000;

void ParticlesBaselineMemcpy(benchmark::State& st) {
  std::vector<uint32_t> a(size_t(kW) * kH, 1), b(size_t(kW) * kH);
  AgainstBudget(st, [&] {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  });
}
BENCHMARK(ParticlesBaselineMemcpy)->Name("EffectParticles/baseline_memcpy_1280x720x32")->Unit(benchmark::kMillisecond);

void ParticlesBaselineStill(benchmark::State& st) {
  TScene s(kW, kH);
  s.Put("flake.zar", PictureFile(4, 4, true));
  // A fixed seed places the pictures the same way on every run.
  SetRandomSeed(1);
  for (int32_t i = 0; i < kFlakes; ++i) {
    auto* img = static_cast<TKestImages*>(s.list.CreateByKind(LT_IMAGES));
    img->SetProp(PR_SOURCE, TPropValue::OfStr("flake.zar"));
    img->SetLeft(RandomBelow(kW));
    img->SetTop(RandomBelow(kH));
    img->SetParent(s.list.ActiveScreen());
  }
  // One untimed frame first, so the measured frames leave out the work of the first.
  s.Frame();
  AgainstBudget(st, [&] { s.Frame(); });
}
BENCHMARK(ParticlesBaselineStill)->Name("EffectParticles/baseline_2000_still_pictures")->Unit(benchmark::kMillisecond);

void ParticlesSnow(benchmark::State& st) {
  TScene s(kW, kH);
  s.Put("flake.zar", PictureFile(4, 4, true));
  SetRandomSeed(1);
  auto* e = static_cast<TKestParticle*>(s.list.CreateByKind(LT_PARTICLE));
  e->SetBounds(0, 0, kW, kH);
  e->SetParent(s.list.ActiveScreen());
  e->SetProp(PR_SOURCE, TPropValue::OfStr("flake.zar"));
  e->SetProp(PR_ALPHA, TPropValue::OfInt(255));
  e->SetProp(PR_PARAM1, TPropValue::OfFloat(0.05L));  // a slow fall: nobody leaves while measured
  e->SetProp(PR_PARAM2, TPropValue::OfFloat(4));
  e->SetProp(PR_PARAM3, TPropValue::OfFloat(12));
  // Everywhere on the screen, one every 8 ms: the pre-run fills it with 2,000 flakes.
  TKestParticleParam p;
  p.XRange = kW;
  p.YRange = kH;
  p.IntervalBase = 8;
  p.IntervalRange = 1;
  e->SetParam(&p);
  // At one flake every 8 ms, 2,000 * 8 - 1 = 15,999 comes to the 2,000 flakes the comment above
  // speaks of.
  e->SetProp(PR_INDEX, TPropValue::OfInt(kFlakes * 8 - 1));
  s.Frame();
  // Emission stops after the fill, so the measured frames move a fixed set of flakes; the counter
  // reports how many remain.
  e->SetEmitting(false);
  AgainstBudget(st, [&] { s.Frame(); });
  st.counters["particles"] = double(e->Particles().size());
}
BENCHMARK(ParticlesSnow)->Name("EffectParticles/2000_snow_particles_moved_and_drawn")->Unit(benchmark::kMillisecond);

constexpr int32_t kFireW = 320, kFireH = 240;

void FireBaselineMemcpy(benchmark::State& st) {
  // One byte per fire cell: 320 * 240 = 76,800 bytes.
  std::vector<uint8_t> a(size_t(kFireW) * kFireH, 1), b(size_t(kFireW) * kFireH);
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(FireBaselineMemcpy)->Name("EffectFire/baseline_memcpy_320x240x8");

// The fast and the reference step run on the same fire, set up the same way, so only the step
// differs.
void FireStep(benchmark::State& st, bool reference) {
  TScene s(640, 480);
  auto* f = static_cast<TKestFire*>(s.list.CreateByKind(LT_FIRE));
  f->SetProp(PR_ORIGWIDTH, TPropValue::OfInt(kFireW));
  f->SetProp(PR_ORIGHEIGHT, TPropValue::OfInt(kFireH));
  f->Start();
  for (int i = 0; i < 100; ++i) f->FireStep();  // burning
  for (auto _ : st) {
    if (reference) f->FireStepReference();
    else f->FireStep();
    // Clobbering memory keeps the compiler from discarding the step's writes.
    benchmark::ClobberMemory();
  }
}
void FireBaselineReference(benchmark::State& st) { FireStep(st, true); }
void FireFast(benchmark::State& st) { FireStep(st, false); }
BENCHMARK(FireBaselineReference)->Name("EffectFire/baseline_reference_loop_320x240");
BENCHMARK(FireFast)->Name("EffectFire/fire_step_320x240");

constexpr int32_t kPondW = 800, kPondH = 600;

// When rippled, the picture is parented to the wave instead of the screen; both cover the full 800
// x 600, so the difference is the wave's work.
void Pond(benchmark::State& st, bool rippled) {
  TScene s(kPondW, kPondH);
  s.Put("pond.zar", PictureFile(kPondW, kPondH, false));
  TKestControl* parent = s.list.ActiveScreen();
  if (rippled) {
    auto* w = static_cast<TKestWave*>(s.list.CreateByKind(LT_WAVE));
    w->SetBounds(0, 0, kPondW, kPondH);
    w->SetParent(s.list.ActiveScreen());
    w->SetProp(PR_AMP, TPropValue::OfInt(6));
    w->SetProp(PR_WAVELEN, TPropValue::OfInt(60));
    w->SetProp(PR_DELAY, TPropValue::OfInt(500));
    parent = w;
  }
  auto* img = static_cast<TKestImages*>(s.list.CreateByKind(LT_IMAGES));
  img->SetProp(PR_SOURCE, TPropValue::OfStr("pond.zar"));
  img->SetParent(parent);
  s.Frame();
  AgainstBudget(st, [&] { s.Frame(); });
}
void PondBaseline(benchmark::State& st) { Pond(st, false); }
void PondRippled(benchmark::State& st) { Pond(st, true); }
BENCHMARK(PondBaseline)->Name("EffectWave/baseline_800x600_picture_straight")->Unit(benchmark::kMillisecond);
BENCHMARK(PondRippled)->Name("EffectWave/800x600_picture_rippled")->Unit(benchmark::kMillisecond);

}  // namespace
