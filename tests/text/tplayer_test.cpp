// The kept picture of a page against drawing the whole page afresh: byte for byte after every
// frame of a reveal (with a fade, ruby, colours, borders and shadows, bold and italic at small
// sizes, a link hovered and left), and the ink of every character inside the box the
// typesetter reports for it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/font/freetype_font_service.h"
#include "text/fontpixels.h"
#include "text/tplayer.h"
#include "text/tpwords.h"

namespace kest {
namespace {

TFontPixelManager& MachineFonts() {
  static std::unique_ptr<IFontService> service = CreateFreeTypeFontService();
  static TFontPixelManager cache(*service);
  return cache;
}

bool SamePixels(TCustomDIBX& a, TCustomDIBX& b, std::string& where) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitCount() != b.BitCount()) {
    where = "size";
    return false;
  }
  const size_t row = size_t(a.Width()) * size_t(a.StorageBitCount() / 8);
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Lock(0, y), b.Lock(0, y), row) != 0) {
      int32_t x = 0;
      while (x < a.Width() && a.GetPixel(x, y) == b.GetPixel(x, y)) ++x;
      where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
      return false;
    }
  return true;
}

// Characters of every kind a window shows: kana, kanji, full-width punctuation, Latin words
// with descenders, a ruby group, colours, border, shadow, bold and italic at small sizes,
// a link (underlined), and an image-free line break.
const char* const kMarkup =
    "\x82\xA0\x82\xA2\x82\xA4<RUBY VALUE=\x82\xA9\x82\xF1\x82\xB6>\x8A\xBF\x8E\x9A</RUBY>\x81\x42"
    "<font color=#FF4000 size=11><b>\x88\xA8\x88\xA9 bold</b></font> <i>italic jg</i> "
    "<font border=1 shadow=3 bcolor=#2040FF size=8><b>\x88\xA8\x88\xCE gyp</b></font><BR>"
    "<A HREF=next>\x8E\x9F\x82\xD6 link</A> \x81\x75\x82\xA9\x82\xAB\x81\x76<font size=24>\x91\xE5</font>"
    "<RUBY VALUE=\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8>\x8E\x9A</RUBY>end";

struct Page {
  TTpWord w;
  std::vector<std::unique_ptr<TWdPage>> pages;
  explicit Page(int32_t border, int32_t shadow) {
    w.Fonts = &MachineFonts();
    w.S.FontSize = 16;
    w.S.Width = 300;
    w.S.Height = 200;
    w.S.BorderWidth = border;
    w.S.ShadowWidth = shadow;
    w.S.TextColor = MakeColorRef(250, 250, 240);
    w.S.ShadowColor = MakeColorRef(10, 10, 30);
    w.S.FadeTime = 40;
    w.S.Speed = 256;
    w.DefaultWait = 20;
    w.S.OriginX = 7;  // the layer draws at its own corner whatever the origin
    w.S.OriginY = 5;
    w.SetText(kMarkup);
    w.Layout(0, -1, pages);
  }
  // The whole page drawn afresh, as the layer holds it.
  void Fresh(TDIBX& colour, TDIBX& coverage) {
    colour.Clear(0);
    coverage.Clear(0);
    const int32_t ox = w.S.OriginX, oy = w.S.OriginY;
    w.S.OriginX = w.S.OriginY = 0;
    w.Draw(*pages[0], colour, coverage);
    w.S.OriginX = ox, w.S.OriginY = oy;
  }
};

// The layer follows the changed areas only, yet after every frame it holds what drawing the
// whole page gives; composed over a picture it gives what the whole-page drawing does.
TEST(TpLayer, KeptPictureEqualsTheWholePageDrawnAfreshEveryFrame) {
  for (const auto& [border, shadow] : {std::pair{2, 2}, std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 3}}) {
    SCOPED_TRACE("border " + std::to_string(border) + " shadow " + std::to_string(shadow));
    Page p(border, shadow);
    ASSERT_EQ(p.pages.size(), 1u);
    TWdPage& page = *p.pages[0];
    TTpLayer layer;
    TDIBX colour(300, 200, 32), coverage(300, 200, 8);
    const int32_t w = 300, h = 200;
    int frames = 0;
    auto frame = [&](const char* what) {
      for (const TRect& r : p.w.TakeChanged(page))
        layer.Invalidate(TRect{r.Left - p.w.S.OriginX, r.Top - p.w.S.OriginY, r.Right - p.w.S.OriginX,
                               r.Bottom - p.w.S.OriginY});
      layer.Update(p.w, page, w, h, 32);
      p.Fresh(colour, coverage);
      std::string where;
      ASSERT_TRUE(SamePixels(const_cast<TDIBX&>(*layer.Colour()), colour, where)) << what << " frame " << frames << " colour at " << where;
      ASSERT_TRUE(SamePixels(const_cast<TDIBX&>(*layer.Coverage()), coverage, where)) << what << " frame " << frames << " coverage at " << where;
      ++frames;
    };
    frame("start");
    while (!p.w.IsDone(page) && frames < 400) {
      p.w.Step(page, 15);
      frame("reveal");
    }
    ASSERT_TRUE(p.w.IsDone(page));
    // The link hovered and left.
    TWdReal* link = nullptr;
    for (TWdGlyph* g : page.Glyphs)
      if (g->IsReal() && !static_cast<TWdReal*>(g)->Link.empty()) link = static_cast<TWdReal*>(g);
    ASSERT_NE(link, nullptr);
    const int32_t lx = p.w.S.OriginX + link->Row->X + link->X + 2, ly = p.w.S.OriginY + link->Row->Y + link->Y + 2;
    EXPECT_TRUE(p.w.SetHover(page, lx, ly));
    frame("hover");
    EXPECT_TRUE(p.w.SetHover(page, -1, -1));
    frame("hover left");
    // A first restart hides everything again; a fade-out takes it away.
    p.w.RestartReveal(page, true);
    frame("restart");
    p.w.RevealAll(page);
    frame("revealed");
    p.w.StartFadeOut(page, 45);
    while (!p.w.StepFadeOut(page, 15)) frame("fade-out");
    frame("faded out");

    // Composed over a picture, the layer gives what the whole-page drawing gives.
    p.w.RestartReveal(page, true);
    for (int i = 0; i < 20; ++i) p.w.Step(page, 15);
    for (const TRect& r : p.w.TakeChanged(page))
      layer.Invalidate(TRect{r.Left - p.w.S.OriginX, r.Top - p.w.S.OriginY, r.Right - p.w.S.OriginX,
                             r.Bottom - p.w.S.OriginY});
    layer.Update(p.w, page, w, h, 32);
    TDIBX a(340, 240, 32), b(340, 240, 32);
    for (int32_t y = 0; y < 240; ++y)
      for (int32_t x = 0; x < 340; ++x) a.SetPixel(x, y, uint32_t(x * 3 + y * 5) * 0x010203u & 0xFFFFFFu);
    b.Assign(a);
    const TRect window{p.w.S.OriginX, p.w.S.OriginY, p.w.S.OriginX + w, p.w.S.OriginY + h};
    p.w.DrawTo(page, a, window);
    layer.Compose(b, window.Left, window.Top, TRect{0, 0, w, h});
    std::string where;
    EXPECT_TRUE(SamePixels(a, b, where)) << "composed at " << where;
  }
}

// Every character's ink stays inside the box the typesetter redraws and reports for it: the
// cell widened by the ink margin of its size.
TEST(TpLayer, InkOfEveryCharacterStaysInsideItsBox) {
  TFontPixelManager& fonts = MachineFonts();
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  for (uint16_t c = 0xA1; c < 0xE0; ++c) codes.push_back(c);      // half-width kana
  for (uint16_t c = 0x8140; c < 0x81AC; ++c) codes.push_back(c);  // punctuation
  for (uint16_t c = 0x829F; c < 0x82F2; ++c) codes.push_back(c);  // hiragana
  for (uint16_t c = 0x889F; c < 0x88FC; ++c) codes.push_back(c);  // kanji
  const char* const faces[] = {kDefaultFaceName, "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9", "Arial"};
  TDIBX colour(200, 200, 32), coverage(200, 200, 8);
  int checked = 0;
  // Small sizes are where bold reaches furthest beyond the cell.
  for (const char* face : faces)
    for (int32_t size : {6, 8, 11, 12, 16, 31})
      for (uint8_t style : {uint8_t(0), uint8_t(1), uint8_t(3)})
        for (int32_t quality : {0, 3}) {
          if (quality == 0 && size > 12) continue;
          fonts.SetQuality(quality);
          const int32_t m = TTpWord::InkMargin(size);
          for (uint16_t code : codes) {
            auto g = fonts.GetGlyph(code, face, style, size);
            for (const auto& [b, d] : {std::pair{0, 0}, std::pair{2, 2}}) {
              const int32_t cw = size + (style & 2 ? size / 5 : 0) + 2 * b + d, ch = size + 2 * b + d;
              const TRect cell{60, 60, 60 + cw, 60 + ch};
              const TRect r = fonts.DrawChar(*g, colour, coverage, cell, 0, 0, 0xFFFFFF, false, false, d, b);
              if (r.IsEmpty()) continue;
              ++checked;
              ASSERT_GE(r.Left, cell.Left - m) << "code " << code << " size " << size << " style " << int(style);
              ASSERT_LE(r.Right, cell.Right + m) << "code " << code << " size " << size << " style " << int(style);
              ASSERT_GE(r.Top, cell.Top - m) << "code " << code << " size " << size << " style " << int(style);
              ASSERT_LE(r.Bottom, cell.Bottom + m) << "code " << code << " size " << size << " style " << int(style);
            }
          }
        }
  fonts.SetQuality(3);
  EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace kest
