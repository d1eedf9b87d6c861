// Labels and picture-font labels: lines and their alignment, the size that follows the text
// and the zoom, stretching, the quarter turn, the flips and the alpha modes at every size,
// hit tests, picture fonts mapping characters to cells (and leaving gaps), their animation,
// and both kinds' streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "gfx/piccodecs.h"
#include "image_rig.h"
#include "objects/litemex_label.h"
#include "platform/font/fake_font_service.h"
#include "text/fontpixels.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::kBackPixel;
using test::Rgb;
using test::Solid;
using test::TImageRig;
using test::TPic;

constexpr uint32_t kWhite = 0xFFFFFF;

// Glyphs of full coverage, 8 rows high from the cell's top:
//   "A" 4 wide, one column in, advance 6;  "B" 3 wide, one column in, advance 5;
//   "あ" 8 wide, advance 8;  a space (no glyph) advances 4.
struct TLabelRig : TImageRig {
  TFakeFontService fonts;
  std::unique_ptr<TFontPixelManager> glyphs;

  explicit TLabelRig(int32_t w = 60, int32_t h = 40) : TImageRig(w, h) {
    RegisterLabelKinds();
    auto& face = fonts.AddFace(kDefaultFaceName);
    face.Metrics = {8, 2, 1, -1, 1, 4};
    face.DefaultAdvance = 4;
    face.Glyphs[0x41] = {4, 8, 1, 8, 6, std::vector<uint8_t>(32, 255), {1, 4, 1}};
    face.Glyphs[0x42] = {3, 8, 1, 8, 5, std::vector<uint8_t>(24, 255), {1, 3, 1}};
    face.Glyphs[0x82A0] = {8, 8, 0, 8, 8, std::vector<uint8_t>(64, 255), {0, 8, 0}};
    glyphs = std::make_unique<TFontPixelManager>(fonts);
    TFontPixelManager::SetInstance(glyphs.get());
  }
  ~TLabelRig() { TFontPixelManager::SetInstance(nullptr); }

  // A white label in the default face at height 10, line space 0.
  TKestLabel* Label(const std::string& name, const std::string& text, int32_t x, int32_t y,
                    TKestControl* parent = nullptr) {
    auto* l = Make<TKestLabel>(LT_LABEL, name, parent);
    l->SetProp(PR_FONTNAME, TPropValue::OfStr(""));
    l->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(10));
    l->SetProp(PR_FONTCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 255, 255))));
    l->SetProp(PR_TEXT, TPropValue::OfStr(text));
    l->SetLeft(x);
    l->SetTop(y);
    return l;
  }
  // The pixels that are not the background, after drawing the whole screen.
  std::set<std::pair<int32_t, int32_t>> Ink() {
    Draw();
    std::set<std::pair<int32_t, int32_t>> ink;
    for (int32_t y = 0; y < Out().Height(); ++y)
      for (int32_t x = 0; x < Out().Width(); ++x)
        if (Px(x, y) != test::kBackPixel) ink.insert({x, y});
    return ink;
  }
  TRect InkBox() {
    TRect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (auto [x, y] : Ink()) {
      b.Left = std::min(b.Left, x), b.Top = std::min(b.Top, y);
      b.Right = std::max(b.Right, x + 1), b.Bottom = std::max(b.Bottom, y + 1);
    }
    return b.Left == INT32_MAX ? TRect{} : b;
  }
};

TEST(Label, TextSplitsIntoLinesThatReadBackJoined) {
  TLabelRig r;
  TKestLabel* l = r.Label("l", "", 0, 0);
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    const char* reads;
  };
  const Case cases[] = {
      {"AB\r\nC\r\n", {"AB", "C"}, "AB\r\nC"},
      {"A\rB\nC", {"A", "B", "C"}, "A\r\nB\r\nC"},
      {"A\r\n\r\n", {"A", ""}, "A\r\n"},
      {"", {}, ""},
      {"\n", {""}, ""},
      {"\x82", {"\x82"}, "\x82"},  // a lone lead byte is a character of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    l->SetProp(PR_TEXT, TPropValue::OfStr(c.text));
    EXPECT_EQ(l->Lines(), c.lines);
    EXPECT_EQ(l->ReadProp(PR_TEXT).Str, c.reads);
  }
  // No wrapping: a line is as wide as its characters, however many.
  l->SetProp(PR_TEXT, TPropValue::OfStr("ABABABABAB"));
  EXPECT_EQ(l->Lines().size(), 1u);
  EXPECT_EQ(l->TextWidth(), 55);
  // Height: (font height + line space) per line; a double-byte character is one glyph.
  l->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(12));
  l->SetProp(PR_LINESPACE, TPropValue::OfInt(4));
  l->SetProp(PR_TEXT, TPropValue::OfStr("\x82\xA0\r\nA\r\nB"));
  EXPECT_EQ(l->TextHeight(), 48);
  EXPECT_EQ(l->TextWidth(), 8);
  EXPECT_EQ(l->Width(), 8);
  EXPECT_EQ(l->Height(), 48);
}

TEST(Label, LinesAreAlignedInTheWidestOne) {
  // "AB" is 11 wide, "A" 6: five pixels narrower, so centred it starts 2 in, right 5 in.
  const struct {
    int32_t align, offset;
  } cases[] = {{0, 0}, {1, 2}, {2, 5}, {7, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.align);
    TLabelRig r;
    TKestLabel* l = r.Label("l", "AB\nA", 10, 5);
    l->SetProp(PR_LINESPACE, TPropValue::OfInt(2));
    l->SetProp(PR_HALIGN, TPropValue::OfInt(c.align));
    EXPECT_EQ(l->TextWidth(), 11);
    EXPECT_EQ(l->TextHeight(), 24);
    ASSERT_EQ(l->LineRects().size(), 2u);
    EXPECT_EQ(l->LineRects()[0], (TRect{1, 0, 10, 8}));
    EXPECT_EQ(l->LineRects()[1], (TRect{1 + c.offset, 12, 5 + c.offset, 20}));
    // Drawn 1:1: exactly the glyphs, in the font colour.
    const auto ink = r.Ink();
    std::set<std::pair<int32_t, int32_t>> want;
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x : {1, 2, 3, 4, 7, 8, 9}) want.insert({10 + x, 5 + y});
      for (int32_t x = 1; x < 5; ++x) want.insert({10 + c.offset + x, 17 + y});
    }
    EXPECT_EQ(ink, want);
    EXPECT_EQ(r.Px(11, 5), kWhite);
  }
}

TEST(Label, TheLookLaysTheTextOutAgain) {
  TLabelRig r;
  TKestLabel* l = r.Label("l", "A", 0, 0);
  l->SetProp(PR_FONTCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 0, 0))));
  r.Draw();
  EXPECT_EQ(r.Px(1, 0), 0xFF0000u);
  // A space has no ink but its advance; an unknown face is drawn in the default one.
  l->SetProp(PR_FONTNAME, TPropValue::OfStr("NoSuchFace"));
  l->SetProp(PR_TEXT, TPropValue::OfStr("A A"));
  EXPECT_EQ(l->TextWidth(), 16);
  EXPECT_EQ(l->LineRects(), (std::vector<TRect>{{1, 0, 15, 8}}));
  // Antialias asks the glyph cache for quality 3, else 0.
  l->SetProp(PR_ANTIALIAS, TPropValue::OfBool(true));
  EXPECT_EQ(r.glyphs->Quality(), 3);
  l->SetProp(PR_ANTIALIAS, TPropValue::OfBool(false));
  EXPECT_EQ(r.glyphs->Quality(), 0);
  // Only the four style bits are kept.
  l->SetProp(PR_FONTSTYLE, TPropValue::OfInt(0x31));
  EXPECT_EQ(l->IntProp(PR_FONTSTYLE), 1);
}

TEST(Label, ZoomStretchesTheTextAndSizesTheLabel) {
  // "A" (ink columns 1..4, rows 0..7 of a 6 x 10 text) stretched: each drawn pixel takes
  // the nearest source pixel at or before it.
  const struct {
    int32_t zoom, width, height;
    TRect ink;
  } cases[] = {
      {128, 3, 5, {1, 0, 3, 4}},    // every second column and row
      // One and a half times; the row step 2/3 is held as 16.16 (43690), a little short,
      // so row 12 still shows source row 7.
      {384, 9, 15, {2, 0, 8, 13}},
      {256, 6, 10, {1, 0, 5, 8}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.zoom);
    TLabelRig r;
    TKestLabel* l = r.Label("l", "A", 10, 10);
    l->SetProp(PR_ZOOMX, TPropValue::OfInt(c.zoom));
    l->SetProp(PR_ZOOMY, TPropValue::OfInt(c.zoom));
    EXPECT_EQ(l->Width(), c.width);
    EXPECT_EQ(l->Height(), c.height);
    const TRect ink = r.InkBox();
    EXPECT_EQ(ink, (TRect{10 + c.ink.Left, 10 + c.ink.Top, 10 + c.ink.Right, 10 + c.ink.Bottom}));
    EXPECT_EQ(r.Px(10 + c.ink.Left, 10 + c.ink.Top), kWhite);
  }
  // A zoom of 0 or below is kept as 1; a text laid out later takes the zoom.
  TLabelRig r;
  TKestLabel* l = r.Label("l", "", 0, 0);
  l->SetProp(PR_ZOOMX, TPropValue::OfInt(512));
  l->SetProp(PR_ZOOMY, TPropValue::OfInt(-5));
  EXPECT_EQ(l->IntProp(PR_ZOOMY), 1);
  l->SetProp(PR_TEXT, TPropValue::OfStr("AB"));
  EXPECT_EQ(l->Width(), 22);
  EXPECT_EQ(l->Height(), 0);
}

TEST(Label, AQuarterTurnTurnsTheTextAndWhereItIsHit) {
  TLabelRig r;
  // The text turns about the label's place (30, 10): its rows become columns to the left
  // of it, its columns rows below it.
  TKestLabel* l = r.Label("l", "A", 30, 10);
  l->SetProp(PR_ANGLE, TPropValue::OfInt(64));
  const TRect ink = r.InkBox();
  EXPECT_EQ(ink.Width(), 8);   // the glyph's 8 rows
  EXPECT_EQ(ink.Height(), 4);  // its 4 columns
  EXPECT_LE(ink.Right, 31);
  EXPECT_GE(ink.Left, 22);
  EXPECT_GE(ink.Top, 10);
  EXPECT_LE(ink.Bottom, 16);
  // The area redrawn for it holds the turned text.
  const TRect v = l->VisibleRect();
  EXPECT_TRUE(v.Left <= ink.Left && v.Top <= ink.Top && v.Right >= ink.Right && v.Bottom >= ink.Bottom);
  // Hit where the turned rectangle lies, not where the unturned one would.
  TKestBase* screen = r.list.ActiveScreen();
  EXPECT_EQ(screen->HitTest({ink.Left + 2, ink.Top + 1}, kHitLeft), l);
  EXPECT_EQ(screen->HitTest({34, 14}, kHitLeft), screen);
  // Turned once more (half a turn) the text lies left of and above its place.
  l->SetProp(PR_ANGLE, TPropValue::OfInt(128));
  const TRect half = r.InkBox();
  EXPECT_EQ(half.Width(), 4);
  EXPECT_EQ(half.Height(), 8);
  EXPECT_LE(half.Right, 31);
  EXPECT_LE(half.Bottom, 11);
}

TEST(Label, FlipsMirrorTheTextAtEverySize) {
  // Each size is drawn plain and flipped; the flipped picture is the plain one mirrored in
  // the label's area.
  for (int32_t zoom : {256, 512}) {
    SCOPED_TRACE(zoom);
    TLabelRig r(120, 120);
    TKestLabel* l = r.Label("l", "AB\nA", 50, 50);
    l->SetProp(PR_ZOOMX, TPropValue::OfInt(zoom));
    l->SetProp(PR_ZOOMY, TPropValue::OfInt(zoom));
    const TRect d = l->GetDrawRect();
    const auto plain = r.Ink();
    for (auto [flipH, flipV] : {std::pair{true, false}, {false, true}, {true, true}}) {
      l->SetProp(PR_FLIPH, TPropValue::OfBool(flipH));
      l->SetProp(PR_FLIPV, TPropValue::OfBool(flipV));
      // A flipped label is placed from its far edge (as every flipped picture is).
      const TRect f = l->GetDrawRect();
      ASSERT_EQ(f.Width(), d.Width());
      std::set<std::pair<int32_t, int32_t>> mirrored;
      for (auto [x, y] : plain)
        mirrored.insert({f.Left + (flipH ? d.Right - 1 - x : x - d.Left), f.Top + (flipV ? d.Bottom - 1 - y : y - d.Top)});
      EXPECT_EQ(r.Ink(), mirrored) << flipH << flipV;
    }
  }
  // Turned, the flip mirrors the text before it turns. The text turns about its place
  // (30, 30), where its top-left corner stays: a quarter turn lays its rows out leftwards
  // from there; flipped upside down first, they lie rightwards, mirrored across column 30.
  TLabelRig r(60, 60);
  TKestLabel* l = r.Label("l", "AB", 30, 30);
  l->SetProp(PR_ANGLE, TPropValue::OfInt(64));
  const auto turned = r.Ink();
  ASSERT_FALSE(turned.empty());
  l->SetProp(PR_FLIPV, TPropValue::OfBool(true));
  std::set<std::pair<int32_t, int32_t>> mirrored;
  for (auto [x, y] : turned) mirrored.insert({2 * 30 - x, y});
  EXPECT_EQ(r.Ink(), mirrored);
}

TEST(Label, AlphaBlendsAddsOrHidesTheLabelWithItsChildren) {
  TLabelRig r;
  TKestLabel* l = r.Label("l", "A", 10, 10);
  l->SetProp(PR_FONTCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(200, 100, 50))));
  r.Box("kid", {0, 8, 2, 10}, MakeColorRef(0, 0, 255), l);
  // Alpha 0: nothing at all, the child neither.
  l->SetProp(PR_ALPHA, TPropValue::OfInt(0));
  EXPECT_TRUE(r.Ink().empty());
  // Every mode gives the same pixels 1:1 and at twice the size: 255 the colour, 1 ... 254 a
  // blend through the coverage, 256 and above an addition with weight alpha - 256 (at most
  // 255). The red channel over the background's 10:
  const struct {
    int32_t alpha;
    uint32_t red;
  } cases[] = {
      {255, 200},
      {128, (255 * 128 / 256 * 200 + (255 - 255 * 128 / 256) * 10) / 256},
      {300, 10 + 44 * 255 / 256 * 200 / 256},
      {600, 10 + 255 * 255 / 256 * 200 / 256},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.alpha);
    l->SetProp(PR_ALPHA, TPropValue::OfInt(c.alpha));
    for (int32_t zoom : {256, 512}) {
      l->SetProp(PR_ZOOMX, TPropValue::OfInt(zoom));
      l->SetProp(PR_ZOOMY, TPropValue::OfInt(zoom));
      r.Draw();
      EXPECT_EQ(r.Px(12, 10) >> 16, c.red) << zoom;
      EXPECT_EQ(r.Px(10, 18), 0x0000FFu) << zoom;  // the child, on top
    }
  }
  EXPECT_EQ(r.Px(12, 10) & 0xFFFF, (20 + 255 * 255 / 256 * 100 / 256) << 8 | (30 + 255 * 255 / 256 * 50 / 256));
}

TEST(Label, OnlyAHitLabelLetsItsChildrenBeHit) {
  TLabelRig r;
  TKestLabel* l = r.Label("l", "AB", 10, 10);  // 11 x 10
  TKestBox* kid = r.Box("kid", {5, 5, 20, 8}, MakeColorRef(0, 0, 255), l);
  TKestBase* screen = r.list.ActiveScreen();
  EXPECT_EQ(screen->HitTest({16, 16}, kHitLeft), kid);
  EXPECT_EQ(screen->HitTest({12, 11}, kHitLeft), l);  // the glyphs' shapes do not count
  EXPECT_EQ(screen->HitTest({25, 16}, kHitLeft), screen);  // the child outside the label
  l->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_ALL));
  EXPECT_EQ(screen->HitTest({12, 11}, kHitLeft), screen);
  EXPECT_EQ(screen->HitTest({16, 16}, kHitLeft), kid);
}

// A motion that runs for one update.
struct TOneStep : TControlMotion {
  int left = 1, restarts = 0;
  bool IsRunning() const override { return left > 0; }
  bool Update() override { return left > 0 && --left == 0; }
  void Restart() override { left = 1, ++restarts; }
};

TEST(Label, AMotionEndsRestartsAndGoesWithANewSource) {
  TLabelRig r;
  TKestLabel* l = r.Label("l", "A", 0, 0);
  auto motion = std::make_unique<TOneStep>();
  TOneStep* m = motion.get();
  l->AttachMotion(std::move(motion));
  l->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end"));
  r.Step(15);
  EXPECT_EQ(r.hooks.posted, 1);  // the play-end event
  EXPECT_FALSE(m->IsRunning());
  // Repeat restarts a finished motion when it becomes set, not when it is set again.
  l->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  l->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  EXPECT_EQ(m->restarts, 1);
  // A new source frees the motion; a motion file is noted (motion files are not played).
  l->SetProp(PR_SOURCE, TPropValue::OfStr("walk.kmt"));
  EXPECT_EQ(l->GetMotion(), nullptr);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("walk.kmt"), std::string::npos);
  // With auto scrap the label goes when its motion ends.
  l->AttachMotion(std::make_unique<TOneStep>());
  l->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.Step(15);
  EXPECT_EQ(r.list.FindObject("l"), nullptr);
}

TEST(Label, ExtremeSizesAreBounded) {
  TLabelRig r;
  TKestLabel* l = r.Label("l", "AB", 0, 0);
  // Lines of no height: nothing to show, also turned (the old text stays hidden).
  l->SetProp(PR_ANGLE, TPropValue::OfInt(10));
  l->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(-5));
  l->SetProp(PR_LINESPACE, TPropValue::OfInt(2));
  EXPECT_EQ(l->TextHeight(), 0);
  EXPECT_TRUE(r.Ink().empty());
  // Huge heights and many lines: the surfaces stop at the caps.
  l->SetProp(PR_LINESPACE, TPropValue::OfInt(INT32_MAX));
  l->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(INT32_MAX));
  EXPECT_EQ(l->TextHeight(), kMaxLabelSide);
  EXPECT_LE(int64_t(l->ColourSurface().Width()) * l->ColourSurface().Height(), kMaxLabelPixels);
  r.Draw();
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "ABABABABABABAB";
  l->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(10));
  l->SetProp(PR_LINESPACE, TPropValue::OfInt(0));
  l->SetProp(PR_TEXT, TPropValue::OfStr(many));
  EXPECT_EQ(l->TextWidth(), kMaxLabelSide);
  r.Draw();
}

// --- picture-font labels ---------------------------------------------------------------------

// A font picture of 100 x 60 with glyph cells of 30 x 20: three columns, three rows; cell k
// is the red level 10 (k + 1). The 10 pixels right of the columns are green.
std::vector<TPic> FontPicture(int32_t frames = 1) {
  std::vector<TPic> v;
  for (int32_t f = 0; f < frames; ++f) {
    TPic p = Solid(100, 60, Rgb(0, 200, 0), 30);
    p.keyed = false;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 90; ++x)
        p.rows[size_t(y)][size_t(x)] = Rgb(uint8_t(10 * ((y / 20) * 3 + x / 30 + 1)), uint8_t(f), 0);
    v.push_back(p);
  }
  return v;
}

struct TCGRig : TImageRig {
  TCGRig() : TImageRig(200, 100) {
    RegisterLabelKinds();
    Put("font.zar", FontPicture());
  }
  TKestCGLabel* CG(const std::string& name, const std::string& text, int32_t x, int32_t y,
                   TKestControl* parent = nullptr) {
    auto* c = Make<TKestCGLabel>(LT_CGLABEL, name, parent);
    c->SetProp(PR_SOURCE, TPropValue::OfStr("font.zar"));
    c->SetProp(PR_MAPTEXT, TPropValue::OfStr("0123456789"));
    c->SetProp(PR_GLYPHWIDTH, TPropValue::OfInt(30));
    c->SetProp(PR_GLYPHHEIGHT, TPropValue::OfInt(20));
    c->SetProp(PR_ALPHA, TPropValue::OfInt(255));
    c->SetProp(PR_TEXT, TPropValue::OfStr(text));
    c->SetLeft(x);
    c->SetTop(y);
    return c;
  }
  // The cell drawn at a glyph place: its red level / 10 - 1, or -1 for the background.
  int32_t CellAt(int32_t x, int32_t y) {
    const uint32_t p = Px(x, y);
    return p == kBackPixel ? -1 : int32_t(p >> 16) / 10 - 1;
  }
};

TEST(CGLabel, CharactersMapToCellsAndMissingOnesLeaveAGap) {
  TCGRig r;
  // "4" is cell 4: second row, second column of three; "x" is not in the map, "9" lies past
  // the nine cells of the picture.
  TKestCGLabel* c = r.CG("c", "42x29", 5, 5);
  EXPECT_EQ(c->LineCells(0), (std::vector<int32_t>{4, 2, -1, 2, 9}));
  EXPECT_EQ(c->Width(), 150);
  EXPECT_EQ(c->Height(), 20);
  r.Draw();
  EXPECT_EQ(r.CellAt(5, 5), 4);
  EXPECT_EQ(r.CellAt(34, 24), 4);
  EXPECT_EQ(r.CellAt(35, 5), 2);
  EXPECT_EQ(r.CellAt(65, 5), -1);  // the gap
  EXPECT_EQ(r.CellAt(95, 5), 2);
  EXPECT_EQ(r.CellAt(125, 5), -1);  // no such cell
  EXPECT_EQ(r.CellAt(5, 25), -1);
  // Double-byte characters are one character in the text and in the map.
  c->SetProp(PR_MAPTEXT, TPropValue::OfStr("\x82\x4F\x82\x50" "A"));  // "０１A"
  c->SetProp(PR_TEXT, TPropValue::OfStr("A\x82\x50\x82"));
  EXPECT_EQ(c->LineCells(0), (std::vector<int32_t>{2, 1, -1}));
  EXPECT_EQ(c->Width(), 90);
}

TEST(CGLabel, LinesTakeTheirPlacesAndTheLongestGivesTheWidth) {
  TCGRig r;
  TKestCGLabel* c = r.CG("c", "4\r\n123\r\n", 10, 10);
  c->SetProp(PR_LINESPACE, TPropValue::OfInt(3));
  EXPECT_EQ(c->LineCount(), 2);
  EXPECT_EQ(c->Width(), 90);
  EXPECT_EQ(c->Height(), 43);
  const struct {
    int32_t align, x;
  } cases[] = {{0, 10}, {1, 40}, {2, 70}};
  for (auto a : cases) {
    c->SetProp(PR_HALIGN, TPropValue::OfInt(a.align));
    r.Draw();
    EXPECT_EQ(r.CellAt(a.x, 10), 4) << a.align;
    EXPECT_EQ(r.CellAt(a.x - 1, 10), a.x == 10 ? -1 : -1) << a.align;
    EXPECT_EQ(r.CellAt(10, 33), 1);  // the second line, below the space
    EXPECT_EQ(r.CellAt(10, 31), -1);
  }
  // Glyph sizes of 0 or below are kept as 1.
  c->SetProp(PR_GLYPHWIDTH, TPropValue::OfInt(0));
  EXPECT_EQ(c->IntProp(PR_GLYPHWIDTH), 1);
  EXPECT_EQ(c->Width(), 3);
  c->SetProp(PR_TEXT, TPropValue::OfStr(""));
  EXPECT_EQ(c->Height(), 0);
}

TEST(CGLabel, TheAlphaTheKeyAndTheMaskDecideWhatShows) {
  TCGRig r;
  TPic keyed = Solid(20, 10, Rgb(0, 0, 250));
  keyed.rows[0][0] = test::kKeyPixel;  // the key: not drawn
  TPic masked = Solid(20, 10, Rgb(250, 0, 0));
  masked.keyed = false;
  masked.mask.assign(10, std::vector<uint8_t>(20, 255));
  masked.mask[0][1] = 0;
  r.Put("keyed.zar", {keyed});
  r.Put("masked.zar", {masked});
  TKestCGLabel* c = r.CG("c", "0", 0, 0);
  c->SetProp(PR_GLYPHWIDTH, TPropValue::OfInt(20));
  c->SetProp(PR_GLYPHHEIGHT, TPropValue::OfInt(10));
  c->SetProp(PR_SOURCE, TPropValue::OfStr("keyed.zar"));
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), kBackPixel);
  EXPECT_EQ(r.Px(1, 0), 0x0000FAu);
  EXPECT_EQ(c->IntProp(PR_ORIGWIDTH), 20);
  c->SetProp(PR_SOURCE, TPropValue::OfStr("masked.zar"));
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), 0xFA0000u);
  EXPECT_EQ(r.Px(1, 0), kBackPixel);
  // Blended, added, or nothing from 512 on; the children are drawn at any alpha.
  r.Box("kid", {15, 5, 20, 10}, MakeColorRef(0, 0, 255), c);
  const struct {
    int32_t alpha;
    uint32_t red;
  } cases[] = {{128, (255 * 128 / 256 * 250 + (255 - 255 * 128 / 256) * 10) / 256},
               {300, 10 + 44 * 255 / 256 * 250 / 256},
               {512, 10},
               {0, 10}};
  for (auto a : cases) {
    c->SetProp(PR_ALPHA, TPropValue::OfInt(a.alpha));
    r.Draw();
    EXPECT_EQ(r.Px(2, 2) >> 16, a.red) << a.alpha;
    EXPECT_EQ(r.Px(16, 6), 0x0000FFu) << a.alpha;
  }
  // A glyph wider than the picture: no columns, nothing drawn.
  c->SetProp(PR_ALPHA, TPropValue::OfInt(255));
  c->SetProp(PR_GLYPHWIDTH, TPropValue::OfInt(21));
  r.Draw();
  EXPECT_EQ(r.Px(2, 2), kBackPixel);
}

TEST(CGLabel, AnAnimatedFontAnimatesUnlessAnimationPaused) {
  TCGRig r;
  r.Put("anim.zar", FontPicture(2));  // two frames of 30 ms, green level 0 and 1
  TKestCGLabel* c = r.CG("c", "0", 0, 0);
  c->SetProp(PR_SOURCE, TPropValue::OfStr("anim.zar"));
  EXPECT_TRUE(c->BoolProp(PR_PLAYING));
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), 0x0A0000u);
  // A frame shows for its time and one millisecond more: 30 ms are not enough.
  r.Step(15);
  r.Step(15);
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), 0x0A0000u);
  r.Step(15);
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), 0x0A0100u);
  c->SetProp(PR_ANIPAUSED, TPropValue::OfBool(true));
  EXPECT_FALSE(c->BoolProp(PR_PLAYING));
  for (int i = 0; i < 4; ++i) r.Step(15);
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), 0x0A0100u);
  c->SetProp(PR_ANIPAUSED, TPropValue::OfBool(false));
  c->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  EXPECT_FALSE(c->BoolProp(PR_PLAYING));
  // No picture: the size still follows the text, nothing is drawn.
  c->SetProp(PR_SOURCE, TPropValue::OfStr(""));
  EXPECT_EQ(c->IntProp(PR_ORIGWIDTH), 0);
  EXPECT_EQ(c->Width(), 30);
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), kBackPixel);
}

// --- streams ---------------------------------------------------------------------------------

struct TLabelScene {
  TLabelRig r{120, 60};
  TKestLabel* label;
  TKestLabel* turned;
  TKestCGLabel* cg;
  TLabelScene() {
    r.Put("font.zar", FontPicture(2));
    label = r.Label("label", "AB\r\n\x82\xA0 A", 2, 2);
    label->SetProp(PR_LINESPACE, TPropValue::OfInt(3));
    label->SetProp(PR_HALIGN, TPropValue::OfInt(2));
    label->SetProp(PR_ALPHA, TPropValue::OfInt(200));
    label->SetProp(PR_ZOOMX, TPropValue::OfInt(384));
    label->SetProp(PR_ZOOMY, TPropValue::OfInt(320));
    label->SetProp(PR_FLIPH, TPropValue::OfBool(true));
    label->SetProp(PR_ANTIALIAS, TPropValue::OfBool(true));
    label->SetProp(PR_FONTSTYLE, TPropValue::OfInt(1));
    label->SetProp(PR_ONIDLE, TPropValue::OfStr("idle"));
    label->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end"));
    label->SetProp(PR_REPEAT, TPropValue::OfBool(true));
    label->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
    label->SetProp(PR_PAUSED, TPropValue::OfBool(true));
    label->SetProp(PR_SOURCE, TPropValue::OfStr("walk.kmt"));
    turned = r.Label("turned", "BA", 60, 20);
    turned->SetProp(PR_ANGLE, TPropValue::OfInt(40));
    turned->SetProp(PR_OFFSETX, TPropValue::OfInt(3));
    cg = r.Make<TKestCGLabel>(LT_CGLABEL, "cg");
    cg->SetProp(PR_SOURCE, TPropValue::OfStr("font.zar"));
    cg->SetProp(PR_MAPTEXT, TPropValue::OfStr("0123456789"));
    cg->SetProp(PR_GLYPHWIDTH, TPropValue::OfInt(30));
    cg->SetProp(PR_GLYPHHEIGHT, TPropValue::OfInt(20));
    cg->SetProp(PR_TEXT, TPropValue::OfStr("12\n3"));
    cg->SetProp(PR_LINESPACE, TPropValue::OfInt(2));
    cg->SetProp(PR_HALIGN, TPropValue::OfInt(1));
    cg->SetProp(PR_ALPHA, TPropValue::OfInt(180));
    cg->SetProp(PR_ONIDLE, TPropValue::OfStr("cgidle"));
    cg->SetBounds(40, 30, 0, 0);
    cg->SetProp(PR_TEXT, TPropValue::OfStr("12\n3\n"));  // the size follows the text again
    for (int i = 0; i < 3; ++i) r.Step(15);  // the font's second frame
  }
};

std::vector<std::string> PropsOf(const TKestObject& o) {
  std::vector<std::string> out;
  for (int32_t id = 0; id < kPropCount; ++id) {
    const TPropValue v = o.ReadProp(id);
    out.push_back(std::to_string(id) + "=" + std::to_string(v.Int) + "/" + (v.Flag ? "t" : "f") + "/" + v.Str);
  }
  return out;
}

TEST(LabelStreams, ASavedSceneOfLabelsLoadsTheSame) {
  TLabelScene a;
  TMemoryStream ms;
  a.r.list.SaveToStream(ms);
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), ms.Memory(), ms.Memory() + ms.Size());
    WriteWholeFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_picture_kinds/labels140", seed);
  }
  TLabelRig b(120, 60);
  b.Put("font.zar", FontPicture(2));
  ms.SetPosition(0);
  b.list.LoadFromStream(ms, kObjectStreamVersion);
  EXPECT_EQ(ms.Position(), ms.Size());
  for (const char* name : {"label", "turned", "cg"}) {
    TKestObject* x = a.r.list.FindObject(name);
    TKestObject* y = b.list.FindObject(name);
    ASSERT_NE(y, nullptr) << name;
    EXPECT_EQ(PropsOf(*x), PropsOf(*y)) << name;
  }
  auto* label = dynamic_cast<TKestLabel*>(b.list.FindObject("label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->LineRects(), a.label->LineRects());
  // The picture-font label shows frame 0 again (the frame is not saved); its size and cells
  // are rebuilt.
  auto* cg = dynamic_cast<TKestCGLabel*>(b.list.FindObject("cg"));
  ASSERT_NE(cg, nullptr);
  EXPECT_EQ(cg->LineCells(1), (std::vector<int32_t>{3}));
  a.cg->Frames().SelectFrame(0);
  a.r.Draw();
  b.Draw();
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 120; ++x) ASSERT_EQ(a.r.Px(x, y), b.Px(x, y)) << x << "," << y;
}

// A picture-font label as a version-124 save holds it, written out by hand: its idle
// handler came later.
TEST(LabelStreams, APictureFontLabelOfVersion124HasNoIdleHandler) {
  TCGRig r;
  auto record = [](bool idle) {
    TMemoryStream s;
    WriteString(s, "old");  // name
    WriteInt(s, 3);         // priority
    WriteInt(s, 0);         // priority offset
    WriteString(s, "");     // tag
    for (int32_t v : {7, 8, 0, 0, 0, 0}) WriteInt(s, v);  // left, top, width, height, offsets
    WriteBool(s, false);                                 // zoomed position
    for (int i = 0; i < 4; ++i) WriteInt(s, 0);          // clip
    WriteBool(s, false);                                 // animation paused
    WriteBool(s, true);                                  // visible
    WriteInt(s, 0);                                      // colour
    for (int32_t v : {0, 0, 1, 1}) WriteInt(s, v);       // reserved
    WriteByte(s, 0);                                     // ignore mouse
    for (int i = 0; i < 10; ++i) WriteString(s, "");     // cursor, nine mouse handlers
    WriteBool(s, false);                                 // handles keys
    for (int i = 0; i < 5; ++i) WriteString(s, "");      // key and focus handlers
    WriteInt(s, 0);                                      // children
    WriteString(s, "font.zar");
    WriteString(s, "20\r\n1");
    WriteString(s, "0123456789");
    WriteInt(s, 30);
    WriteInt(s, -4);  // a glyph height of 0 or below is 1
    WriteInt(s, 5);
    WriteBool(s, true);
    WriteByte(s, 2);
    WriteInt(s, 255);
    if (idle) WriteString(s, "idle");
    return s.TakeBytes();
  };
  for (int32_t version : {124, 125}) {
    SCOPED_TRACE(version);
    TMemoryStream s(record(version > 124));
    auto* c = dynamic_cast<TKestCGLabel*>(r.list.CreateByKind(LT_CGLABEL));
    c->LoadFromStream(s, version);
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_EQ(c->ReadProp(PR_ONIDLE).Str, version > 124 ? "idle" : "");
    EXPECT_EQ(c->Name(), "old");
    EXPECT_EQ(c->LineCells(0), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(c->IntProp(PR_GLYPHHEIGHT), 1);
    EXPECT_EQ(c->Width(), 60);
    EXPECT_EQ(c->Height(), 1 + 5 + 1);
    EXPECT_TRUE(c->BoolProp(PR_PAUSED));
    EXPECT_EQ(c->IntProp(PR_HALIGN), 2);
    EXPECT_EQ(c->IntProp(PR_ORIGWIDTH), 100);
  }
}

TEST(LabelStreams, DamagedDataEndsTheLoad) {
  TLabelScene a;
  TMemoryStream ms;
  a.r.list.SaveToStream(ms);
  const std::vector<uint8_t> bytes(ms.Memory(), ms.Memory() + ms.Size());
  for (size_t cut = 0; cut + 1 < bytes.size(); cut += 7) {
    TLabelRig b(120, 60);
    b.Put("font.zar", FontPicture(2));
    TMemoryStream part(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(cut)));
    EXPECT_THROW(b.list.LoadFromStream(part, kObjectStreamVersion), EKest) << cut;
  }
}

}  // namespace
}  // namespace kest
