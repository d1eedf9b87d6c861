// What later kinds rely on: the page state a game save keeps, the reveal and text accessors,
// the changed rectangles, the character delay, links, drawing onto a target, and expressions
// of old glyph streams kept whole.
#include <gtest/gtest.h>

#include "platform/font/fake_font_service.h"
#include "script/parser.h"
#include "text/fontpixels.h"
#include "text/labels.h"
#include "text/tpwords.h"
#include "vfs/streams.h"

namespace kest {
namespace {

struct Recorder : ITpWordEvents {
  std::vector<std::string> got;
  void OnPlaying(const std::string& v) override { got.push_back("playing:" + v); }
  void OnNotify(const std::string& v) override { got.push_back("notify:" + v); }
  void OnComplete() override { got.push_back("complete"); }
};

// A face whose characters are solid squares a little smaller than their cell.
struct Fonts {
  TFakeFontService service;
  TFontPixelManager cache{service};
  Fonts() {
    auto& f = service.AddFace(kDefaultFaceName);
    f.Metrics = {8, 2, 1, -1, 1, 4};
    for (uint16_t c : {uint16_t('a'), uint16_t('b'), uint16_t('c'), uint16_t('d'), uint16_t('e'), uint16_t('f'),
                       uint16_t('g'), uint16_t('h'), uint16_t(0x82A0)})
      f.Glyphs[c] = {6, 7, 1, 8, 10, std::vector<uint8_t>(42, uint8_t(100 + c % 100)), {1, 6, 3}};
  }
};

// A message window's typesetter: settings, text, pages, reports.
struct Window {
  TTpWord w;
  std::vector<std::unique_ptr<TWdPage>> pages;
  Recorder rec;
  Window(Fonts& fonts, const std::string& text, int32_t height = 0) {
    w.Fonts = &fonts.cache;
    w.Events = &rec;
    w.S.FontSize = 10;
    w.S.Width = 40;
    w.S.Height = height;
    w.S.Speed = 256;
    w.S.FadeTime = 45;
    w.S.EventsOn = 1;
    w.S.OriginX = 3;
    w.S.OriginY = 2;
    w.SetText(text);
    w.Layout(0, -1, pages);
  }
  std::vector<uint8_t> States() const {
    std::vector<uint8_t> s;
    w.SavePageStates(pages, s);
    return s;
  }
  std::vector<uint8_t> Pixels(size_t page) {
    TDIBX col(60, 60, 32), cov(60, 60, 8);
    w.Draw(*pages[page], col, cov);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 60; ++x) {
        const uint32_t c = col.GetPixel(x, y);
        out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8)), out.push_back(uint8_t(c >> 16));
        out.push_back(uint8_t(cov.GetPixel(x, y)));
      }
    return out;
  }
};

const char* const kText =
    "<WAIT VALUE=40>ab<A HREF=go>cd</A><EVENT VALUE=e1><EVENT VALUE=e2 END>ef<BR>g</WAIT>h<BR>"
    "\x82\xA0\x82\xA0<BR>abc<BR>de";

// A save taken mid-reveal (glyphs fading, events pending, a link hovered, the clock part way
// through a wait) and loaded into a fresh typesetter of the same text goes on exactly as the
// original: the same text revealed at the same steps, the same reports, the same pixels.
TEST(TpWordPageState, MidRevealSaveGoesOnExactly) {
  Fonts fonts;
  for (int stop = 0; stop < 12; ++stop) {
    Window a(fonts, kText, 45);
    ASSERT_EQ(a.pages.size(), 2u);
    const int32_t steps[] = {0, 15, 15, 15, 30, 15, 15, 45, 15, 15, 60, 15};
    for (int i = 0; i < stop; ++i) a.w.Step(*a.pages[0], steps[i]);
    if (stop > 4) a.w.SetHover(*a.pages[0], 3 + 25, 2 + 5);  // over "c"
    std::vector<uint8_t> settings;
    a.w.SaveSettings(settings);
    const std::vector<uint8_t> states = a.States();

    Window b(fonts, "", 0);
    b.w.LoadSettings(settings.data(), settings.size(), 111);
    b.w.SetText(kText);
    b.pages.clear();
    b.w.Layout(0, -1, b.pages);
    size_t used = 0;
    EXPECT_EQ(b.w.LoadPageStates(b.pages, states.data(), states.size(), used), 2u);
    EXPECT_EQ(used, states.size());
    EXPECT_EQ(b.States(), states) << stop;
    EXPECT_EQ(b.Pixels(0), a.Pixels(0)) << stop;
    a.rec.got.clear();
    for (int i = 0; i < 30; ++i) {
      const std::string ta = a.w.Step(*a.pages[0], 10), tb = b.w.Step(*b.pages[0], 10);
      ASSERT_EQ(ta, tb) << stop << " " << i;
      ASSERT_EQ(a.w.S.CaretX, b.w.S.CaretX);
      ASSERT_EQ(a.pages[0]->CaretHeight, b.pages[0]->CaretHeight);
    }
    EXPECT_EQ(b.rec.got, a.rec.got) << stop;
    EXPECT_EQ(b.Pixels(0), a.Pixels(0)) << stop;
    EXPECT_EQ(b.States(), a.States()) << stop;
  }
}

TEST(TpWordPageState, DamagedStatesChangeNothing) {
  Fonts fonts;
  Window a(fonts, kText, 45);
  for (int i = 0; i < 5; ++i) a.w.Step(*a.pages[0], 20);
  const std::vector<uint8_t> good = a.States();
  Window b(fonts, kText, 45);
  b.w.Step(*b.pages[0], 0);
  const std::vector<uint8_t> before = b.States();
  auto fails = [&](const std::vector<uint8_t>& s, const char* what) {
    size_t used = 0;
    EXPECT_THROW(b.w.LoadPageStates(b.pages, s.data(), s.size(), used), EKestBadData) << what;
    EXPECT_EQ(b.States(), before) << what;
  };
  for (size_t cut = 0; cut < good.size(); ++cut) fails(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), "cut");
  // Offsets in the first state: 4 count, 4 length, then version, G, R, check, flags, next.
  const size_t body = 8;
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> s = good;
    std::copy(bytes.begin(), bytes.end(), s.begin() + long(at));
    return s;
  };
  fails(with(0, {0xFF, 0xFF, 0xFF, 0x7F}), "count beyond the block");
  fails(with(4, {0xF0, 0xFF, 0xFF, 0xFF}), "negative length");
  fails(with(4, {0xFF, 0xFF, 0x00, 0x00}), "length beyond the block");
  fails(with(body, {2, 0, 0, 0}), "unknown layout");
  fails(with(body + 8, {0xFF, 0xFF, 0, 0}), "more shown glyphs than glyphs");
  fails(with(body + 16, {0x80}), "unknown flags");
  fails(with(body + 17, {0xFF, 0, 0, 0}), "next beyond the glyphs");
  fails(with(body + 21, {0, 0, 0, 0, 0, 0x10, 0, 0}), "wait budget beyond any sound value");
  fails(with(body + 37, {0, 0, 0, 0x40}), "scroll far outside");
  // The pending-event string's length is the first field after the fade-out pair.
  fails(with(body + 61, {0xFF, 0xFF, 0xFF, 0x0F}), "pending text beyond the state");
}

TEST(TpWordPageState, StatesOfAnotherTextOrOtherPagesArePassedOver) {
  Fonts fonts;
  Window a(fonts, kText, 45);
  for (int i = 0; i < 6; ++i) a.w.Step(*a.pages[0], 20);
  const std::vector<uint8_t> states = a.States();
  // Another text: read, checked, not applied.
  Window other(fonts, "abcd<BR>efgh<BR>abc<BR>de", 45);
  const std::vector<uint8_t> before = other.States();
  size_t used = 0;
  EXPECT_EQ(other.w.LoadPageStates(other.pages, states.data(), states.size(), used), 0u);
  EXPECT_EQ(other.States(), before);
  // The text grown by a page: the first page takes its state; the second, which now ends
  // with the page break, and the new third keep their fresh states.
  Window longer(fonts, std::string(kText) + "<CLEAR>h", 45);
  ASSERT_EQ(longer.pages.size(), 3u);
  EXPECT_EQ(longer.w.LoadPageStates(longer.pages, states.data(), states.size(), used), 1u);
  EXPECT_EQ(longer.pages[0]->Next, a.pages[0]->Next);
  EXPECT_EQ(longer.pages[1]->Next, 0u);
  // One page fewer: the state beyond is ignored.
  std::vector<std::unique_ptr<TWdPage>> one;
  one.push_back(std::move(longer.pages[0]));
  EXPECT_EQ(longer.w.LoadPageStates(one, states.data(), states.size(), used), 1u);
  EXPECT_EQ(used, states.size());
  // A state saying an unrevealed glyph is fading does not fit the page.
  std::vector<uint8_t> s;
  Window fresh(fonts, kText, 45);
  fresh.w.SavePageState(*fresh.pages[0], s);
  s.back() = 2;  // the last shown glyph "fading" though nothing is revealed
  EXPECT_FALSE(fresh.w.LoadPageState(*fresh.pages[0], s.data(), s.size(), used));
}

TEST(TpWordAccessors, CaretChangedRectsAndRestart) {
  Fonts fonts;
  Window a(fonts, "<WAIT VALUE=10>ab<BR>c<font size=16>d</font></WAIT>", 0);
  // Without paging, in a height of 10, the reveal stops before the second row.
  a.w.S.Paging = 0;
  a.w.S.Height = 10;
  a.w.S.FadeTime = 0;
  a.pages.clear();
  a.w.Layout(0, -1, a.pages);
  TWdPage& p = *a.pages[0];
  EXPECT_TRUE(a.w.TakeChanged(p).empty());
  a.w.Step(p, 0);
  EXPECT_EQ(p.CaretX, 10);
  EXPECT_EQ(p.CaretY, 0);
  EXPECT_EQ(p.CaretHeight, 10);
  // One widened rectangle for "a", on the owner's surface (origin 3, 2): its cell and the
  // ink margin of its size (10 / 2 + 2) across the row and the row's reach (10 / 2 + 2).
  EXPECT_EQ(a.w.TakeChanged(p), (std::vector<TRect>{TRect{3 - 7, 2 - 7, 3 + 10 + 7, 2 + 10 + 7}}));
  EXPECT_EQ(a.w.Step(p, 10), "b");
  EXPECT_EQ(a.w.Step(p, 10), "");  // the line break; "c" lies below the height
  // After a line break the caret is at the next glyph: "c" on the base line of the row that
  // "d" makes 16 high.
  EXPECT_EQ(p.CaretX, 0);
  EXPECT_EQ(p.CaretY, 10 + 6);
  EXPECT_EQ(p.CaretHeight, 10);
  p.ScrollOffset = 10;
  a.w.TakeChanged(p);
  EXPECT_EQ(a.w.Step(p, 10), "cd");
  EXPECT_EQ(p.CaretHeight, 16);
  // c and d in one row (10 to 26, reach 16 / 2 + 2) make one rectangle, moved up by the
  // scroll; d's margin is 16 / 2 + 2.
  EXPECT_EQ(a.w.TakeChanged(p), (std::vector<TRect>{TRect{3 - 7, 2 + 10 - 10 - 10, 3 + 26 + 10, 2 + 26 + 10 - 10}}));
  // A later restart keeps what is shown and goes on; the first start hides everything.
  a.w.RestartReveal(p, false);
  EXPECT_EQ(p.Next, p.Glyphs.size());
  EXPECT_EQ(static_cast<TWdReal*>(p.Glyphs[0])->Alpha, 255);
  a.w.RestartReveal(p, true);
  EXPECT_EQ(p.Next, 0u);
  EXPECT_EQ(static_cast<TWdReal*>(p.Glyphs[0])->Alpha, 0);
  EXPECT_EQ(a.w.TakeChanged(p).size(), 2u);  // both rows
}

TEST(TpWordAccessors, CharacterDelayAndLinks) {
  Fonts fonts;
  TTpWord w;
  w.DefaultWait = 30;
  w.SetText("a<WAIT VALUE=5>b</WAIT><A HREF=\"next page\">c</A><VAR NAME=x>");
  EXPECT_EQ(w.CharDelay(), 30);
  w.SetCharDelay(-4);
  EXPECT_EQ(w.CharDelay(), 0);
  w.SetCharDelay(70);
  EXPECT_EQ(static_cast<TWdReal*>(w.Glyph(0))->Wait, 70);
  EXPECT_EQ(static_cast<TWdReal*>(w.Glyph(1))->Wait, 5);  // written in WAIT: kept
  EXPECT_EQ(static_cast<TWdOpe*>(w.Glyph(3))->Wait, 70);
  w.S.FontSize = 10;
  std::vector<std::unique_ptr<TWdPage>> pages;
  w.Layout(0, -1, pages);
  w.RevealAll(*pages[0]);
  EXPECT_EQ(w.LinkAt(*pages[0], 5, 5), nullptr);
  TWdReal* link = w.LinkAt(*pages[0], 25, 5);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(TTpWord::LinkParamText(*link), "next page");
}

TEST(TpWordAccessors, RowsOfSeveralTextsStackIntoOnePage) {
  Fonts fonts;
  TTpWord w;
  w.S.FontSize = 10;
  w.S.Width = 40;
  w.SetText("ab<BR>c");
  const int32_t second = w.GlyphCount();
  TTpWord src;
  src.SetText("<A HREF=h>de</A>");
  w.CopyGlyphs(src, 0, -1);
  TWdPage tall;
  int32_t y = 0;
  for (int32_t first : {0, second}) {
    std::vector<std::unique_ptr<TWdPage>> tmp;
    w.Layout(first, first == 0 ? second - 1 : -1, tmp);
    y = TTpWord::MoveRows(*tmp[0], tall, y) + 4;
  }
  EXPECT_EQ(tall.Rows.size(), 3u);
  EXPECT_EQ(tall.Rows[2]->Y, 24);
  EXPECT_EQ(tall.Height, 34);
  EXPECT_EQ(tall.FirstIndex, 0);
  EXPECT_EQ(tall.LastIndex, w.GlyphCount() - 1);
  EXPECT_EQ(w.PageText(tall), "ab\rcde");
  w.RevealAll(tall);
  TWdReal* link = w.LinkAt(tall, 15, 24 + 5);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Link, "h");
}

TEST(TpWordDraw, OntoATargetThroughTheCoverage) {
  Fonts fonts;
  Window a(fonts, "ab", 0);
  a.w.RevealAll(*a.pages[0]);
  TDIBX target(40, 20, 32);
  target.Clear(0x203040);
  const TRect r = a.w.DrawTo(*a.pages[0], target, TRect{5, 0, 40, 20});
  EXPECT_EQ(r, (TRect{5, 0, 40, 20}));
  // The same glyphs drawn the low-level way and blended by hand.
  TDIBX col(40, 20, 32), cov(40, 20, 8), want(40, 20, 32);
  want.Clear(0x203040);
  a.w.Draw(*a.pages[0], col, cov);
  want.DrawMask(5, 0, TRect{5, 0, 40, 20}, col, cov);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(target.GetPixel(x, y), want.GetPixel(x, y)) << x << "," << y;
  EXPECT_NE(target.GetPixel(3 + 10 + 2, 2 + 4), 0x203040u);  // "b" drawn
  EXPECT_EQ(target.GetPixel(4, 2 + 4), 0x203040u);           // "a" left of the visible area
}

void Int(std::vector<uint8_t>& o, int32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

std::vector<uint8_t> Compiled(const std::string& text) {
  TBuildKestParser b;
  b.Compile(text);
  TMemoryStream m;
  b.WriteTo(m);
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// A block of records that no text compiles to: the temporaries are numbered from 7.
std::vector<uint8_t> Handmade() {
  std::vector<uint8_t> s;
  Int(s, 2);
  auto str = [&](const std::string& t) {
    Int(s, int32_t(t.size()));
    s.insert(s.end(), t.begin(), t.end());
  };
  s.push_back(4), str("____7"), Int(s, 2), s.push_back(0), str("x"), s.push_back(1), Int(s, 3);
  s.push_back(1), str("____arg"), Int(s, 1), s.push_back(0), str("____7");
  return s;
}

TEST(TpWordStream, CompiledExpressionsBackToTextWhereExact) {
  struct C { std::string text; bool exact; } cases[] = {
      {"x * 2", true},
      {"a + b * c", true},
      {"(a + b) * c", true},
      {"IntToStr(x)", true},
      {"\"\x82\xA0=\" ++ name", true},
      {"arr[1, i + 1]", true},
      {"-x", true},
      {"\"say \\\"hi\\\"\"", false},  // the listing shows the quote bare
  };
  for (const C& c : cases) {
    const std::vector<uint8_t> bytes = Compiled(c.text);
    bool found = false;
    const std::string back = ExpressionTextOf(bytes.data(), bytes.size(), found);
    EXPECT_EQ(found, c.exact) << c.text << " -> " << back;
    if (found) {
      EXPECT_EQ(Compiled(back), bytes) << c.text;
    }
  }
  const std::vector<uint8_t> h = Handmade();
  bool found = true;
  ExpressionTextOf(h.data(), h.size(), found);
  EXPECT_FALSE(found);
  EXPECT_EQ(CompileExpressionBytes("1 +"), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A version 101 stream: one expression that reads back as text, one hand-made block.
std::vector<uint8_t> OldStream() {
  std::vector<uint8_t> s{'T', 'p', 'W', 'o', 'r', 'd', '1', '0', '1'};
  Int(s, 1);
  Int(s, 3), Int(s, -1), Int(s, -1), Int(s, 0), s.push_back(0), s.push_back(0), Int(s, -1), Int(s, 0), Int(s, 0),
      Int(s, -1), Int(s, -1);
  Int(s, 3);
  s.push_back(7), Int(s, 0), Int(s, 25), Int(s, 1), s.push_back('L');
  const std::vector<uint8_t> a = Compiled("x * 2");
  s.insert(s.end(), a.begin(), a.end());
  s.push_back(10), Int(s, 0), Int(s, 0), Int(s, 0);
  const std::vector<uint8_t> b = Handmade();
  s.insert(s.end(), b.begin(), b.end());
  s.push_back(1), Int(s, 0), Int(s, 0), s.push_back('z'), s.push_back(0), Int(s, 0);
  return s;
}

TEST(TpWordStream, OldCompiledExpressionsAreKept) {
  const std::vector<uint8_t> s = OldStream();
  TTpWord w;
  w.LoadGlyphs(s.data(), s.size());
  ASSERT_EQ(w.GlyphCount(), 3);
  auto* text = static_cast<TWdOpe*>(w.Glyph(0));
  auto* kept = static_cast<TWdOpe*>(w.Glyph(1));
  EXPECT_TRUE(text->HasText());
  EXPECT_EQ(text->Value, "x * 2");
  EXPECT_EQ(text->Link, "L");
  EXPECT_FALSE(kept->HasText());
  EXPECT_EQ(kept->CompiledBytes, Handmade());
  // Written back in the same version, byte for byte.
  EXPECT_EQ(w.SaveGlyphs(), s);
  // Without the hand-made block everything has text: the newest version, with the text.
  const std::vector<uint8_t> first = w.SaveGlyphs(0, 0);
  EXPECT_EQ(std::string(first.begin() + 6, first.begin() + 9), "110");
  TTpWord back;
  back.LoadGlyphs(first.data(), first.size());
  EXPECT_EQ(static_cast<TWdOpe*>(back.Glyph(0))->Value, "x * 2");
  // A markup expression copied beside the kept block is compiled from its text; one that
  // does not compile is written as the empty block (both show nothing).
  TTpWord mixed;
  mixed.SetText("<VAR NAME=\"y + 1\"><VAR NAME=\"1 +\">");
  mixed.CopyGlyphs(w, 1, 1);
  const std::vector<uint8_t> m = mixed.SaveGlyphs();
  TTpWord again;
  again.LoadGlyphs(m.data(), m.size());
  ASSERT_EQ(again.GlyphCount(), 3);
  EXPECT_EQ(static_cast<TWdOpe*>(again.Glyph(0))->Value, "y + 1");
  EXPECT_EQ(static_cast<TWdOpe*>(again.Glyph(1))->Value, "");
  EXPECT_EQ(static_cast<TWdOpe*>(again.Glyph(2))->CompiledBytes, Handmade());
  EXPECT_EQ(again.SaveGlyphs(), m);
}

TEST(TpLabelList, StoredWithItsLook) {
  TTpLabelList l;
  l.FontName = "F";
  l.FontSize = 20, l.Style = 5, l.Color = 0x123456, l.BorderColor = 7, l.ShadowColor = 8, l.BorderWidth = 2,
  l.ShadowWidth = 3, l.Quality = 1, l.Opacity = 300;
  l.Add("one");
  l.Add("");
  std::vector<uint8_t> s;
  l.Save(s);
  TTpLabelList b;
  EXPECT_EQ(b.Load(s.data(), s.size()), s.size());
  std::vector<uint8_t> again;
  b.Save(again);
  EXPECT_EQ(again, s);
  EXPECT_EQ(b.Height(), 20 + 4 + 3);
  EXPECT_EQ(b.TextHeight(), 20);
  for (size_t cut = 0; cut < s.size(); ++cut) {
    TTpLabelList c;
    c.Add("kept");
    EXPECT_THROW(c.Load(s.data(), cut), EKestBadData);
    EXPECT_EQ(c.Count(), 1u);
    EXPECT_EQ(c.FontSize, 12);
  }
  // Out-of-range values are clamped.
  std::vector<uint8_t> wild = s;
  wild[4 + 4 + 1] = 0xFF, wild[4 + 4 + 1 + 3] = 0x7F;  // size far too large
  TTpLabelList c;
  c.Load(wild.data(), wild.size());
  EXPECT_EQ(c.FontSize, kMaxFontSize);
}

TEST(TpLabelList, DrawsWithItsOpacity) {
  Fonts fonts;
  TTpLabelList l;
  l.Fonts = &fonts.cache;
  l.FontName = kDefaultFaceName;
  l.FontSize = 10;
  l.Add("a");
  TDIBX t(20, 20, 32);
  auto at = [&](int32_t opacity) {
    t.Clear(0x000080);
    l.Opacity = opacity;
    l.Draw(0, t, 2, 2);
    return t.GetPixel(2 + 4, 2 + 4);
  };
  // White text of coverage 197 over blue, then at half opacity, none, and added.
  const uint32_t full = at(255), half = at(128), none = at(0), add = at(256 + 255);
  EXPECT_GT(full >> 16, 0xA0u);
  EXPECT_EQ(none, 0x000080u);
  EXPECT_GT(half >> 16, 0x40u);
  EXPECT_LT(half >> 16, full >> 16);
  EXPECT_EQ(add & 0xFF, 0xFFu);  // added onto the blue
  // A 16-bit target: the label is rendered again in its layout.
  TDIBX t16(20, 20, 16);
  t16.Clear(0);
  l.Opacity = 255;
  l.Draw(0, t16, 2, 2);
  EXPECT_NE(t16.GetPixel(2 + 4, 2 + 4), 0u);
  EXPECT_EQ(l.ColourSurface(0).BitCount(), 16);
}

}  // namespace
}  // namespace kest
