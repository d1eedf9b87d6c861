// Any bytes as the page states of a message window's text (the first byte chooses how far the
// reveal has gone before loading): loading is all or nothing, what loads is written and read
// back to the same bytes, and the pages go on revealing, hovering and drawing safely.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/font/fake_font_service.h"
#include "text/fontpixels.h"
#include "text/tpwords.h"

namespace {

using namespace kest;

TFontPixelManager& Cache() {
  static TFakeFontService* fonts = [] {
    auto* f = new TFakeFontService;
    auto& face = f->AddFace(kDefaultFaceName);
    face.Metrics = {8, 2, 1, -1, 1, 4};
    face.Glyphs['a'] = {5, 6, 1, 7, 8, std::vector<uint8_t>(30, 200), {1, 5, 2}};
    face.Glyphs[0x82A0] = {8, 8, 0, 8, 10, std::vector<uint8_t>(64, 255), {0, 8, 2}};
    return f;
  }();
  static TFontPixelManager cache(*fonts);
  return cache;
}

struct Window {
  TTpWord w;
  std::vector<std::unique_ptr<TWdPage>> pages;
  explicit Window(int steps) {
    static ITpWordEvents quiet;
    w.Fonts = &Cache();
    w.Events = &quiet;
    w.S.FontSize = 10;
    w.S.Width = 40;
    w.S.Height = 25;
    w.S.Speed = 256;
    w.S.FadeTime = 30;
    w.S.EventsOn = 1;
    w.SetText(
        "<WAIT VALUE=20>a\x82\xA0<A HREF=x>aa</A><EVENT VALUE=e><EVENT VALUE=f END>a<BR>\x82\xA0</WAIT>a<BR>"
        "aaaa<BR>a<RUBY VALUE=aa>\x82\xA0</RUBY>");
    w.Layout(0, -1, pages);
    for (int i = 0; i < steps; ++i) w.Step(*pages[0], 15);
  }
  std::vector<uint8_t> States() const {
    std::vector<uint8_t> s;
    w.SavePageStates(pages, s);
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Window win(data[0] & 15);
  const std::vector<uint8_t> before = win.States();
  size_t used = 0;
  try {
    win.w.LoadPageStates(win.pages, data + 1, size - 1, used);
  } catch (const EKestBadData&) {
    if (win.States() != before) std::abort();  // a damaged block changes nothing
    return 0;
  }
  if (used > size - 1) std::abort();
  const std::vector<uint8_t> saved = win.States();
  Window back(0);
  back.w.LoadPageStates(back.pages, saved.data(), saved.size(), used);
  if (back.States() != saved) std::abort();
  TDIBX col(48, 32, 32), cov(48, 32, 8);
  for (auto& p : win.pages) {
    for (int i = 0; i < 3; ++i) win.w.Step(*p, 15);
    win.w.SetHover(*p, 25, 5);
    win.w.TakeChanged(*p);
    win.w.Draw(*p, col, cov);
    win.w.DrawTo(*p, col, TRect{4, 4, 40, 30});
  }
  return 0;
}
