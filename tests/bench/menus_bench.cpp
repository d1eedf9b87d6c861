// Menus in a frame, with the machine's fonts.
//  - A menu of twelve items in ten rows, about 400 x 330, in a frame of nine masked 16 x 16
//    pictures over a translucent middle, with check marks, a scroll bar and a hovered item,
//    drawn whole; against a translucent box of the same size (one blended fill).
//  - The hover moving to the next item every frame, as the arrow keys move it, with the
//    redraw of what changed; against the same frame without the move.
//  - Laying out a menu of 100 items (measuring both looks of every label); against measuring
//    the same 100 labels once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/clock.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litemex_listbox.h"
#include "tests/bench/frame_budget.h"
#include "text/labels.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace {

using namespace kest;

constexpr int32_t kW = 800, kH = 600;

// A picture of w x h (a strip of parts, when parts > 1), masked with a soft edge when asked.
std::vector<uint8_t> PictureFile(int32_t w, int32_t h, bool mask, uint32_t seed) {
  TZarnFrameList z;
  TZarnFrame& f = z.AddFrame();
  f.Image.SetSize(w, h, 24);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = f.Image.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      row[3 * x] = uint8_t(x * 7 + seed);
      row[3 * x + 1] = uint8_t(y * 5 + seed);
      row[3 * x + 2] = uint8_t((x ^ y) + seed);
    }
  }
  if (mask) {
    TDIBSurface& m = f.Image.EnsureMask();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) m.Row(y)[x] = uint8_t(std::min(255, 160 + (x + y) * 4));
  }
  TMemoryStream ms;
  z.Write(ms, TZarnWriteOptions{});
  return ms.TakeBytes();
}

std::string Items(int32_t n) {
  std::string t;
  for (int32_t i = 0; i < n; ++i) t += (i ? "\r\n" : "") + std::string("\x91\x49\x91\xf0\x8e\x88 ") + std::to_string(i);
  return t;
}

struct TScene {
  TVrFileManager files;
  TZarnCollection cache;
  TPlayerClock clock;
  TKestBaseList list;

  TScene() {
    RegisterImageKinds();
    RegisterMenuKind();
    files.AddArchive("");
    TZarnSource src;
    src.Files = &files;
    cache.SetSource(src);
    list.SetImageCache(&cache);
    list.SetClock(&clock);
    list.SetWidth(kW);
    list.SetHeight(kH);
    list.SetColor(0x302010);
    const char* cells[] = {"tl", "tc", "tr", "cl", "cc", "cr", "bl", "bc", "br"};
    for (int32_t c = 0; c < 9; ++c) Put(std::string(cells[c]) + ".zar", PictureFile(16, 16, true, uint32_t(c)));
    Put("scroll.zar", PictureFile(7 * 14, 14, true, 40));
    Put("check.zar", PictureFile(2 * 16, 16, true, 50));
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    files.MemoryCollection().AddMemoryEntry(name)->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  TKestMenu* Menu(int32_t items, int32_t rows) {
    auto* m = static_cast<TKestMenu*>(list.CreateByKind(LT_MENU));
    auto set = [m](int32_t id, int32_t v) { m->SetProp(id, TPropValue::OfInt(v)); };
    set(PR_FONTHEIGHT, 20);
    set(PR_FONTCOLOR, 0xFFFFFF);
    set(PR_FONTHOVERCOLOR, 0x80E0FF);
    set(PR_HOVERCOLOR, 0x804020);
    set(PR_COLOR, -1);
    set(PR_MARGINX, 40);
    set(PR_MARGINY, 8);
    set(PR_LINESPACE, 8);
    set(PR_ROWCOUNT, rows);
    m->SetProp(PR_ANTIALIAS, TPropValue::OfBool(true));
    const char* cells[] = {"tl", "tc", "tr", "cl", "cc", "cr", "bl", "bc", "br"};
    for (int32_t c = 0; c < 9; ++c) m->SetProp(PR_BORDERSOURCETL + c, TPropValue::OfStr(std::string(cells[c]) + ".zar"));
    m->SetProp(PR_SCROLLSOURCE, TPropValue::OfStr("scroll.zar"));
    m->SetProp(PR_CHECKSOURCE, TPropValue::OfStr("check.zar"));
    m->SetProp(PR_TEXT, TPropValue::OfStr(Items(items)));
    for (int32_t i = 0; i < items; i += 3) m->SetCheck(i, true);
    m->SetLeft(200);
    m->SetTop(120);
    m->SetParent(list.ActiveScreen());
    m->SetPlayState(TKestMenu::kOpen);
    m->HoverItem(2);
    return m;
  }
  void Whole() {
    list.ActiveScreen()->InvalidateAll();
    list.Draw();
    list.ClearDirty();
  }
  void Changed() {
    list.Draw();
    list.ClearDirty();
  }
};

using bench::AgainstBudget;

void MenuBaselineBox(benchmark::State& st) {
  TScene s;
  TKestMenu* m = s.Menu(12, 10);
  auto* box = static_cast<TKestBox*>(s.list.CreateByKind(LT_BOX));
  box->SetBounds(200, 120, m->Width(), m->Height());
  box->SetColor(0x402010);
  box->SetProp(PR_ALPHA, TPropValue::OfInt(200));
  box->SetParent(s.list.ActiveScreen());
  m->SetVisible(false);
  AgainstBudget(st, [&] { s.Whole(); });
  st.counters["area"] = double(m->Width()) * m->Height();
}
BENCHMARK(MenuBaselineBox)->Name("MenuDraw/baseline_translucent_box_same_size")->Unit(benchmark::kMillisecond);

void MenuWhole(benchmark::State& st) {
  TScene s;
  TKestMenu* m = s.Menu(12, 10);
  s.Whole();  // the labels are rendered once
  AgainstBudget(st, [&] { s.Whole(); });
  st.counters["area"] = double(m->Width()) * m->Height();
}
BENCHMARK(MenuWhole)->Name("MenuDraw/framed_menu_12_items_10_rows_whole")->Unit(benchmark::kMillisecond);

void MenuHover(benchmark::State& st, bool move) {
  TScene s;
  TKestMenu* m = s.Menu(12, 10);
  s.Whole();
  int32_t i = 0;
  AgainstBudget(st, [&] {
    if (move) m->HoverItem(i = (i + 1) % 10);
    s.clock.AcceptTick(15);
    s.list.UpdateObjects();
    s.Changed();
  });
}
void MenuHoverStill(benchmark::State& st) { MenuHover(st, false); }
void MenuHoverMoves(benchmark::State& st) { MenuHover(st, true); }
BENCHMARK(MenuHoverStill)->Name("MenuHover/baseline_frame_without_a_move")->Unit(benchmark::kMillisecond);
BENCHMARK(MenuHoverMoves)->Name("MenuHover/hover_moves_every_frame")->Unit(benchmark::kMillisecond);

void LayoutBaseline(benchmark::State& st) {
  const std::string text = Items(100);
  std::vector<std::string> lines;
  for (size_t a = 0, b; a <= text.size(); a = b + 2) {
    b = text.find("\r\n", a);
    if (b == std::string::npos) b = text.size();
    lines.push_back(text.substr(a, b - a));
  }
  for (auto _ : st) {
    TTpLabelList l;
    l.FontSize = 20;
    for (const std::string& x : lines) l.Add(x);
    int64_t w = 0;
    for (size_t i = 0; i < l.Count(); ++i) w = std::max<int64_t>(w, l.Width(i));
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(LayoutBaseline)->Name("MenuLayout/baseline_measure_100_labels")->Unit(benchmark::kMicrosecond);

void LayoutMenu(benchmark::State& st) {
  TScene s;
  TKestMenu* m = s.Menu(1, 10);
  const std::string a = Items(100), b = a + " ";  // two texts: every write lays out anew
  bool flip = false;
  for (auto _ : st) {
    m->SetProp(PR_TEXT, TPropValue::OfStr((flip = !flip) ? a : b));
    m->Layout();
    benchmark::DoNotOptimize(m->Width());
  }
}
BENCHMARK(LayoutMenu)->Name("MenuLayout/menu_of_100_items")->Unit(benchmark::kMicrosecond);

}  // namespace
