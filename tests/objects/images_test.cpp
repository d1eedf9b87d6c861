// Boxes and pictures drawn on memory surfaces: the alpha table, borders, zoom and stretching,
// rotation and flips, draw areas, brightness, and the mouse hit test through the mask.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/piccodecs.h"
#include "tests/support/golden.h"
#include "image_rig.h"
#include "vfs/vrfiles.h"

namespace kest {
namespace {

using test::kBackPixel;
using test::Rgb;
using test::Solid;
using test::TImageRig;
using test::TPic;

// --- boxes -------------------------------------------------------------------------------------

TEST(BoxAlpha, EveryModeWithAndWithoutABorder) {
  // A white box 10 x 8 at (2, 2) on (10, 20, 30), with a 2-pixel red border or none, and a
  // blue child inside it. Expected pixels worked out by hand from the per-channel rules
  // (blend (a s + (255 - a) d) / 256; additive fills add the colour scaled by (a - 256) / 256,
  // rounded).
  const struct {
    int32_t alpha;
    uint32_t inside, border;
  } cases[] = {
      {0, kBackPixel, kBackPixel},
      {1, Rgb(10, 20, 30), Rgb(10, 19, 29)},
      {254, Rgb(253, 253, 253), Rgb(253, 0, 0)},
      {255, Rgb(255, 255, 255), Rgb(255, 0, 0)},
      // k = 44: white adds grey 44 (255 x 44 / 256 = 43.8, to the nearest), red adds 44.
      {300, Rgb(54, 64, 74), Rgb(54, 20, 30)},
      {511, Rgb(255, 255, 255), Rgb(255, 20, 30)},
      {600, kBackPixel, kBackPixel},
  };
  for (const auto& c : cases) {
    for (int32_t border : {0, 2}) {
      TImageRig r(16, 12);
      TKestBox* box = r.Box("box", {2, 2, 12, 10}, MakeColorRef(255, 255, 255));
      box->SetProp(PR_ALPHA, TPropValue::OfInt(c.alpha));
      box->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(border));
      box->SetProp(PR_BORDERCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 0, 0))));
      TKestBox* kid = r.Box("kid", {6, 4, 8, 6}, MakeColorRef(0, 0, 255), box);
      (void)kid;
      r.Draw();
      SCOPED_TRACE("alpha " + std::to_string(c.alpha) + " border " + std::to_string(border));
      EXPECT_EQ(r.Px(0, 0), kBackPixel);
      EXPECT_EQ(r.Px(2, 2), border ? c.border : c.inside);  // the top-left corner
      EXPECT_EQ(r.Px(4, 4), c.inside);
      EXPECT_EQ(r.Px(11, 9), border ? c.border : c.inside);
      // The children are drawn whatever the box's own alpha (0 and 600 included).
      EXPECT_EQ(r.Px(8, 6), Rgb(0, 0, 255));
    }
  }
}

TEST(BoxAlpha, NoColourAndWideBorders) {
  TImageRig r(16, 12);
  TKestBox* box = r.Box("box", {2, 2, 12, 10}, MakeColorRef(255, 255, 255));
  box->SetColor(-1);  // no fill: only the border
  box->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(1));
  box->SetProp(PR_BORDERCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 0, 0))));
  r.Draw();
  EXPECT_EQ(r.Px(2, 2), Rgb(255, 0, 0));
  EXPECT_EQ(r.Px(5, 5), kBackPixel);
  // A border wider than the box fills it once and leaves no inside.
  box->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(1000000));
  box->SetColor(int32_t(MakeColorRef(255, 255, 255)));
  r.Draw();
  EXPECT_EQ(r.Px(5, 5), Rgb(255, 0, 0));
  EXPECT_EQ(r.Px(12, 5), kBackPixel);
  // A negative border colour draws no border; the inside keeps its place.
  box->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(2));
  box->SetProp(PR_BORDERCOLOR, TPropValue::OfInt(-1));
  r.Draw();
  EXPECT_EQ(r.Px(2, 2), kBackPixel);
  EXPECT_EQ(r.Px(4, 4), Rgb(255, 255, 255));
}

TEST(BoxAlpha, ScaledColoursRoundToTheNearest) {
  EXPECT_EQ(ScaleColor(MakeColorRef(255, 255, 255), 44), MakeColorRef(44, 44, 44));
  EXPECT_EQ(ScaleColor(MakeColorRef(255, 128, 1), 255), MakeColorRef(254, 128, 1));
  EXPECT_EQ(ScaleColor(MakeColorRef(128, 3, 0), 1), MakeColorRef(0, 0, 0));  // 0.5 goes to even
  EXPECT_EQ(ScaleColor(MakeColorRef(128, 3, 0), 3), MakeColorRef(2, 0, 0));  // 1.5 goes to even
  EXPECT_EQ(ScaleColor(MakeColorRef(200, 100, 50), 0), MakeColorRef(0, 0, 0));
}

// --- pictures ----------------------------------------------------------------------------------

constexpr uint32_t kInk = 0xC86432;  // (200, 100, 50)

// A 4 x 3 picture of kInk with the key at its top-left pixel.
TPic Inked() {
  TPic p = Solid(4, 3, kInk);
  p.rows[0][0] = test::kKeyPixel;
  return p;
}

TEST(PictureAlpha, EveryModeKeyedAndMasked) {
  const struct {
    int32_t alpha;
    uint32_t ink;       // keyed, over (10, 20, 30)
    uint32_t fullMask;  // through a mask value of 255: the mask modes weigh alpha by the mask
    uint32_t halfMask;  // through a mask value of 128
  } cases[] = {
      {0, kBackPixel, kBackPixel, kBackPixel},
      {1, Rgb(10, 20, 29), kBackPixel, kBackPixel},  // 1 x 255 / 256 leaves no coverage
      {254, Rgb(198, 99, 49), Rgb(197, 98, 49), Rgb(104, 59, 39)},
      {255, Rgb(200, 100, 50), Rgb(200, 100, 50), Rgb(104, 59, 39)},
      {300, Rgb(44, 37, 38), Rgb(43, 36, 38), Rgb(27, 28, 34)},
      {511, Rgb(209, 119, 79), Rgb(208, 119, 79), Rgb(109, 69, 54)},
      {600, Rgb(209, 119, 79), Rgb(208, 119, 79), Rgb(109, 69, 54)},  // pictures still add above 511
  };
  TPic masked = Solid(4, 3, kInk);
  masked.keyed = false;
  masked.mask = {{0, 255, 255, 255}, {255, 128, 255, 255}, {255, 255, 255, 255}};
  for (const auto& c : cases) {
    TImageRig r(8, 6);
    r.Put("k.zar", {Inked()});
    r.Put("m.zar", {masked});
    TKestImages* keyed = r.Image("keyed", "k.zar", 0, 0);
    keyed->SetProp(PR_ALPHA, TPropValue::OfInt(c.alpha));
    TKestImages* withMask = r.Image("masked", "m.zar", 4, 3);
    withMask->SetProp(PR_ALPHA, TPropValue::OfInt(c.alpha));
    r.Draw();
    SCOPED_TRACE("alpha " + std::to_string(c.alpha));
    EXPECT_EQ(r.Px(0, 0), kBackPixel);  // the key is never drawn
    EXPECT_EQ(r.Px(1, 0), c.ink);
    EXPECT_EQ(r.Px(3, 2), c.ink);
    EXPECT_EQ(r.Px(4, 3), kBackPixel);  // mask 0
    EXPECT_EQ(r.Px(5, 3), c.fullMask);
    EXPECT_EQ(r.Px(5, 4), c.halfMask);
  }
}

TEST(PictureSize, ZoomHalvesAndStretches) {
  TImageRig r(120, 60);
  // 100 x 50: column x carries x in red, row y carries y in blue.
  TPic p;
  p.keyed = false;
  for (int32_t y = 0; y < 50; ++y) {
    p.rows.emplace_back();
    for (int32_t x = 0; x < 100; ++x) p.rows.back().push_back(Rgb(uint8_t(x), 0, uint8_t(y)));
  }
  r.Put("p.zar", {p});
  TKestImages* img = r.Image("img", "p.zar", 5, 5);
  EXPECT_EQ(img->Width(), 100);
  EXPECT_EQ(img->Height(), 50);
  r.Draw();
  EXPECT_EQ(r.Px(5 + 37, 5 + 11), Rgb(37, 0, 11));  // 1:1
  img->SetProp(PR_ZOOMX, TPropValue::OfInt(128));
  img->SetProp(PR_ZOOMY, TPropValue::OfInt(128));
  EXPECT_EQ(img->Width(), 100);  // the size follows at the next update
  r.Step(15);
  EXPECT_EQ(img->Width(), 50);
  EXPECT_EQ(img->Height(), 25);
  r.Draw();
  EXPECT_EQ(r.Px(5, 5), Rgb(0, 0, 0));
  EXPECT_EQ(r.Px(5 + 10, 5 + 7), Rgb(20, 0, 14));  // every second column and row
  EXPECT_EQ(r.Px(5 + 49, 5 + 24), Rgb(98, 0, 48));
  EXPECT_EQ(r.Px(5 + 50, 5 + 10), kBackPixel);
  // Zoom 0 and below are stored as 1.
  img->SetProp(PR_ZOOMX, TPropValue::OfInt(0));
  EXPECT_EQ(img->IntProp(PR_ZOOMX), 1);
  img->SetProp(PR_ZOOMY, TPropValue::OfInt(-5));
  EXPECT_EQ(img->IntProp(PR_ZOOMY), 1);
  r.Step(15);
  EXPECT_EQ(img->Width(), 0);  // 100 / 256
  r.Draw();                    // draws nothing, divides by nothing
  EXPECT_EQ(r.Px(5, 5), kBackPixel);
}

TEST(PictureSize, ProportionalPlacementFollowsTheParentsScale) {
  TImageRig r(200, 100);
  r.Put("big.zar", {Solid(100, 50, 0x808080)});
  r.Put("part.zar", {Solid(30, 10, 0xFF0000)});
  TKestImages* parent = r.Image("parent", "big.zar", 0, 0);
  parent->SetProp(PR_ZOOMX, TPropValue::OfInt(128));
  parent->SetProp(PR_ZOOMY, TPropValue::OfInt(128));
  r.Step(15);
  ASSERT_EQ(parent->Width(), 50);
  TKestImages* part = r.Image("part", "part.zar", 0, 0, parent);
  part->SetProp(PR_ZOOMX, TPropValue::OfInt(128));
  part->SetProp(PR_ZOOMY, TPropValue::OfInt(128));
  part->SetProp(PR_POSZOOMED, TPropValue::OfBool(true));
  part->SetLeft(21);
  part->SetTop(3);
  r.Step(15);
  // d = 2 x 65536: left 21 starts at 10.5 -> 11, the right edge 51 at 25.5 -> 26: 15 wide.
  EXPECT_EQ(part->Width(), 15);
  EXPECT_EQ(part->DrawX(), 11);
  EXPECT_EQ(part->Height(), 5);
  // A parent of width 0 has no scale: the zoom alone sizes the piece, nothing divides by 0.
  parent->SetWidth(0);
  part->MarkSizeDirty();
  r.Step(15);
  EXPECT_EQ(part->Width(), 15);
  EXPECT_EQ(part->DrawX(), 10);  // the plain rule: 128 x 21 / 256
  r.Draw();
}

TEST(PictureSize, NoSourceNoSizeAndOtherFilesEmptyTheImage) {
  TImageRig r(20, 20);
  r.Put("a.zar", {Solid(6, 4, 0xFF0000)});
  TKestImages* img = r.Image("img", "a.zar", 0, 0);
  EXPECT_EQ(img->Width(), 6);
  img->SetProp(PR_SOURCE, TPropValue::OfStr("a.png"));
  EXPECT_EQ(img->Width(), 0);
  EXPECT_EQ(img->Height(), 0);
  EXPECT_EQ(img->IntProp(PR_INDEX), -1);
  EXPECT_EQ(img->Picture(), nullptr);
  img->SetProp(PR_SOURCE, TPropValue::OfStr("A.ZAR"));  // the extension without case
  EXPECT_EQ(img->Width(), 6);
  // A motion file that is not there raises and leaves the picture empty (the motion
  // itself is tested with the films).
  EXPECT_THROW(img->SetProp(PR_SOURCE, TPropValue::OfStr("walk.kmt")), EVrFileNotFound);
  EXPECT_EQ(img->Picture(), nullptr);
  r.Draw();
  EXPECT_EQ(r.Px(1, 1), kBackPixel);
}

// A 4 x 2 picture whose pixels are all different: (x, y) is Rgb(40 x + 1, 100 y + 1, 7).
TPic Numbered(int32_t w = 4, int32_t h = 2) {
  TPic p;
  p.keyed = false;
  for (int32_t y = 0; y < h; ++y) {
    p.rows.emplace_back();
    for (int32_t x = 0; x < w; ++x) p.rows.back().push_back(Rgb(uint8_t(40 * x + 1), uint8_t(100 * y + 1), 7));
  }
  return p;
}
uint32_t Num(int32_t x, int32_t y) { return Rgb(uint8_t(40 * x + 1), uint8_t(100 * y + 1), 7); }

TEST(PictureGeometry, FlipsMirrorThePicture) {
  TImageRig r(12, 8);
  r.Put("n.zar", {Numbered()});
  TKestImages* img = r.Image("img", "n.zar", 5, 3);
  img->SetProp(PR_FLIPH, TPropValue::OfBool(true));
  r.Draw();
  // Flipped, the anchor (0, 0) is the picture's far end: it stays at left 5 and the
  // picture runs back from there, mirrored.
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(r.Px(5 - x, 3), Num(x, 0));
  EXPECT_EQ(r.Px(6, 3), kBackPixel);
  img->SetProp(PR_FLIPH, TPropValue::OfBool(false));
  img->SetProp(PR_FLIPV, TPropValue::OfBool(true));
  r.Draw();
  EXPECT_EQ(r.Px(5, 2), Num(0, 1));
  EXPECT_EQ(r.Px(8, 3), Num(3, 0));
  EXPECT_EQ(r.Px(5, 4), kBackPixel);
  // Flipped and zoomed: the stretch mirrors too.
  img->SetProp(PR_FLIPV, TPropValue::OfBool(false));
  img->SetProp(PR_FLIPH, TPropValue::OfBool(true));
  img->SetProp(PR_ZOOMX, TPropValue::OfInt(512));
  r.Step(15);
  ASSERT_EQ(img->Width(), 8);
  EXPECT_EQ(img->DrawX(), -2);
  r.Draw();
  EXPECT_EQ(r.Px(5, 3), Num(0, 0));
  EXPECT_EQ(r.Px(4, 3), Num(0, 0));
  EXPECT_EQ(r.Px(3, 3), Num(1, 0));
  EXPECT_EQ(r.Px(0, 3), Num(2, 0));
  EXPECT_EQ(r.Px(6, 3), kBackPixel);
}

TEST(PictureGeometry, RotationTurnsAboutTheAnchor) {
  TImageRig r(16, 16);
  r.Put("n.zar", {Numbered()});
  TKestImages* img = r.Image("img", "n.zar", 8, 6);
  img->SetProp(PR_ANGLE, TPropValue::OfInt(64));  // a quarter turn
  r.Draw();
  // Turned about its origin (8, 6): picture pixel (u, v) lands at (8 - v, 6 + u).
  for (int32_t u = 0; u < 4; ++u)
    for (int32_t v = 0; v < 2; ++v) EXPECT_EQ(r.Px(8 - v, 6 + u), Num(u, v)) << u << "," << v;
  EXPECT_EQ(r.Px(9, 6), kBackPixel);
  EXPECT_EQ(r.Px(8, 5), kBackPixel);
  // The visible rectangle holds every drawn pixel (the dirty area covers the turned picture).
  const TRect v = img->VisibleRect();
  EXPECT_LE(v.Left, 7);
  EXPECT_GE(v.Right, 9);
  EXPECT_LE(v.Top, 6);
  EXPECT_GE(v.Bottom, 10);
  // The anchor is the pivot; flipped, it mirrors within the picture: the same picture
  // point stays at the origin.
  img->SetProp(PR_OFFSETX, TPropValue::OfInt(1));
  img->SetProp(PR_OFFSETY, TPropValue::OfInt(1));
  r.Draw();
  EXPECT_EQ(r.Px(8, 6), Num(1, 1));
  img->SetProp(PR_FLIPH, TPropValue::OfBool(true));
  r.Draw();
  EXPECT_EQ(r.Px(8, 6), Num(1, 1));
  EXPECT_EQ(r.Px(8, 7), Num(0, 1));  // the mirrored neighbour
  // A half turn at zoom 512 doubles the picture about the origin.
  img->SetProp(PR_FLIPH, TPropValue::OfBool(false));
  img->SetProp(PR_OFFSETX, TPropValue::OfInt(0));
  img->SetProp(PR_OFFSETY, TPropValue::OfInt(0));
  img->SetProp(PR_ANGLE, TPropValue::OfInt(128));
  img->SetProp(PR_ZOOMX, TPropValue::OfInt(512));
  img->SetProp(PR_ZOOMY, TPropValue::OfInt(512));
  r.Step(15);
  r.Draw();
  EXPECT_EQ(r.Px(8, 6), Num(0, 0));
  EXPECT_EQ(r.Px(8 - 7, 6 - 3), Num(3, 1));
}

TEST(PictureGeometry, DrawAreasLimitOneToOneDrawingAndAreClipped) {
  TImageRig r(12, 8);
  TPic p = Solid(6, 4, 0xFF0000);
  p.keyed = false;
  // The second area reaches far beyond the picture: it is cut to it.
  p.areas = {{0, 0, 2, 2}, {4, 2, 1000, 1000}};
  r.Put("a.zar", {p});
  TKestImages* img = r.Image("img", "a.zar", 1, 1);
  r.Draw();
  EXPECT_EQ(r.Px(1, 1), 0xFF0000u);
  EXPECT_EQ(r.Px(2, 2), 0xFF0000u);
  EXPECT_EQ(r.Px(3, 1), kBackPixel);  // outside every area: not drawn
  EXPECT_EQ(r.Px(6, 4), 0xFF0000u);
  EXPECT_EQ(r.Px(7, 5), kBackPixel);  // beyond the picture
  // Mirrored, the areas mirror with it (placed by the far end, the picture stays at 1).
  img->SetLeft(6);
  img->SetProp(PR_FLIPH, TPropValue::OfBool(true));
  ASSERT_EQ(img->DrawX(), 1);
  r.Draw();
  EXPECT_EQ(r.Px(5, 1), 0xFF0000u);
  EXPECT_EQ(r.Px(6, 2), 0xFF0000u);
  EXPECT_EQ(r.Px(1, 1), kBackPixel);
  EXPECT_EQ(r.Px(4, 1), kBackPixel);
  EXPECT_EQ(r.Px(1, 3), 0xFF0000u);
  EXPECT_EQ(r.Px(3, 3), kBackPixel);
  // Zoomed pictures are stretched whole.
  img->SetProp(PR_ZOOMX, TPropValue::OfInt(384));
  r.Step(15);
  r.Draw();
  EXPECT_EQ(r.Px(4, 1), 0xFF0000u);
}

TEST(PictureBrightness, CopiesKeepTheKeyAndAreMadeOncePerValue) {
  TImageRig r(10, 4);
  TPic p = Solid(4, 2, Rgb(100, 100, 100));
  p.rows[0][0] = test::kKeyPixel;
  p.rows[1][3] = Rgb(0, 240, 0);  // one below the key's green would be darkened onto it... nearly
  r.Put("b.zar", {p});
  TKestImages* img = r.Image("img", "b.zar", 0, 0);
  img->SetProp(PR_BRIGHTNESS, TPropValue::OfInt(50));
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), kBackPixel);
  EXPECT_EQ(r.Px(1, 0), Rgb(150, 150, 150));
  EXPECT_EQ(r.Px(3, 1), Rgb(50, 255, 50));
  auto first = img->Picture();
  img->SetProp(PR_BRIGHTNESS, TPropValue::OfInt(-100));
  r.Draw();
  EXPECT_EQ(r.Px(1, 0), Rgb(0, 0, 0));
  EXPECT_EQ(r.Px(0, 0), kBackPixel);
  img->SetProp(PR_BRIGHTNESS, TPropValue::OfInt(50));
  EXPECT_NE(img->Picture(), first);  // one copy is kept per frame: the latest value
  auto again = img->Picture();
  img->SetProp(PR_INDEX, TPropValue::OfInt(-1));
  img->SetProp(PR_INDEX, TPropValue::OfInt(0));
  EXPECT_EQ(img->Picture(), again);  // the same value again: no new copy
  // Darkening onto a black key: the key stays, and a dark pixel that reaches black moves
  // off it by its lowest bit instead of vanishing.
  TDIBX keyed(3, 1, 32);
  keyed.SetPixel(0, 0, 0x000000);
  keyed.SetPixel(1, 0, 0x323232);
  keyed.SetPixel(2, 0, 0xC8C8C8);
  keyed.TransparentColor = 0;
  auto dark = BrightnessCopy(keyed, -100);
  EXPECT_EQ(dark->GetPixel(0, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(dark->GetPixel(1, 0) & 0xFFFFFF, 1u);
  EXPECT_EQ(dark->GetPixel(2, 0) & 0xFFFFFF, 0x646464u);
  EXPECT_EQ(dark->TransparentColor, 0);
}

TEST(StillImage, OwnCopyBrightnessAndSize) {
  TImageRig r(10, 10);
  TPic p = Solid(4, 2, Rgb(100, 100, 100));
  p.rows[0][0] = test::kKeyPixel;
  r.Put("s.zar", {p});
  auto* img = r.list.Create<TKestImage>();
  img->SetParent(r.list.ActiveScreen());
  img->SetZoomX(384);
  img->SetSource("s.zar");
  EXPECT_EQ(img->Width(), 6);
  EXPECT_EQ(img->Height(), 2);
  EXPECT_EQ(r.cache.Count(), 0);  // the picture is the image's own
  img->SetBrightness(205);        // darkens by 50
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), kBackPixel);
  EXPECT_EQ(r.Px(2, 0), Rgb(50, 50, 50));
  img->SetBrightness(400);  // at most 255: unchanged
  EXPECT_EQ(img->IntProp(PR_BRIGHTNESS), 255);
  r.Draw();
  EXPECT_EQ(r.Px(2, 0), Rgb(100, 100, 100));
}

// --- the hit test ------------------------------------------------------------------------------

struct THitScene {
  TImageRig r{40, 20};
  TKestBox* below;
  TKestImages* img;
  THitScene() {
    TPic p = Solid(4, 1, 0xFF0000);
    p.keyed = false;
    p.mask = {{0, 127, 128, 255}};
    r.Put("m.zar", {p});
    below = r.Box("below", {0, 0, 40, 20}, MakeColorRef(0, 0, 255));
    img = r.Image("img", "m.zar", 10, 5);
    img->SetPriority(1);
  }
  std::string At(int32_t x, int32_t y, uint32_t eligible = kHitLeft) {
    TKestControl* c = r.list.ActiveScreen()->HitTest({x, y}, eligible);
    return c ? c->Name() : std::string("-");
  }
};

TEST(PictureHitTest, MaskThresholdsFlipsAndTurns) {
  THitScene s;
  // Without capture mask the whole rectangle hits.
  for (int32_t x = 10; x < 14; ++x) EXPECT_EQ(s.At(x, 5), "img");
  s.img->SetProp(PR_CAPTUREMASK, TPropValue::OfBool(true));
  EXPECT_EQ(s.At(10, 5), "below");  // 0
  EXPECT_EQ(s.At(11, 5), "below");  // 127 misses: the click falls through
  EXPECT_EQ(s.At(12, 5), "img");    // 128 hits
  EXPECT_EQ(s.At(13, 5), "img");
  EXPECT_EQ(s.At(14, 5), "below");  // outside
  // Mirrored (placed by its far end: 7 ... 10), the mask is read from the other end.
  s.img->SetProp(PR_FLIPH, TPropValue::OfBool(true));
  EXPECT_EQ(s.At(7, 5), "img");    // 255
  EXPECT_EQ(s.At(8, 5), "img");    // 128
  EXPECT_EQ(s.At(9, 5), "below");  // 127
  EXPECT_EQ(s.At(10, 5), "below");
  s.img->SetProp(PR_FLIPV, TPropValue::OfBool(true));
  EXPECT_EQ(s.At(8, 5), "img");  // one row: flipping it changes nothing
  s.img->SetProp(PR_FLIPH, TPropValue::OfBool(false));
  // Zoomed: the point is scaled back into the mask.
  s.img->SetProp(PR_ZOOMX, TPropValue::OfInt(512));
  s.r.Step(15);
  EXPECT_EQ(s.At(13, 5), "below");  // mask x 1
  EXPECT_EQ(s.At(14, 5), "img");    // mask x 2
  EXPECT_EQ(s.At(17, 5), "img");
  s.img->SetProp(PR_ZOOMX, TPropValue::OfInt(256));
  s.r.Step(15);
  // Half a turn about (10, 5): the picture lies to the left, mask x u at 10 - u.
  s.img->SetProp(PR_ANGLE, TPropValue::OfInt(128));
  EXPECT_EQ(s.At(10, 5), "below");  // mask 0
  EXPECT_EQ(s.At(9, 5), "below");   // 127
  EXPECT_EQ(s.At(8, 5), "img");     // 128
  EXPECT_EQ(s.At(7, 5), "img");
  EXPECT_EQ(s.At(12, 5), "below");  // the unturned place is empty now
  s.r.Draw();
  EXPECT_EQ(s.r.Px(7, 5), 0xFF0000u);
  EXPECT_EQ(s.r.Px(10, 5), Rgb(0, 0, 255));
}

TEST(PictureHitTest, EligibilityChildrenAndSmallMasks) {
  THitScene s;
  s.img->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_LCLICK));
  EXPECT_EQ(s.At(12, 5, kHitLeft), "below");
  EXPECT_EQ(s.At(12, 5, kHitRight), "img");
  EXPECT_EQ(s.At(12, 5, kHitHover), "img");
  s.img->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_NONE));
  // A child is asked first, even where the parent's mask misses.
  TKestBox* kid = s.r.Box("kid", {0, 0, 1, 1}, MakeColorRef(1, 2, 3), s.img);
  EXPECT_EQ(s.At(10, 5), "kid");
  s.r.list.Delete(kid);
  // A mask smaller than the picture: beyond it is a miss, never a read outside.
  TPic p = Solid(4, 2, 0xFF0000);
  p.keyed = false;
  p.mask = {{255, 255, 255, 255}, {255, 255, 255, 255}};
  s.r.Put("m2.zar", {p});
  s.img->SetProp(PR_SOURCE, TPropValue::OfStr("m2.zar"));
  s.img->SetProp(PR_CAPTUREMASK, TPropValue::OfBool(true));
  auto small = std::make_shared<TDIBX>(2, 1, 8);
  small->SetPixel(0, 0, 255);
  small->SetPixel(1, 0, 255);
  s.img->SetMaskSurface(small);
  EXPECT_EQ(s.At(11, 5), "img");
  EXPECT_EQ(s.At(12, 5), "below");
  EXPECT_EQ(s.At(11, 6), "below");
  s.r.Draw();  // drawing through the small mask is cut to it as well
  EXPECT_EQ(s.r.Px(11, 5), 0xFF0000u);
  EXPECT_EQ(s.r.Px(12, 5), Rgb(0, 0, 255));
  // Invisible objects are never hit; IM_ALL never either.
  s.img->SetVisible(false);
  EXPECT_EQ(s.At(11, 5), "below");
  s.below->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_ALL));
  EXPECT_EQ(s.At(11, 5), s.r.list.ActiveScreen()->Name());
}

// --- a whole scene ---------------------------------------------------------------------------

// Compares a surface with a PNG under tests/objects/golden; KEST_UPDATE_GOLDEN=1 writes it.
void ExpectGolden(const TCustomDIBX& surface, const std::string& name) {
  testing_support::ExpectSurfaceAsGolden(surface, std::string(KEST_SOURCE_DIR) + "/tests/objects/golden/" + name);
}

TEST(PictureScene, EveryKindTogether) {
  TImageRig r(96, 64);
  // A checked 8 x 8 pattern for the background tile.
  TPic check;
  check.keyed = false;
  for (int32_t y = 0; y < 8; ++y) {
    check.rows.emplace_back();
    for (int32_t x = 0; x < 8; ++x) check.rows.back().push_back((x < 4) == (y < 4) ? Rgb(60, 70, 90) : Rgb(40, 50, 70));
  }
  r.Put("check.zar", {check});
  // A 16 x 16 sprite: a yellow disc with a dark rim, its mask a disc too.
  TPic sprite = Solid(16, 16, Rgb(250, 210, 40));
  sprite.keyed = false;
  sprite.mask.assign(16, std::vector<uint8_t>(16, 0));
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const int32_t d = (2 * x - 15) * (2 * x - 15) + (2 * y - 15) * (2 * y - 15);
      sprite.mask[size_t(y)][size_t(x)] = d < 196 ? 255 : d < 256 ? 128 : 0;
      if (d >= 144) sprite.rows[size_t(y)][size_t(x)] = Rgb(120, 60, 0);
    }
  r.Put("sprite.zar", {sprite});
  // An arrow on a keyed background, to show turns and flips.
  TPic arrow = Solid(12, 6, test::kKeyPixel);
  for (int32_t x = 0; x < 12; ++x)
    for (int32_t y = 0; y < 6; ++y)
      if ((y >= 2 && y < 4 && x < 8) || (x >= 8 && std::abs(2 * y - 5) <= 2 * (11 - x) + 1))
        arrow.rows[size_t(y)][size_t(x)] = Rgb(230, 60, 60);
  r.Put("arrow.zar", {arrow});

  auto* back = r.Make<TKestTile>(LT_TILE, "back");
  back->SetProp(PR_SOURCE, TPropValue::OfStr("check.zar"));
  back->SetBounds(0, 0, 96, 64);
  back->SetProp(PR_SCROLLX, TPropValue::OfInt(2));
  back->SetProp(PR_PRIORITY, TPropValue::OfInt(-10));
  TKestBox* panel = r.Box("panel", {4, 36, 60, 60}, MakeColorRef(255, 255, 255));
  panel->SetProp(PR_ALPHA, TPropValue::OfInt(96));
  panel->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(2));
  panel->SetProp(PR_BORDERCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 255, 255))));
  TKestBox* glow = r.Box("glow", {66, 36, 92, 60}, MakeColorRef(255, 128, 0));
  glow->SetProp(PR_ALPHA, TPropValue::OfInt(256 + 128));
  r.Image("sprite", "sprite.zar", 6, 4);
  TKestImages* big = r.Image("big", "sprite.zar", 26, 2);
  big->SetProp(PR_ZOOMX, TPropValue::OfInt(512));
  big->SetProp(PR_ZOOMY, TPropValue::OfInt(512));
  big->SetProp(PR_ALPHA, TPropValue::OfInt(160));
  TKestImages* a1 = r.Image("a1", "arrow.zar", 64, 4);
  (void)a1;
  TKestImages* a2 = r.Image("a2", "arrow.zar", 76, 16);
  a2->SetProp(PR_FLIPH, TPropValue::OfBool(true));
  TKestImages* a3 = r.Image("a3", "arrow.zar", 72, 28);
  a3->SetProp(PR_OFFSETX, TPropValue::OfInt(6));
  a3->SetProp(PR_OFFSETY, TPropValue::OfInt(3));
  a3->SetProp(PR_ANGLE, TPropValue::OfInt(32));
  a3->SetProp(PR_ALPHA, TPropValue::OfInt(256 + 200));
  TKestImages* inPanel = r.Image("inpanel", "arrow.zar", 4, 6, panel);
  inPanel->SetProp(PR_ZOOMX, TPropValue::OfInt(384));
  r.Step(15);
  r.Draw();
  ExpectGolden(r.Out(), "picture_kinds.png");
}

}  // namespace
}  // namespace kest
