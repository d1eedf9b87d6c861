// A film of 200 box tracks, each gliding, fading and growing with its own easing over 240
// ticks (the film starts again after its end), set to the next tick once a frame step, with
// the list's update pass; against the same 200 boxes given the same values through their
// setters by a plain loop before the same pass. Goal: a film step under 0.2 ms
// (pct_of_15ms below 1.33).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "gfx/frms.h"
#include "objects/films.h"
#include "objects/litemex_images.h"
#include "tests/bench/frame_budget.h"

namespace {

using namespace kest;

constexpr int kTracks = 200;
constexpr int32_t kLength = 240;

TMotionFile TwoHundredBoxes() {
  TMotionFile m;
  m.FilmWidth = 1280;
  m.FilmHeight = 720;
  for (int i = 0; i < kTracks; ++i) {
    TTrackRecord t = NewTrackRecord(TK_BOX, m.FilmWidth, m.FilmHeight);
    t.Length = kLength;
    t.StartPos = {(i % 20) * 60, (i / 20) * 70};
    t.EndPos = {t.StartPos.X + 40, t.StartPos.Y + 20};
    t.EaseX = uint8_t(i % 3);
    t.EaseY = uint8_t((i + 1) % 3);
    t.StartWidth = 10, t.StartHeight = 10, t.EndWidth = 50, t.EndHeight = 40;
    t.StartAlpha = 0, t.EndAlpha = 192;
    t.StartColor = 0x0000FF, t.EndColor = 0x00FF00;
    m.Tracks.push_back(t);
  }
  return m;
}

struct TScene {
  TPlayerClock clock;
  TKestBaseList list;
  TScene() {
    RegisterImageKinds();
    list.SetWidth(1280);
    list.SetHeight(720);
    list.SetClock(&clock);
  }
};

void FilmBaselineSetters(benchmark::State& st) {
  TScene s;
  const TMotionFile m = TwoHundredBoxes();
  std::vector<TKestBox*> boxes;
  for (int i = 0; i < kTracks; ++i) {
    auto* b = static_cast<TKestBox*>(s.list.CreateByKind(LT_BOX));
    b->SetName("b" + std::to_string(i));
    b->SetParent(s.list.ActiveScreen());
    boxes.push_back(b);
  }
  int32_t t = 0;
  bench::AgainstBudget(st, [&] {
    for (int i = 0; i < kTracks; ++i) {
      const TTrackRecord& r = m.Tracks[size_t(i)];
      TKestBox* b = boxes[size_t(i)];
      b->SetLeft(Interpolate(r.EaseX, r.StartPos.X, r.EndPos.X, kLength, t));
      b->SetTop(Interpolate(r.EaseY, r.StartPos.Y, r.EndPos.Y, kLength, t));
      b->SetWidth(Interpolate(0, r.StartWidth, r.EndWidth, kLength, t));
      b->SetHeight(Interpolate(0, r.StartHeight, r.EndHeight, kLength, t));
      b->SetAlpha(Interpolate(0, r.StartAlpha, r.EndAlpha, kLength, t));
      b->SetColor(Interpolate(0, r.StartColor, r.EndColor, kLength, t));
    }
    t = t + 1 < kLength ? t + 1 : 0;
    s.list.UpdateObjects();
    s.list.ClearDirty();
  });
}
BENCHMARK(FilmBaselineSetters)->Name("Films/baseline_setters_200_boxes");

void FilmTick(benchmark::State& st) {
  TScene s;
  TFilmManager film(&s.list);
  film.LoadFromBytes(WriteMotionFile(TwoHundredBoxes()), "bench.kmt");
  film.Start();
  int32_t t = 0;
  bench::AgainstBudget(st, [&] {
    film.Tick(t);
    t = t + 1 < kLength ? t + 1 : 0;
    s.list.UpdateObjects();
    s.list.ClearDirty();
  });
}
BENCHMARK(FilmTick)->Name("Films/film_step_200_box_tracks");

}  // namespace
