// 500 property motions gliding 500 boxes along the sine-out curve (made again every 256
// frames), one update pass a frame, against the same boxes moved along the same curve by
// calling their setter in a loop before the same update pass (each move invalidates the
// box's old and new area either way); and 500 timers of 30 ms posting into the queue that
// is emptied every frame. pct_of_15ms is the share of the
// 15 ms frame step one frame of that work takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/clock.h"
#include "objects/litemex_images.h"
#include "objects/litems_timers.h"
#include "tests/bench/frame_budget.h"

namespace {

using namespace kest;

constexpr int kCount = 500;

struct TScene {
  TPlayerClock clock;
  TKestBaseList list;
  std::vector<TKestControl*> boxes;

  TScene() {
    RegisterImageKinds();
    RegisterTimerKinds();
    list.SetWidth(1280);
    list.SetHeight(720);
    list.SetClock(&clock);
    for (int i = 0; i < kCount; ++i) {
      auto* b = static_cast<TKestControl*>(list.CreateByKind(LT_BOX));
      b->SetName("b" + std::to_string(i));
      b->SetParent(list.ActiveScreen());
      b->SetBounds((i % 25) * 50, (i / 25) * 36, 40, 30);
    }
    for (int i = 0; i < list.GetObjectCount(); ++i) boxes.push_back(static_cast<TKestControl*>(list.GetObject(i)));
  }
  void Tick() { clock.AcceptTick(15); }
};

// The boxes glide 256 pixels in 256 frames along the sine-out curve, then start again.
constexpr int32_t kFrames = 256;
constexpr int32_t kDuration = kFrames * 15;

void MotionsBaselineSetters(benchmark::State& st) {
  TScene s;
  int32_t frame = 0;
  bench::AgainstBudget(st, [&] {
    s.Tick();
    const int32_t x = int32_t(std::sin(Float(frame * 15) * 3.141592653589793238L / 2 / kDuration) * kFrames);
    for (TKestControl* b : s.boxes) b->SetLeft(x);
    frame = frame + 1 < kFrames ? frame + 1 : 0;
    s.list.UpdateObjects();
    s.list.ClearDirty();
  });
}
BENCHMARK(MotionsBaselineSetters)->Name("TimedObjects/baseline_setters_500");

void MotionsSineOut(benchmark::State& st) {
  TScene s;
  int32_t frame = 0;
  bench::AgainstBudget(st, [&] {
    if (frame == 0) {
      for (int i = 0; i < kCount; ++i) {
        s.boxes[size_t(i)]->SetLeft(0);
        TKestPropMotion* m = MakePropMotion(s.list, "", s.boxes[size_t(i)]->Name());
        m->SetPropIndex(PR_LEFT);
        m->SetTargetValue(kFrames);
        m->SetDuration(kDuration - 14);  // its last update is the cycle's last frame
        m->SetCurve(kCurveSineOut);
      }
    }
    frame = frame + 1 < kFrames ? frame + 1 : 0;
    s.Tick();
    s.list.UpdateObjects();
    s.list.ClearDirty();
  });
}
BENCHMARK(MotionsSineOut)->Name("TimedObjects/prop_motions_sine_out_500");

void Timers(benchmark::State& st) {
  TScene s;
  for (int i = 0; i < kCount; ++i) {
    auto* t = static_cast<TKestTimer*>(s.list.CreateByKind(LT_TIMER));
    t->SetProp(PR_ONNOTIFY, TPropValue::OfStr("tick.kss"));
    t->SetProp(PR_DELAY, TPropValue::OfInt(30));
  }
  bench::AgainstBudget(st, [&] {
    s.Tick();
    s.list.EventQueue().Clear();
    s.list.UpdateObjects();
  });
}
BENCHMARK(Timers)->Name("TimedObjects/timers_500");

}  // namespace
