// Labels in a frame: a clock of 40 characters whose text changes every frame.
//  - A label in the system's font (IPA P Gothic at 16 pixels, anti-aliased; the glyph cache
//    is warm): the text set, laid out again and the label's area drawn into the frame,
//    against a memcpy of the bytes the label's two surfaces hold (what a layout writes at
//    least), and against the same label drawn without a new text.
//  - A picture-font label of 40 digit cells: the text set and its area drawn.
// The goal of the label's frame is 0.2 ms; pct_of_15ms is the share of a frame step.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/sjis.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litemex_label.h"
#include "tests/bench/frame_budget.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace {

using namespace kest;
using bench::AgainstBudget;

// The clock's text at frame n: 40 characters, kanji, kana and digits.
std::string ClockText(int64_t n) {
  const int64_t ms = n * 15;
  char digits[64];
  std::snprintf(digits, sizeof digits, " %02d:%02d:%02d.%03d ", int((ms / 3600000) % 24), int((ms / 60000) % 60),
                int((ms / 1000) % 60), int(ms % 1000));
  char frames[32];
  std::snprintf(frames, sizeof frames, " %07lld ", static_cast<long long>(n % 10000000));
  // "現在時刻" digits "経過フレーム数" frames "です。！！"
  return std::string("\x8C\xBB\x8D\xDD\x8E\x9E\x8D\x8F") + digits +
         "\x8C\x6F\x89\xDF\x83\x74\x83\x8C\x81\x5B\x83\x80\x90\x94" + frames +
         "\x82\xC5\x82\xB7\x81\x42\x81\x49\x81\x49\x81\x49";
}

struct TScene {
  TVrFileManager files;
  TZarnCollection cache;
  TPlayerClock clock;
  TKestBaseList list;
  TScene() {
    RegisterLabelKinds();
    files.AddArchive("");
    TZarnSource src;
    src.Files = &files;
    cache.SetSource(src);
    list.SetImageCache(&cache);
    list.SetClock(&clock);
    list.SetWidth(800);
    list.SetHeight(600);
    list.SetColor(0x203040);
    list.ActiveScreen()->InvalidateAll();
    Frame();
  }
  // What the frame step does for a changed area: the dirty rectangles redrawn.
  void Frame() {
    list.Draw();
    list.ClearDirty();
  }
  TKestLabel* Label() {
    auto* l = static_cast<TKestLabel*>(list.CreateByKind(LT_LABEL));
    l->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(16));
    l->SetProp(PR_ANTIALIAS, TPropValue::OfBool(true));
    l->SetProp(PR_FONTCOLOR, TPropValue::OfInt(0xFFFFFF));
    l->SetBounds(40, 500, 0, 0);
    l->SetParent(list.ActiveScreen());
    return l;
  }
};

void LabelBaselineMemcpy(benchmark::State& st) {
  TScene s;
  TKestLabel* l = s.Label();
  l->SetProp(PR_TEXT, TPropValue::OfStr(ClockText(0)));
  const size_t bytes = size_t(l->TextWidth()) * size_t(l->TextHeight()) * 5;  // 32-bit colour and the mask
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  AgainstBudget(st, [&] {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
  });
  st.counters["bytes"] = double(bytes);
}
BENCHMARK(LabelBaselineMemcpy)->Name("LabelClock/baseline_memcpy_of_the_surfaces")->Unit(benchmark::kMicrosecond);

void LabelDrawOnly(benchmark::State& st) {
  TScene s;
  TKestLabel* l = s.Label();
  l->SetProp(PR_TEXT, TPropValue::OfStr(ClockText(0)));
  s.Frame();
  AgainstBudget(st, [&] {
    l->Invalidate();
    s.Frame();
  });
}
BENCHMARK(LabelDrawOnly)->Name("LabelClock/baseline_draw_unchanged_40_chars")->Unit(benchmark::kMicrosecond);

void LabelClock(benchmark::State& st) {
  TScene s;
  TKestLabel* l = s.Label();
  if (CharCount(ClockText(0)) != 40) st.SkipWithError("the clock's text is not 40 characters");
  int64_t n = 0;
  for (; n < 200; ++n) l->SetProp(PR_TEXT, TPropValue::OfStr(ClockText(n)));  // the glyphs are cached
  AgainstBudget(st, [&] {
    l->SetProp(PR_TEXT, TPropValue::OfStr(ClockText(++n)));
    s.Frame();
  });
  st.counters["width"] = l->Width();
}
BENCHMARK(LabelClock)->Name("LabelClock/relayout_and_draw_40_chars")->Unit(benchmark::kMicrosecond);

// A picture font of 10 digit cells of 16 x 24 in one row, masked.
std::vector<uint8_t> DigitFont() {
  TZarnFrameList z;
  TZarnFrame& f = z.AddFrame();
  f.Image.SetSize(160, 24, 24);
  TDIBSurface& m = f.Image.EnsureMask();
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 160; ++x) {
      f.Image.SetPixel(x, y, 0xFFC040);
      m.SetPixel(x, y, uint32_t(((x % 16) > 2 && (x % 16) < 13 && (y % 10) < 3) ? 255 : (x + y) % 3 == 0 ? 128 : 0));
    }
  TMemoryStream ms;
  z.Write(ms, TZarnWriteOptions{});
  return ms.TakeBytes();
}

void CGLabelClock(benchmark::State& st) {
  TScene s;
  const std::vector<uint8_t> font = DigitFont();
  s.files.MemoryCollection().AddMemoryEntry("digits.zar")->Data->WriteBuffer(font.data(), int64_t(font.size()));
  auto* c = static_cast<TKestCGLabel*>(s.list.CreateByKind(LT_CGLABEL));
  c->SetProp(PR_SOURCE, TPropValue::OfStr("digits.zar"));
  c->SetProp(PR_MAPTEXT, TPropValue::OfStr("0123456789"));
  c->SetProp(PR_GLYPHWIDTH, TPropValue::OfInt(16));
  c->SetProp(PR_GLYPHHEIGHT, TPropValue::OfInt(24));
  c->SetProp(PR_ALPHA, TPropValue::OfInt(255));
  c->SetBounds(20, 400, 0, 0);
  c->SetParent(s.list.ActiveScreen());
  int64_t n = 0;
  AgainstBudget(st, [&] {
    char text[48];
    ++n;
    std::snprintf(text, sizeof text, "%020lld%020lld", static_cast<long long>(n), static_cast<long long>(n * 7));
    c->SetProp(PR_TEXT, TPropValue::OfStr(text));
    s.Frame();
  });
}
BENCHMARK(CGLabelClock)->Name("LabelClock/picture_font_40_cells_text_and_draw")->Unit(benchmark::kMicrosecond);

}  // namespace
