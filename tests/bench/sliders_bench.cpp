// A slider dragged every frame: the pointer moves along the track, the input phase drags the
// thumb (a new value and its notify event), the update pass runs and the slider's changed
// area is drawn into the frame.
//  - A slider of a 200-pixel track picture stretched to 600 pixels, a 16 x 20 thumb and
//    16 x 16 arrows, against the same slider drawn again unchanged (its area invalidated).
//  - The same slider over a track picture 1 pixel wide (600 copies a row), against a single
//    blit of the track's area, which is what the tiling replaces.
// pct_of_15ms is the share of a frame step one round takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/clock.h"
#include "gfx/dibx.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litemex_slider.h"
#include "tests/bench/frame_budget.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace {

using namespace kest;
using bench::AgainstBudget;

// cells pictures of w x h side by side, each its own shade.
std::vector<uint8_t> Strip(int32_t cells, int32_t w, int32_t h) {
  TZarnFrameList z;
  TZarnFrame& f = z.AddFrame();
  f.Image.SetSize(cells * w, h, 24);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < cells * w; ++x) f.Image.SetPixel(x, y, uint32_t(0x304050 + (x / w) * 0x202020 + y));
  TMemoryStream ms;
  z.Write(ms, TZarnWriteOptions{});
  return ms.TakeBytes();
}

struct TScene {
  TVrFileManager files;
  TZarnCollection cache;
  TPlayerClock clock;
  TKestBaseList list;
  TKestSlider* slider = nullptr;
  explicit TScene(int32_t trackHalf) {
    RegisterSliderKinds();
    files.AddArchive("");
    auto put = [this](const char* name, const std::vector<uint8_t>& bytes) {
      files.MemoryCollection().AddMemoryEntry(name)->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    };
    put("track.zar", Strip(2, trackHalf, 8));
    put("thumb.zar", Strip(3, 16, 20));
    put("arrows.zar", Strip(6, 16, 16));
    TZarnSource src;
    src.Files = &files;
    cache.SetSource(src);
    list.SetImageCache(&cache);
    list.SetClock(&clock);
    list.SetWidth(800);
    list.SetHeight(600);
    list.SetColor(0x203040);
    slider = static_cast<TKestSlider*>(list.CreateByKind(LT_SLIDER));
    slider->SetProp(PR_ALPHA, TPropValue::OfInt(255));
    slider->SetProp(PR_SOURCE, TPropValue::OfStr("track.zar"));
    slider->SetProp(PR_THUMBSOURCE, TPropValue::OfStr("thumb.zar"));
    slider->SetProp(PR_BUTTONSOURCE, TPropValue::OfStr("arrows.zar"));
    slider->SetProp(PR_BARSIZE, TPropValue::OfInt(600));
    slider->SetProp(PR_MAX, TPropValue::OfInt(1000));
    slider->SetProp(PR_ONNOTIFY, TPropValue::OfStr("moved.kss"));
    slider->SetLeft(50);
    slider->SetTop(300);
    slider->SetParent(list.ActiveScreen());
    list.ActiveScreen()->InvalidateAll();
    Frame(0);
    // Grab the thumb (at 0: its centre on the track's left end).
    const TRect t = slider->ThumbRect();
    list.Input().PointerMoved(t.Left + 8, t.Top + 10);
    Frame(15);
    list.Input().ButtonDown(TMouseButton::Left);
    Frame(15);
  }
  void Frame(int32_t ms) {
    list.Input().ProcessInput(ms);
    clock.AcceptTick(uint32_t(ms));
    list.UpdateObjects();
    list.EventQueue().Clear();
    list.Draw();
    list.ClearDirty();
  }
  // The pointer's place in round n: back and forth along the track.
  int32_t Along(int64_t n) const {
    const TRect t = slider->TrackRect();
    const int64_t k = n % 1200;
    return int32_t(t.Left + (k < 600 ? k : 1199 - k));
  }
  void Drag(benchmark::State& st) {
    int64_t n = 0;
    const int32_t y = slider->ThumbRect().Top + 10;
    AgainstBudget(st, [&] {
      list.Input().PointerMoved(Along(++n), y);
      Frame(15);
    });
    if (slider->DragMode() != TKestSlider::kThumb) st.SkipWithError("the thumb was not held");
  }
};

void SliderDrawnUnchanged(benchmark::State& st) {
  TScene s(200);
  AgainstBudget(st, [&] {
    s.slider->Invalidate();
    s.Frame(15);
  });
}
BENCHMARK(SliderDrawnUnchanged)->Name("SliderDrag/baseline_drawn_unchanged")->Unit(benchmark::kMicrosecond);

void SliderDrag(benchmark::State& st) {
  TScene s(200);
  s.Drag(st);
}
BENCHMARK(SliderDrag)->Name("SliderDrag/dragged_every_frame")->Unit(benchmark::kMicrosecond);

void TrackBlit(benchmark::State& st) {
  TScene s(1);
  TDIBX from(600, 8, s.list.GetSurface()->BitCount());
  from.FillRect(from.BoundsRect(), 0x405060);
  TCustomDIBX& out = *s.list.GetSurface();
  AgainstBudget(st, [&] {
    out.Draw(100, 200, from.BoundsRect(), from, false, false, false);
    benchmark::DoNotOptimize(&out);
  });
}
BENCHMARK(TrackBlit)->Name("SliderDrag/baseline_one_blit_of_the_track")->Unit(benchmark::kMicrosecond);

void SliderDragThinTrack(benchmark::State& st) {
  TScene s(1);
  s.Drag(st);
}
BENCHMARK(SliderDragThinTrack)->Name("SliderDrag/dragged_every_frame_1px_track")->Unit(benchmark::kMicrosecond);

}  // namespace
