// One step of every transition kind on a 1280 x 720 screen, against copying three frames
// (the least a step that mixes two pictures into a third can move). Each round draws the
// next of the 64 steps of a transition, so every level changes and every part of the
// course counts alike.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/wipes.h"
#include "tests/bench/frame_budget.h"

namespace {

using namespace kest;

constexpr const char* kNames[kWipeKindCount + 1] = {
    "",           "fade",        "blind_h",     "blind_v",    "curtain_h",    "curtain_v",  "scroll_h",
    "scroll_v",   "grid",        "grid_h",      "grid_v",     "dither",       "white",      "black",
    "flash",      "mosaic",      "sudare_h",    "sudare_v",   "spot",         "shadow",     "shadow_white",
    "shadow_black", "small",     "big",         "ripple",     "blur_white",   "blur_black", "twist_h",
    "twist_v",    "crack",       "zoomin",      "clockhand",  "rubber_h",     "rubber_v",   "fan",
    "wfan",       "circle",      "block_coil",  "block_random"};

void Paint(TDIBX& s, uint32_t seed) {
  for (int32_t y = 0; y < s.Height(); ++y)
    for (int32_t x = 0; x < s.Width(); ++x)
      s.SetPixel(x, y, s.MapColor(TColorRef((uint32_t(x) * 3 + uint32_t(y) * 5) * (seed + 1) & 0xFFFFFF)));
}

void CopyFrames(benchmark::State& st) {
  const size_t n = size_t(1280) * 720 * 4 * 3;
  std::vector<uint8_t> a(n, 7), b(n);
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
}

void KindStep(benchmark::State& st, int32_t kind, int32_t bits) {
  const int32_t w = 1280, h = 720;
  TDIBX target(w, h, bits), from(w, h, bits), to(w, h, bits);
  Paint(from, 1);
  Paint(to, 5);
  TWipeDefaults defaults;
  defaults.SetSceneSize(w, h);
  std::unique_ptr<TCustomWipe> wipe = CreateTransition(kind, target, from, to, defaults);
  // The steps of a transition drawn in 64 frames, over and over: the figure is the mean of
  // one step over the whole course. A new course starts with Setup, as a new flip would.
  const int32_t duration = 64 * 1000;
  wipe->TransitionDuration = duration;
  wipe->Setup();
  wipe->TransitionPosition = 0;
  wipe->Step();  // what the first step makes once (the blurred copies) is not a step's cost
  int32_t i = 0;
  bench::AgainstBudget(st, [&] {
    if (i == 0) wipe->Setup();
    wipe->TransitionPosition = i * 1000 + 500;
    benchmark::DoNotOptimize(wipe->Step());
    i = (i + 1) % 64;
  });
}

void RegisterAll() {
  benchmark::RegisterBenchmark("Kinds1280x720/baseline_memcpy_3frames", CopyFrames);
  for (int32_t k = 1; k <= kWipeKindCount; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "Kinds1280x720/k%02d_%s_32bit", k, kNames[k]);
    benchmark::RegisterBenchmark(name, KindStep, k, 32)->Unit(benchmark::kMillisecond);
  }
  for (int32_t k = 1; k <= kWipeKindCount; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "Kinds1280x720/k%02d_%s_16bit", k, kNames[k]);
    benchmark::RegisterBenchmark(name, KindStep, k, 16)->Unit(benchmark::kMillisecond);
  }
}

const bool kRegistered = (RegisterAll(), true);

}  // namespace
