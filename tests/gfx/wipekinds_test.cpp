// The transition catalogue: every kind's frames at the start, a quarter, half way and the
// last step on a small target against golden strips (with Reverse where it changes the
// picture, and with parameters other than the defaults where they matter), properties
// derived by hand from the kinds' formulas, odd and empty sizes for every kind, and the
// fast shape fills against the canvas.
//
// The goldens change only on purpose: run with KEST_UPDATE_GOLDEN=1 to write the strips
// over them, then look at every picture before committing it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <string>

#include "gfx/canvas.h"
#include "gfx/wipekinds.h"
#include "gfx/wipes.h"
#include "gfx/wipes_shared.h"
#include "tests/support/golden.h"
#include "vfs/rands.h"

namespace kest {
namespace {

constexpr int32_t kW = 64, kH = 48;

// The old picture: a dusk sky, a dark hill and a pale moon.
void PaintFrom(TCustomDIBX& s) {
  for (int32_t y = 0; y < s.Height(); ++y)
    for (int32_t x = 0; x < s.Width(); ++x) {
      const int32_t t = s.Height() > 1 ? y * 255 / (s.Height() - 1) : 0;
      TColorRef c = MakeColorRef(uint8_t(40 + t / 3), uint8_t(60 + t / 4), uint8_t(200 - t / 2));
      const double hill = s.Height() * 0.7 + 5 * std::sin(x * 0.15);
      if (y > hill) c = MakeColorRef(30, uint8_t(70 + (x * 2) % 40), 40);
      if (std::hypot(x - s.Width() * 0.7, y - s.Height() * 0.3) < s.Height() * 0.15) c = MakeColorRef(250, 245, 200);
      s.SetPixel(x, y, s.MapColor(c));
    }
}

// The new picture: warm stripes with a dark red square.
void PaintTo(TCustomDIBX& s) {
  for (int32_t y = 0; y < s.Height(); ++y)
    for (int32_t x = 0; x < s.Width(); ++x) {
      TColorRef c = ((x + y) / 6) % 2 ? MakeColorRef(250, 170, 60) : MakeColorRef(240, 220, 120);
      if (x > s.Width() / 4 && x < s.Width() / 2 && y > s.Height() / 3 && y < s.Height() * 2 / 3)
        c = MakeColorRef(150, 30, 40);
      s.SetPixel(x, y, s.MapColor(c));
    }
}

// A rule picture: a diagonal grey ramp with a bright ring, 40 x 30 (repeated over the
// target).
bool ReadRule(const std::string& file, TCustomDIBX& pic) {
  if (file != "rule.zar") return false;
  pic.SetSize(40, 30, 32);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      uint8_t g = uint8_t((x + y) * 255 / 68);
      if (std::abs(std::hypot(x - 20, y - 15) - 9) < 2) g = 250;
      pic.SetPixel(x, y, pic.MapColor(MakeColorRef(g, uint8_t(255 - g / 2), g)));
    }
  return true;
}

struct TKindCase {
  int32_t kind;
  const char* variant = "";  // "" defaults, "rev" reverse, others name parameters
  bool reverse = false;
  int32_t p0 = INT_MIN, p1 = INT_MIN;
  bool rule = false;
};

std::string NameOf(const TKindCase& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "k%02d%s%s.png", c.kind, *c.variant ? "_" : "", c.variant);
  return buf;
}

// The target shows From when the transition starts, as the screen does.
std::unique_ptr<TCustomWipe> Start(const TKindCase& c, TDIBX& target, TDIBX& from, TDIBX& to, int32_t duration) {
  TWipeDefaults defaults;
  defaults.SetSceneSize(target.Width(), target.Height());
  target.Assign(from);
  auto w = CreateTransition(c.kind, target, from, to, defaults);
  if (!w) return w;
  w->TransitionDuration = duration;
  w->SetReverse(c.reverse ? 1 : 0);
  if (c.p0 != INT_MIN) w->SetParam(0, c.p0);
  if (c.p1 != INT_MIN) w->SetParam(1, c.p1);
  if (c.rule) {
    w->ReadPicture = ReadRule;
    w->SetParamFile("rule.zar");
  }
  w->Setup();
  return w;
}

// Frames at 0, D/4, D/2 and D - 1 side by side, 2 grey pixels apart.
TDIBX Strip(const TKindCase& c, int32_t bits) {
  TDIBX target(kW, kH, bits), from(kW, kH, bits), to(kW, kH, bits);
  PaintFrom(from);
  PaintTo(to);
  const int32_t D = 400;
  auto w = Start(c, target, from, to, D);
  TDIBX strip(4 * kW + 6, kH, bits);
  strip.Clear(strip.MapColor(MakeColorRef(128, 128, 128)));
  if (!w) {
    ADD_FAILURE() << "kind " << c.kind << " is not built";
    return strip;
  }
  int32_t i = 0;
  for (const int32_t p : {0, D / 4, D / 2, D - 1}) {
    w->TransitionPosition = p;
    EXPECT_FALSE(w->Step()) << p;
    EXPECT_EQ(w->UpdateRect, target.BoundsRect());
    strip.Draw(i++ * (kW + 2), 0, target.BoundsRect(), target, false);
  }
  // At the end nothing is drawn and the step reports it.
  target.Clear(0x123456);
  w->TransitionPosition = D;
  EXPECT_TRUE(w->Step());
  EXPECT_EQ(target.GetPixel(5, 5) & 0xFFFFFF, 0x123456u);
  return strip;
}

std::vector<TKindCase> GoldenCases() {
  std::vector<TKindCase> cases;
  for (int32_t k = 1; k <= kWipeKindCount; ++k) cases.push_back(TKindCase{k});
  // Reverse, where it changes the picture.
  for (int32_t k : {2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 27, 28, 31, 32, 33, 36, 37})
    cases.push_back(TKindCase{k, "rev", true});
  // Parameters sized for the small target (the defaults suit a whole scene).
  cases.push_back(TKindCase{1, "slide", false, 32, -16});
  cases.push_back(TKindCase{2, "soft", false, 16, 12});
  cases.push_back(TKindCase{4, "soft", false, 8, 40});
  cases.push_back(TKindCase{8, "cells", false, 12, 8});
  cases.push_back(TKindCase{8, "cells_rev", true, 12, 8});
  cases.push_back(TKindCase{9, "cells", false, 12, 8});
  cases.push_back(TKindCase{10, "cells", false, 12, 8});
  cases.push_back(TKindCase{19, "rule", false, INT_MIN, INT_MIN, true});
  cases.push_back(TKindCase{19, "rule_rev", true, INT_MIN, INT_MIN, true});
  cases.push_back(TKindCase{20, "rule", false, INT_MIN, INT_MIN, true});
  cases.push_back(TKindCase{21, "rule_rev", true, INT_MIN, INT_MIN, true});
  cases.push_back(TKindCase{22, "turn", false, 64});
  cases.push_back(TKindCase{22, "turn_rev", true, 64});
  cases.push_back(TKindCase{23, "turn", false, 128});
  cases.push_back(TKindCase{24, "waves", false, 12});
  cases.push_back(TKindCase{29, "pieces", false, 16, 12});
  cases.push_back(TKindCase{30, "corner", false, 8, 40});
  cases.push_back(TKindCase{31, "quarter", false, 90});
  cases.push_back(TKindCase{34, "side", false, 90});
  cases.push_back(TKindCase{37, "small", false, 10});
  cases.push_back(TKindCase{38, "small", false, 10});
  return cases;
}

class WipeKindGolden : public ::testing::TestWithParam<TKindCase> {};

TEST_P(WipeKindGolden, FramesAtTheQuarters) {
  const TKindCase c = GetParam();
  const TDIBX strip = Strip(c, 32);
  testing_support::ExpectSurfaceAsGolden(strip, std::string(KEST_SOURCE_DIR) + "/tests/gfx/golden/wipes/" + NameOf(c));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, WipeKindGolden, ::testing::ValuesIn(GoldenCases()),
                         [](const ::testing::TestParamInfo<TKindCase>& i) {
                           std::string n = NameOf(i.param);
                           n.resize(n.size() - 4);
                           return n;
                         });

// --- properties derived from the formulas ---------------------------------------------------

// Two flat pictures: every pixel tells where it came from.
struct TFlat {
  TDIBX target, from, to;
  TFlat(int32_t w, int32_t h, int32_t bits = 32) : target(w, h, bits), from(w, h, bits), to(w, h, bits) {
    from.Clear(from.MapColor(MakeColorRef(0, 0, 200)));
    to.Clear(to.MapColor(MakeColorRef(200, 0, 0)));
  }
  uint32_t From() const { return from.GetPixel(0, 0); }
  uint32_t To() const { return to.GetPixel(0, 0); }
  std::unique_ptr<TCustomWipe> Make(int32_t kind, int32_t duration, bool reverse = false) {
    return Start(TKindCase{kind, "", reverse}, target, from, to, duration);
  }
  bool Shows(int32_t x, int32_t y, uint32_t v) const { return target.GetPixel(x, y) == v; }
};

TEST(WipeBlind, AColumnSwitchesAllAtOnceOneLevelAfterItsEdge) {
  // p0 = 20, p1 = 1: level 39 p / D; column 3 (e = 6) still shows From at level 6 and To
  // at level 7 (the formula holds over the example's "level 6"); the last drawn step is
  // level 38, so the last column of each slat turns only with the end.
  TFlat f(40, 2);
  auto w = f.Make(2, 39);
  auto* blind = dynamic_cast<TWipeBlindH*>(w.get());
  ASSERT_NE(blind, nullptr);
  w->TransitionPosition = 6;
  w->Step();
  EXPECT_TRUE(f.Shows(3, 1, f.From()));
  EXPECT_TRUE(blind->HardEdge);
  w->TransitionPosition = 7;
  w->Step();
  EXPECT_TRUE(f.Shows(3, 1, f.To()));
  EXPECT_TRUE(f.Shows(23, 0, f.To()));  // the same column of the next slat
  EXPECT_TRUE(f.Shows(4, 0, f.From()));
  w->TransitionPosition = 38;
  w->Step();
  EXPECT_EQ(blind->LastLevel, 38);
  EXPECT_TRUE(f.Shows(18, 0, f.To()));
  EXPECT_TRUE(f.Shows(19, 0, f.From()));
  // Soft edges: p1 = 4 and a duration of the level span 4 + 40 - 2, so the level is the
  // position: at level 7 columns 0 .. 4 (e = 0, 2, 4, 6, 8) have m 255, 255, 191, 63, 0.
  w->SetParam(1, 4);
  w->TransitionDuration = 42;
  w->TransitionPosition = 7;
  w->Step();
  EXPECT_FALSE(blind->HardEdge);
  std::vector<uint32_t> m;
  for (int x = 0; x < 5; ++x) m.push_back(blind->Mask.GetPixel(x, 0));
  EXPECT_EQ(m, (std::vector<uint32_t>{255, 255, 191, 63, 0}));
}

TEST(WipeWhite, TheLastStepIsToPlusGreyOne) {
  TFlat f(4, 4);
  f.to.Clear(0x102030);
  auto w = f.Make(12, 512);
  w->TransitionPosition = 511;  // a = 510: To plus grey 1
  EXPECT_FALSE(w->Step());
  EXPECT_EQ(f.target.GetPixel(1, 1) & 0xFFFFFF, 0x112131u);
  w->TransitionPosition = 255;  // a = 254: From plus grey 254, saturated
  w->Step();
  EXPECT_EQ(f.target.GetPixel(1, 1) & 0xFFFFFF, 0xFEFEFFu);
  w->TransitionPosition = 512;
  EXPECT_TRUE(w->Step());
  // Black subtracts: the same step of kind 13 is To minus grey 1.
  auto b = f.Make(13, 512);
  b->TransitionPosition = 511;
  b->Step();
  EXPECT_EQ(f.target.GetPixel(1, 1) & 0xFFFFFF, 0x0F1F2Fu);
}

TEST(WipeMosaic, ScalesOfTheFourBands) {
  // b = 0 gives s = 263 (a little more than a quarter of the target), b = 511 and 512 the
  // coarsest s = 24, and the end a quarter again.
  const struct {
    int32_t b, s;
  } cases[] = {{0, 263}, {1, 263}, {255, 144}, {511, 24}, {512, 24}, {767, 143}, {1023, 263}};
  for (const auto& c : cases) EXPECT_EQ(TWipeMosaic::ScaleAt(c.b), c.s) << c.b;
  // Half way the whole picture is one colour: From and To mixed with alpha (511 - 256) / 4.
  TFlat f(40, 20);
  auto w = f.Make(15, 1024);
  w->TransitionPosition = 512;  // b = 511
  w->Step();
  TDIBX mix(1, 1, 32);
  mix.Clear(f.From());
  mix.FillRectAlpha(mix.BoundsRect(), f.To(), 63);
  for (const auto& [x, y] : {std::pair{0, 0}, {39, 19}, {20, 10}}) EXPECT_EQ(f.target.GetPixel(x, y), mix.GetPixel(0, 0));
}

TEST(WipeDither, HalfTheCellsOfEveryBlockAreTheSameCells) {
  // A target of two and a bit blocks across and one and a bit down: every whole block has
  // exactly 2048 new cells at half time, and the cut blocks show the same cells.
  TFlat f(150, 70);
  auto w = f.Make(11, 1000);
  w->TransitionPosition = 500;
  w->Step();
  int32_t count = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const bool on = f.Shows(x, y, f.To());
      count += on;
      EXPECT_EQ(f.Shows(x + 64, y, f.To()), on);
      if (x + 128 < 150) {
        EXPECT_EQ(f.Shows(x + 128, y, f.To()), on);
      }
      if (y + 64 < 70) {
        EXPECT_EQ(f.Shows(x, y + 64, f.To()), on);
      }
    }
  EXPECT_EQ(count, 2048);
  // The deal is the generator's with seed 12341: its first cards.
  const auto& deal = TWipeDither::Deal();
  TTpRandom r(12341);
  r.Prepare(4096);
  for (int i = 0; i < 3; ++i) {
    const int c = r.Draw();
    EXPECT_EQ(deal[size_t(i)].X, c % 64);
    EXPECT_EQ(deal[size_t(i)].Y, c / 64);
  }
}

TEST(WipeCircle, ReverseStartsWithTheNewPictureOutsideAFullCircle) {
  TFlat f(21, 11);
  auto w = f.Make(36, 100, true);
  w->TransitionPosition = 0;
  w->Step();
  auto* c = dynamic_cast<TWipeCircle*>(w.get());
  // r = Round (hypot (5, 10)) = 11 about (10, 5): the centre of the far corner pixel lies
  // 11.85 away, the near one 10.5.
  EXPECT_EQ(c->LastLevel, 11);
  EXPECT_TRUE(f.Shows(20, 10, f.To()));
  EXPECT_TRUE(f.Shows(0, 0, f.From()));
  EXPECT_TRUE(f.Shows(10, 5, f.From()));
  w->TransitionPosition = 96;  // r = Round (11.18 x 4 / 100) = 0: all the new picture
  w->Step();
  EXPECT_TRUE(f.Shows(10, 5, f.To()));
  EXPECT_TRUE(f.Shows(0, 0, f.To()));
}

TEST(WipeCrack, PiecesTheirTimesAndTheirFall) {
  TFlat f(50, 40);
  auto w = f.Make(29, 1000);
  auto* crack = dynamic_cast<TWipeCrack*>(w.get());
  ASSERT_NE(crack, nullptr);
  // p0 = 10 is raised to 16: 4 x 3 pieces of 16 pixels (cut at the right and bottom).
  w->SetParam(0, 10);
  EXPECT_EQ(w->GetParam(0), 16);
  ASSERT_EQ(crack->Pieces().size(), 12u);
  int32_t narrow = 0;
  for (const auto& piece : crack->Pieces()) {
    EXPECT_LE(piece.Home.Width(), 16);
    EXPECT_GE(piece.Speed, -100);
    EXPECT_LT(piece.Speed, 100);
    narrow += piece.Home.Width() == 2;
  }
  EXPECT_EQ(narrow, 3);
  // The fall time: the first t with (5 t^2 - 1500 t) / 1000 >= 40.
  const int64_t F = crack->FallTime();
  EXPECT_GE(TWipeCrack::Drop(F), 40);
  EXPECT_LT(TWipeCrack::Drop(F - 1), 40);
  EXPECT_EQ(TWipeCrack::Drop(150), -112);  // the jump before the fall
  // p1 spaces the starts; a negative p1 counts as 0.
  w->SetParam(1, 7);
  EXPECT_EQ(crack->Pieces()[5].Start, 35);
  w->SetParam(1, -3);
  EXPECT_EQ(w->GetParam(1), 0);
  EXPECT_EQ(crack->Pieces()[5].Start, 0);
  // Every piece moving at once: after the fall time only To remains.
  w->TransitionPosition = 999;
  w->Step();
  for (int32_t y = 0; y < 40; y += 3)
    for (int32_t x = 0; x < 50; x += 3) EXPECT_TRUE(f.Shows(x, y, f.To())) << x << "," << y;
}

TEST(WipeShadow, WithoutARulePictureACrossFadeOverTheFirstHalf) {
  TFlat f(8, 6);
  auto w = f.Make(19, 1000);
  auto* s = dynamic_cast<TWipeShadow*>(w.get());
  const struct {
    int32_t p;
    int32_t m;
  } cases[] = {{0, 0}, {1, 0}, {250, 127}, {499, 254}, {500, 255}, {999, 255}};
  for (const auto& c : cases) {
    w->TransitionPosition = c.p;
    w->Step();
    EXPECT_EQ(int32_t(s->Mask.GetPixel(7, 5)), c.m) << c.p;
  }
  // A rule picture that cannot be read counts as none; one that is read is read once,
  // however often the host prepares the transition again.
  int reads = 0;
  w->ReadPicture = [&](const std::string&, TCustomDIBX& pic) {
    ++reads;
    pic.SetSize(2, 1, 32);
    pic.SetPixel(0, 0, 0x000000);
    pic.SetPixel(1, 0, 0xFFFFFF);
    return true;
  };
  w->SetParamFile("a.zar");
  for (int i = 0; i < 3; ++i) w->Setup();
  EXPECT_EQ(reads, 1);
  // Grey 0 turns from level 256 on, grey 255 from level 1: at p = 250 (k = 383) the white
  // columns are at m = 127 and the black ones still 0.
  w->TransitionPosition = 250;
  w->Step();
  EXPECT_EQ(s->Mask.GetPixel(0, 3), 0u);
  EXPECT_EQ(s->Mask.GetPixel(1, 3), 127u);
  EXPECT_EQ(s->Mask.GetPixel(7, 3), 127u);
  w->ReadPicture = [](const std::string&, TCustomDIBX&) -> bool { throw EKest("damaged"); };
  w->SetParamFile("b.zar");
  w->Setup();
  w->Step();
  EXPECT_EQ(s->Mask.GetPixel(0, 3), 127u);
}

TEST(WipeRule, NearestGreyRepeatedAndInverted) {
  TFlat f(5, 3);
  TWipeShadowWhite w(f.target, f.to, f.from);
  w.ReadPicture = [](const std::string&, TCustomDIBX& pic) {
    pic.SetSize(2, 2, 32);
    pic.SetPixel(0, 0, 0xFF0000);  // red: grey 85
    pic.SetPixel(1, 0, 0x00FF02);  // (255 + 2) / 3 = 85.7: grey 86
    pic.SetPixel(0, 1, 0x808080);
    pic.SetPixel(1, 1, 0x000000);
    return true;
  };
  w.SetParamFile("r.zar");
  TWipeRule rule;
  ASSERT_TRUE(rule.Make(w));
  EXPECT_FALSE(rule.Make(w));  // the same name, direction and size: kept
  const std::vector<uint8_t> want{85, 86, 85, 86, 85, 128, 0, 128, 0, 128, 85, 86, 85, 86, 85};
  EXPECT_EQ(rule.Grey(), want);
  w.SetReverse(1);
  ASSERT_TRUE(rule.Make(w));
  EXPECT_EQ(rule.Grey()[0], 170);
  EXPECT_EQ(rule.Grey()[6], 255);
}

TEST(WipeBlockCoil, AnInwardSpiralAndBackFromTheCentre) {
  TFlat f(30, 30);
  auto w = f.Make(37, 800);
  w->SetParam(0, 10);
  w->Setup();
  auto* coil = dynamic_cast<TWipeBlocks*>(w.get());
  std::string order;
  for (const TRect& b : coil->Blocks()) order += char('0' + b.Left / 10 + 3 * (b.Top / 10));
  EXPECT_EQ(order, "012587634");
  EXPECT_EQ(w->GetParam(0), 10);  // the block side is stored back
  // Blocks of min (H, min (W, max (10, p0))): never larger than the target.
  w->SetParam(0, 500);
  w->Setup();
  EXPECT_EQ(w->GetParam(0), 30);
  EXPECT_EQ(coil->Blocks().size(), 1u);
  // With reverse the centre block comes first, then outwards; at p the blocks from
  // (n - 1) (D - p) / D on show.
  auto r = f.Make(37, 800, true);
  r->SetParam(0, 10);
  r->Setup();
  r->TransitionPosition = 0;  // n = 8: only the centre
  r->Step();
  EXPECT_TRUE(f.Shows(15, 15, f.To()));
  EXPECT_TRUE(f.Shows(5, 15, f.From()));
  r->TransitionPosition = 300;  // n = 8 x 500 / 800 = 5: blocks 5 .. 8
  r->Step();
  EXPECT_TRUE(f.Shows(5, 25, f.To()));   // block 6 (the bottom left)
  EXPECT_TRUE(f.Shows(25, 25, f.From()));  // block 4 (the bottom right) not yet
}

TEST(WipeBlockRandom, TheSameOrderEveryTimeItIsPrepared) {
  TFlat f(60, 40);
  auto w = f.Make(38, 100);
  w->SetParam(0, 10);
  w->Setup();
  auto* blocks = dynamic_cast<TWipeBlocks*>(w.get());
  const std::vector<TRect> first = blocks->Blocks();
  ASSERT_EQ(first.size(), 24u);
  // Every cell once.
  std::map<std::pair<int, int>, int> seen;
  for (const TRect& b : first) ++seen[{b.Left, b.Top}];
  EXPECT_EQ(seen.size(), 24u);
  auto again = f.Make(38, 100);
  again->SetParam(0, 10);
  again->Setup();
  again->Setup();
  EXPECT_EQ(dynamic_cast<TWipeBlocks*>(again.get())->Blocks(), first);
}

// --- every kind on every layout and size ------------------------------------------------

// Runs a kind through its positions; the frames as one picture.
TDIBSurface RunKind(int32_t kind, int32_t w, int32_t h, int32_t bits, bool reverse, bool setupEveryStep) {
  TDIBX target(w, h, bits), from(w, h, bits), to(w, h, bits);
  PaintFrom(from);
  PaintTo(to);
  TKindCase c{kind, "", reverse};
  auto wipe = Start(c, target, from, to, 97);
  TDIBX frames(std::max(w, 1) * 5, std::max(h, 1), bits);
  int32_t i = 0;
  for (const int32_t p : {0, 13, 48, 70, 96}) {
    if (setupEveryStep) {
      // As motion files do on every tick: the parameters again, then Setup.
      wipe->SetParam(0, wipe->GetParam(0));
      wipe->SetParam(1, wipe->GetParam(1));
      wipe->SetParamFile(wipe->ParamFile);
      wipe->Setup();
    }
    wipe->TransitionPosition = p;
    EXPECT_FALSE(wipe->Step());
    frames.Draw(i++ * std::max(w, 1), 0, target.BoundsRect(), target, false);
  }
  wipe->TransitionPosition = 97;
  EXPECT_TRUE(wipe->Step());
  return frames.ToImage();
}

bool SameImage(const TDIBSurface& a, const TDIBSurface& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
  return true;
}

TEST(WipeKinds, OddAndEmptySizesEveryLayoutAndPreparingOnEveryTick) {
  const struct {
    int32_t w, h;
  } sizes[] = {{1, 1}, {3, 200}, {200, 3}, {2, 2}, {0, 0}, {0, 5}, {65, 33}};
  for (int32_t kind = 1; kind <= kWipeKindCount; ++kind) {
    SCOPED_TRACE(kind);
    for (const auto& s : sizes)
      for (const bool reverse : {false, true}) RunKind(kind, s.w, s.h, 32, reverse, false);
    for (const int32_t bits : {8, 15, 16, 24}) RunKind(kind, 33, 21, bits, false, false);
    // A host that prepares the transition again before every step sees the same frames,
    // and two runs of a kind that draws in a random order see the same order.
    for (const bool reverse : {false, true}) {
      const TDIBSurface once = RunKind(kind, 41, 29, 32, reverse, false);
      EXPECT_TRUE(SameImage(once, RunKind(kind, 41, 29, 32, reverse, true))) << reverse;
      EXPECT_TRUE(SameImage(once, RunKind(kind, 41, 29, 32, reverse, false))) << reverse;
    }
  }
}

TEST(WipeKinds, HugeParametersAndPositions) {
  // Levels multiply parameters by the position: nothing overflows at the edges of 32 bits.
  for (int32_t kind = 1; kind <= kWipeKindCount; ++kind) {
    SCOPED_TRACE(kind);
    for (const int32_t p : {INT32_MAX, INT32_MIN, 0, -1}) {
      TFlat f(17, 9);
      auto w = f.Make(kind, INT32_MAX);
      w->SetParam(0, p);
      w->SetParam(1, p);
      w->Setup();
      for (const int32_t pos : {0, 1, INT32_MAX / 2, INT32_MAX - 1}) {
        w->TransitionPosition = pos;
        EXPECT_FALSE(w->Step());
      }
    }
  }
}

// --- the ring kinds at every layout against the surface's own fills ------------------------

// The pixel the ring rule gives: From or To with grey v added (subtracted), computed with
// the surface's fill add on a one-pixel surface.
uint32_t RingPixel(const TDIBX& from, const TDIBX& to, int32_t x, int32_t y, int64_t v, bool subtract) {
  v = std::clamp<int64_t>(v, 0, 511);
  const bool second = v > 255;
  const uint32_t g = uint32_t(second ? 511 - v : v);
  TDIBX one(1, 1, from.BitCount());
  one.Clear((second ? to : from).GetPixel(x, y));
  const uint32_t grey = one.MapColor(MakeColorRef(uint8_t(g), uint8_t(g), uint8_t(g)));
  if (subtract) one.FillRectSub(one.BoundsRect(), grey);
  else one.FillRectAdd(one.BoundsRect(), grey);
  return one.GetPixel(0, 0);
}

// Sets the row loops' speed level for a scope.
struct TSimdScope {
  explicit TSimdScope(TSimdLevel level) { SetSimdLevel(level); }
  ~TSimdScope() { SetSimdLevel(BestSimdLevel()); }
};

TEST(WipeRing, SpotAndRuleWipesOnEveryLayout) {
  for (const TSimdLevel level : {TSimdLevel::Scalar, BestSimdLevel()})
  for (const int32_t bits : {15, 16, 24, 32}) {
    const TSimdScope simd(level);
    SCOPED_TRACE(std::to_string(bits) + " bits, level " + std::to_string(int(level)));
    const int32_t W = 37, H = 23, cx = W / 2, cy = H / 2;
    TDIBX target(W, H, bits), from(W, H, bits), to(W, H, bits);
    PaintFrom(from);
    PaintTo(to);
    // The spot: L = Round (hypot (11, 18)) + 512 = 533; a pixel at distance n is at level
    // b - n (n measured back from the edge with reverse).
    for (const bool reverse : {false, true}) {
      auto w = Start(TKindCase{18, "", reverse}, target, from, to, 533);
      for (const int32_t p : {5, 260, 300, 520}) {
        w->TransitionPosition = p;
        w->Step();
        int bad = 0;
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            int64_t n = std::llround(std::hypot(double(y - cy), double(x - cx)));
            if (reverse) n = 21 - n;
            bad += target.GetPixel(x, y) != RingPixel(from, to, x, y, p - n, false);
          }
        EXPECT_EQ(bad, 0) << p << " " << reverse;
      }
    }
    // Through black with a rule picture: k := 768 p / D + 255, level k + g - 511.
    auto w = Start(TKindCase{21, "", false, INT_MIN, INT_MIN, true}, target, from, to, 768);
    TWipeRule rule;
    rule.Make(*w);
    for (const int32_t p : {100, 384, 700}) {
      w->TransitionPosition = p;
      w->Step();
      int bad = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const int64_t g = rule.Grey()[size_t(y * W + x)];
          bad += target.GetPixel(x, y) != RingPixel(from, to, x, y, p + 255 + g - 511, true);
        }
      EXPECT_EQ(bad, 0) << p;
    }
  }
}

// --- shapes of the mask kinds against the canvas --------------------------------------------

struct TSectorProbe : TWipeSectorMask {
  using TWipeSectorMask::TWipeSectorMask;
  bool BuildMask() override { return false; }
  void Fill(double a0, double sweep) {
    Setup();
    FillSector(a0, sweep, 255);
  }
};

TEST(WipeShapes, SectorsAndCirclesCoverWhatTheCanvasCovers) {
  for (const auto& [W, H] : {std::pair{40, 30}, {41, 29}, {7, 50}}) {
    TFlat f(W, H);
    TSectorProbe probe(f.target, f.to, f.from);
    // A pie about the centre larger than the target: the canvas's sector over it.
    const int32_t R = W + H;
    const TRect box{W / 2 - R, H / 2 - R, W / 2 + R, H / 2 + R};
    for (const auto& [a0, sweep] : {std::pair{-1.5, 0.5}, {0.3, 1.1}, {2.9, 3.0}, {-0.7, 3.5}, {4.4, 5.9},
                                    {1.0, -1.2}, {0.2, -4.0}, {0.0, 6.3}}) {
      probe.Fill(a0, sweep);
      const TRegion pie = TRegion::FromPie(box, a0, a0 + sweep);
      int bad = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) bad += (probe.Mask.GetPixel(x, y) == 255) != pie.Contains(x, y);
      EXPECT_EQ(bad, 0) << W << "x" << H << " " << a0 << " " << sweep;
    }
    // The circle of radius r about (W / 2, H / 2) is the canvas's ellipse in its box.
    auto w = f.Make(36, 100);
    auto* circle = dynamic_cast<TWipeCircle*>(w.get());
    for (const int32_t p : {10, 37, 64, 99}) {
      w->TransitionPosition = p;
      w->Step();
      const int32_t r = int32_t(circle->LastLevel);
      const TRegion disc = TRegion::FromEllipse(TRect{W / 2 - r, H / 2 - r, W / 2 + r, H / 2 + r});
      int bad = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) bad += (circle->Mask.GetPixel(x, y) == 255) != disc.Contains(x, y);
      EXPECT_EQ(bad, 0) << W << "x" << H << " r " << r;
    }
  }
}

// --- the fast loops against their references ------------------------------------------------

TEST(WipeFast, GreyOnFourBytesAtOnceIsEachByteSaturating) {
  for (uint32_t c = 0; c < 256; ++c)
    for (uint32_t g = 0; g < 256; ++g) {
      // The channel at each of the three positions, the others and the fourth byte set to
      // values that would show a carry or borrow leaking across.
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t px = (0xA5u << 24) | (0x7Fu * 0x010101u & ~(0xFFu << shift)) | (c << shift);
        const uint32_t add = wipes::AddGrey32(px, g * 0x010101u), sub = wipes::SubGrey32(px, g * 0x010101u);
        ASSERT_EQ((add >> shift) & 0xFF, std::min(255u, c + g)) << c << " " << g;
        ASSERT_EQ((sub >> shift) & 0xFF, c > g ? c - g : 0u) << c << " " << g;
        ASSERT_EQ(add >> 24, 0xA5u);
        ASSERT_EQ(sub >> 24, 0xA5u);
      }
    }
}

TEST(WipeFast, TwistLoopsDrawWhatTheSurfaceStretchDraws) {
  for (const int32_t kind : {27, 28})
    for (const int32_t bits : {8, 15, 16, 24, 32})
      for (const auto& [W, H] : {std::pair{37, 23}, {5, 64}, {1, 1}})
        for (const bool reverse : {false, true}) {
          TDIBX a(W, H, bits), b(W, H, bits), from(W, H, bits), to(W, H, bits);
          PaintFrom(from);
          PaintTo(to);
          auto fast = Start(TKindCase{kind, "", reverse}, a, from, to, 100);
          auto ref = Start(TKindCase{kind, "", reverse}, b, from, to, 100);
          dynamic_cast<TWipeTwist&>(*ref).UseSurfaceStretch = true;
          for (const int32_t p : {0, 10, 33, 50, 66, 90, 99}) {
            fast->TransitionPosition = ref->TransitionPosition = p;
            fast->Step();
            ref->Step();
            ASSERT_TRUE(SameImage(a.ToImage(), b.ToImage())) << kind << " " << bits << " " << W << "x" << H << " " << p;
          }
        }
}

// The ripple straight from its rule, pixel by pixel.
TDIBSurface RippleByTheRule(const TDIBX& from, const TDIBX& to, int32_t p0, int64_t p, int64_t D) {
  const int32_t W = from.Width(), H = from.Height(), cx = W / 2, cy = H / 2;
  const int64_t L = std::min(W / 2, H / 2) * 2 / 3, tooth = L / 4;
  const int64_t outer = std::llround(std::hypot(double(cx), double(cy)));
  const int64_t front = (outer + L) * p / D;
  TDIBX out(W, H, from.BitCount());
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // The quadrant pixel this one mirrors.
      const int32_t qx = x < (W + 1) / 2 ? x : W - 1 - x, qy = y < (H + 1) / 2 ? y : H - 1 - y;
      const double dx = qx - cx, dy = qy - cy, r = std::hypot(dx, dy);
      const int64_t d = std::llround(r);
      uint32_t v;
      if (d > front) {
        v = from.GetPixel(x, y);
      } else if (d + L - 1 - front < 0) {
        v = to.GetPixel(x, y);
      } else {
        const int64_t j = d + L - 1 - front;
        const int64_t wave = tooth > 0 ? (j % tooth) * p0 / tooth : 0;
        const int64_t c = r > 0 ? std::llround(dx / r * 65536) : 0, s = r > 0 ? std::llround(dy / r * 65536) : 0;
        int64_t sx = cx + (d + wave) * c / 65536, sy = cy + (d + wave) * s / 65536;
        if (sx >= 0 && sx < W && sy >= 0 && sy < H) {
          if (x != qx) sx = W - 1 - sx;
          if (y != qy) sy = H - 1 - sy;
          v = to.GetPixel(int32_t(sx), int32_t(sy));
        } else {
          v = to.GetPixel(x, y);
        }
      }
      out.SetPixel(x, y, v);
    }
  return out.ToImage();
}

TEST(WipeFast, RippleRowsDrawWhatItsRuleSays) {
  for (const int32_t bits : {8, 16, 24, 32})
    for (const auto& [W, H] : {std::pair{64, 48}, {51, 37}, {8, 200}})
      for (const int32_t p0 : {5, 17, -9}) {
        TDIBX target(W, H, bits), from(W, H, bits), to(W, H, bits);
        PaintFrom(from);
        PaintTo(to);
        auto w = Start(TKindCase{24, "", false, p0}, target, from, to, 100);
        for (const int32_t p : {0, 20, 45, 70, 99}) {
          w->TransitionPosition = p;
          w->Step();
          ASSERT_TRUE(SameImage(target.ToImage(), RippleByTheRule(from, to, p0, p, 100)))
              << bits << " " << W << "x" << H << " p0 " << p0 << " at " << p;
        }
      }
}

}  // namespace
}  // namespace kest
