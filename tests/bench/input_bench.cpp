// The input phase over a page of 1,000 controls in a three-level tree (10 panels of 10
// groups of 10 boxes): the hit test of one point against a plain scan of the 1,000 boxes'
// rectangles, and the whole input phase of a frame with the pointer moving (its share of
// the 15 ms frame step in pct_of_15ms). Also the queue look-up that every hook makes
// before it raises an event, against a plain scan of as many integers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "objects/litemex_images.h"
#include "tests/bench/frame_budget.h"
#include "objects/litems.h"

namespace {

using namespace kest;

constexpr int32_t kW = 1280, kH = 720;

struct TTree {
  TKestBaseList list;
  std::vector<TRect> leaves;  // in drawing order
  std::vector<TKestPoint> probes;

  TTree() {
    RegisterImageKinds();
    list.SetWidth(kW);
    list.SetHeight(kH);
    auto box = [&](TKestControl* parent, int32_t x, int32_t y, int32_t w, int32_t h) {
      auto* b = static_cast<TKestControl*>(list.CreateByKind(LT_BOX));
      b->SetParent(parent);
      b->SetBounds(x, y, w, h);
      b->SetProp(PR_ONMOUSEIN, TPropValue::OfStr("in.kss"));
      b->SetProp(PR_ONMOUSEMOVE, TPropValue::OfStr("move.kss"));
      return b;
    };
    // Panels are columns of 128 x 720, groups rows of 128 x 72 in them, boxes a 5 x 2 grid
    // of 24 x 34 in each group.
    for (int32_t p = 0; p < 10; ++p) {
      TKestControl* panel = box(list.ActiveScreen(), p * 128, 0, 128, kH);
      for (int32_t g = 0; g < 10; ++g) {
        TKestControl* group = box(panel, 0, g * 72, 128, 72);
        for (int32_t k = 0; k < 10; ++k) {
          const int32_t x = 2 + (k % 5) * 25, y = 2 + (k / 5) * 35;
          box(group, x, y, 24, 34);
          leaves.push_back(TRect{p * 128 + x, g * 72 + y, p * 128 + x + 24, g * 72 + y + 34});
        }
      }
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 64; ++i) probes.push_back(TKestPoint{int32_t(rng() % kW), int32_t(rng() % kH)});
  }
};

void HitBaselineRectScan(benchmark::State& st) {
  TTree t;
  size_t k = 0;
  for (auto _ : st) {
    const TKestPoint p = t.probes[k++ & 63];
    int32_t hit = -1;
    for (size_t i = t.leaves.size(); i-- > 0;) {
      const TRect& r = t.leaves[i];
      if (p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom) {
        hit = int32_t(i);
        break;
      }
    }
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(HitBaselineRectScan)->Name("HitTest/baseline_rect_scan_1000");

void HitTree(benchmark::State& st) {
  TTree t;
  TKestBase* screen = t.list.ActiveScreen();
  size_t k = 0;
  for (auto _ : st) benchmark::DoNotOptimize(screen->HitTest(t.probes[k++ & 63], kHitHover));
}
BENCHMARK(HitTree)->Name("HitTest/tree_1000_controls");

void HitTreeLeftClick(benchmark::State& st) {
  TTree t;
  TKestBase* screen = t.list.ActiveScreen();
  size_t k = 0;
  for (auto _ : st) benchmark::DoNotOptimize(screen->HitTest(t.probes[k++ & 63], kHitLeft));
}
BENCHMARK(HitTreeLeftClick)->Name("HitTest/tree_1000_controls_left_click");

// The input phase of one frame: the pointer moved, the hit test, hover out, in and move.
void InputPhase(benchmark::State& st) {
  TTree t;
  size_t k = 0;
  bench::AgainstBudget(st, [&] {
    const TKestPoint p = t.probes[k++ & 63];
    t.list.Input().PointerMoved(p.X, p.Y);
    t.list.Input().ProcessInput(15);
    t.list.EventQueue().Clear();  // as the interpreter would have run them
  });
}
BENCHMARK(InputPhase)->Name("HitTest/input_phase_1000_controls");

// 1,000 look-ups in a queue of 100 events.
void QueuedBaselineScan(benchmark::State& st) {
  std::vector<int64_t> keys(100);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = int64_t(i) * 7;
  for (auto _ : st) {
    int found = 0;
    for (int64_t q = 0; q < 1000; ++q) found += std::find(keys.begin(), keys.end(), q) != keys.end();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(QueuedBaselineScan)->Name("FindQueued/baseline_int_scan_1000x100");

void QueuedFind(benchmark::State& st) {
  TTimerList q;
  std::vector<TSenderRef> senders;
  for (uint32_t i = 0; i < 100; ++i) {
    senders.push_back(TSenderRef{"object" + std::to_string(i), i + 1});
    q.Post(senders.back(), "h.kss", {}, uint8_t(PR_ONMOUSEMOVE));
  }
  for (auto _ : st) {
    int found = 0;
    for (uint32_t i = 0; i < 1000; ++i) found += q.FindQueued(senders[i % 100], uint8_t(PR_ONMOUSEIN)) >= 0;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(QueuedFind)->Name("FindQueued/queue_of_100_x1000");

}  // namespace
