// The message window's frame: one frame step of an 800 x 200 window revealing a 300-glyph
// page (border 2, shadow 2, a glyph a frame fading in over 60 ms) through the update pass and
// the drawing of the screen's dirty areas, from the kept picture and, for comparison, drawing
// the page afresh at every draw; and the whole page drawn again. The baseline copies the
// window's pixels once (800 x 200 x 4 bytes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "objects/litemex_images.h"
#include "objects/litemex_mes.h"
#include "frame_budget.h"

namespace {

using namespace kest;

constexpr int32_t kW = 800, kH = 200;

struct Scene {
  TPlayerClock clock;
  TKestBaseList list;
  TKestMes* window = nullptr;

  explicit Scene(bool keep) {
    RegisterImageKinds();
    RegisterMesKind();
    list.SetClock(&clock);
    list.SetWidth(kW);
    list.SetHeight(600);
    auto* panel = static_cast<TKestBox*>(list.CreateByKind(LT_BOX));
    panel->SetName("panel");
    panel->SetParent(list.ActiveScreen());
    panel->SetBounds(0, 400, kW, kH);
    panel->SetColor(int32_t(MakeColorRef(20, 30, 80)));
    window = static_cast<TKestMes*>(list.CreateByKind(LT_MES));
    window->SetName("mes");
    window->SetParent(list.ActiveScreen());
    window->SetBounds(4, 400, kW - 8, kH);
    window->SetPriority(5);
    window->KeepPicture = keep;
    window->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(16));  // cells of 22: 36 x 9 fill the window
    window->SetProp(PR_FONTBORDER, TPropValue::OfInt(2));
    window->SetProp(PR_FONTSHADOW, TPropValue::OfInt(2));
    window->SetProp(PR_FONTCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 255, 255))));
    window->Typesetter().S.FadeTime = 60;
    std::string text;
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) text += char(0x82), text += char(0x9F + rng() % 80);  // ~80 distinct kana
    window->SetProp(PR_TEXT, TPropValue::OfStr(text));
    window->SetProp(PR_DELAY, TPropValue::OfInt(15));  // a glyph a frame
    list.ActiveScreen()->InvalidateAll();
    list.Draw();
    list.ClearDirty();
  }
  // One frame step: the update pass and the drawing of what changed.
  void Frame() {
    if (window->PageComplete()) window->Typesetter().RestartReveal(*window->ShownPage(), true);
    clock.AcceptTick(15);
    list.UpdateObjects();
    list.Draw();
    list.ClearDirty();
  }
};

void WindowCopy(benchmark::State& st) {
  std::vector<uint32_t> a(size_t(kW) * kH, 0x102030), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(WindowCopy)->Name("MesFrame/baseline_memcpy_800x200")->Unit(benchmark::kMicrosecond);

void RevealFrame(benchmark::State& st) {
  Scene s(st.range(0) != 0);
  for (int i = 0; i < 30; ++i) s.Frame();  // a part of the page already shown
  kest::bench::AgainstBudget(st, [&] { s.Frame(); });
  st.counters["glyphs"] = double(s.window->ShownPage()->Glyphs.size());
}
BENCHMARK(RevealFrame)->Name("MesFrame/reveal_300_b2_s2_kept_picture")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(RevealFrame)->Name("MesFrame/reveal_300_b2_s2_drawn_afresh")->Arg(0)->Unit(benchmark::kMicrosecond);

// The whole window drawn again (a page shown whole, from the kept picture redrawn whole).
void WholePage(benchmark::State& st) {
  Scene s(true);
  s.window->Typesetter().RevealAll(*s.window->ShownPage());
  for (int i = 0; i < 3; ++i) s.Frame();
  int round = 0;
  kest::bench::AgainstBudget(st, [&] {
    // Another colour: the whole page is drawn again.
    s.window->SetProp(PR_FONTCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 255, ++round & 1 ? 254 : 255))));
    s.list.Draw();
    s.list.ClearDirty();
  });
}
BENCHMARK(WholePage)->Name("MesFrame/whole_page_redraw_300_b2_s2")->Unit(benchmark::kMicrosecond);

}  // namespace
