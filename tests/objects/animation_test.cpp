// Frame animations and tiles over the update pass: frame timing with and without catching
// up, repeat, auto scrap and the play-end event, the last-frame wait, motions driving the
// index, tile scrolling and spacing, and the trails boxes and pictures leave behind.
#include <gtest/gtest.h>

#include "image_rig.h"
#include "script/parser.h"

namespace kest {
namespace {

using test::kBackPixel;
using test::Rgb;
using test::Solid;
using test::TImageRig;
using test::TPic;

// n frames of `ms` each, frame i a solid 2 x 2 of red i + 1.
std::vector<TPic> Frames(int32_t n, int32_t ms) {
  std::vector<TPic> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(Solid(2, 2, Rgb(uint8_t(i + 1), 0, 0), ms));
  return v;
}

TEST(FrameTiming, CatchUpOverSkippedFramesButNotInShortLists) {
  const struct {
    const char* what;
    int32_t frames;
    bool repeat;
    std::vector<int32_t> steps;    // frame times of the updates
    std::vector<int32_t> indexes;  // the frame shown after each
  } cases[] = {
      // 10 ms frames in a 35 ms update: frames 1 is skipped over, frame 2 reached.
      {"three frames, one long update", 3, false, {35}, {2}},
      {"three frames repeating, one long update", 3, true, {35}, {0}},
      // Two frames do not catch up: the second frame gets its whole time.
      {"two frames, long updates", 2, false, {35, 5, 4}, {1, 1, 1}},
      {"two frames repeating", 2, true, {35, 9, 1, 10}, {1, 1, 0, 1}},
      {"three frames repeating, 15 ms beat", 3, true, {15, 15, 15, 15}, {1, 0, 1, 0}},
      {"three frames, short updates", 3, false, {9, 1, 9, 1, 100}, {0, 1, 1, 2, 2}},
      {"one frame repeating", 1, true, {35, 35}, {0, 0}},
  };
  for (const auto& c : cases) {
    TImageRig r(8, 8);
    r.Put("a.zar", Frames(c.frames, 10));
    TKestImages* img = r.Image("img", "a.zar", 0, 0);
    img->SetProp(PR_REPEAT, TPropValue::OfBool(c.repeat));
    ASSERT_EQ(img->IntProp(PR_INDEX), 0) << c.what;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      r.Step(c.steps[i]);
      EXPECT_EQ(img->IntProp(PR_INDEX), c.indexes[i]) << c.what << ", update " << i;
    }
  }
}

TEST(FrameTiming, TheShownFrameIsDrawnAndSizesTheImage) {
  TImageRig r(8, 8);
  std::vector<TPic> f = Frames(2, 10);
  f[1] = Solid(3, 1, Rgb(9, 9, 9), 10);
  r.Put("a.zar", f);
  TKestImages* img = r.Image("img", "a.zar", 1, 1);
  r.Draw();
  EXPECT_EQ(r.Px(1, 1), Rgb(1, 0, 0));
  EXPECT_EQ(img->Width(), 2);
  r.Step(15);
  EXPECT_EQ(img->Width(), 3);
  EXPECT_EQ(img->Height(), 1);
  r.Draw();
  EXPECT_EQ(r.Px(3, 1), Rgb(9, 9, 9));
  EXPECT_EQ(r.Px(1, 2), kBackPixel);
  // PR_INDEX shows a frame; an index beyond the frames keeps the picture.
  img->SetProp(PR_INDEX, TPropValue::OfInt(0));
  EXPECT_EQ(img->Width(), 2);
  img->SetProp(PR_INDEX, TPropValue::OfInt(7));
  EXPECT_EQ(img->IntProp(PR_INDEX), 7);
  EXPECT_NE(img->Picture(), nullptr);
  EXPECT_EQ(img->IntProp(PR_COUNT), 2);
  r.Step(15);  // out of range: no timing
  EXPECT_EQ(img->IntProp(PR_INDEX), 7);
}

TEST(FrameTiming, PlayEndOnEveryUpdateButNeverTwiceWaiting) {
  TImageRig r(8, 8);
  r.Put("a.zar", Frames(3, 10));
  TKestImages* img = r.Image("img", "a.zar", 0, 0);
  img->SetProp(PR_ONPLAYEND, TPropValue::OfStr("ended"));
  EXPECT_TRUE(img->BoolProp(PR_PLAYING));
  r.Step(35);
  EXPECT_EQ(img->IntProp(PR_INDEX), 2);
  EXPECT_FALSE(img->BoolProp(PR_PLAYING));
  ASSERT_EQ(r.list.EventQueue().Count(), 1);
  EXPECT_EQ(r.list.EventQueue().At(0).handler, "ended");
  EXPECT_EQ(r.list.EventQueue().At(0).id, PR_ONPLAYEND);
  // Resting on the last frame it is due on every update, but one waiting event is enough.
  r.Step(15);
  r.Step(15);
  EXPECT_EQ(r.list.EventQueue().Count(), 1);
  EXPECT_EQ(r.hooks.posted, 1);
  // Once the handler has started the event is raised again.
  r.list.EventQueue().FirstWaiting()->level = 1;
  r.Step(15);
  EXPECT_EQ(r.list.EventQueue().Count(), 2);
  r.list.EventQueue().Clear();
  r.Step(15);
  EXPECT_EQ(r.list.EventQueue().Count(), 1);
  // Without a handler nothing is raised.
  img->SetProp(PR_ONPLAYEND, TPropValue::OfStr(""));
  r.list.EventQueue().Clear();
  r.Step(15);
  EXPECT_EQ(r.list.EventQueue().Count(), 0);
  // Repeat set on a finished animation starts it again at frame 0.
  img->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  EXPECT_EQ(img->IntProp(PR_INDEX), 0);
  EXPECT_TRUE(img->BoolProp(PR_PLAYING));
  r.Step(15);
  EXPECT_EQ(img->IntProp(PR_INDEX), 1);
}

TEST(FrameTiming, AutoScrapDestroysAFinishedAnimation) {
  TImageRig r(8, 8);
  r.Put("a.zar", Frames(3, 10));
  TKestImages* img = r.Image("img", "a.zar", 0, 0);
  img->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  img->SetProp(PR_ONPLAYEND, TPropValue::OfStr("ended"));
  r.Step(15);
  EXPECT_EQ(r.list.FindObject("img"), img);
  r.Step(15);
  EXPECT_EQ(r.list.FindObject("img"), nullptr);
  EXPECT_EQ(r.list.EventQueue().Count(), 0);  // destroyed instead of raising the event
  EXPECT_EQ(r.cache.Count(), 0);              // and its picture let go
}

TEST(FrameTiming, PicturesMadeAgainAfterADisplayChangeAreTakenUp) {
  TImageRig r(8, 8);
  r.Put("a.zar", Frames(3, 10));
  TKestImages* img = r.Image("img", "a.zar", 0, 0);
  img->SetProp(PR_INDEX, TPropValue::OfInt(1));
  const auto before = img->Picture();
  r.cache.ReloadAll(true);
  EXPECT_EQ(img->Picture(), before);  // held until the object takes the new ones
  r.list.RestoreSurfaces();
  EXPECT_NE(img->Picture(), before);
  EXPECT_EQ(img->Picture(), r.cache.Find("a.zar")->Frame(1)->Picture);
  r.Draw();
  EXPECT_EQ(r.Px(0, 0), Rgb(2, 0, 0));
}

TEST(FrameTiming, PausesHoldTheFrame) {
  TImageRig r(8, 8);
  r.Put("a.zar", Frames(3, 10));
  TKestImages* img = r.Image("img", "a.zar", 0, 0);
  img->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  img->SetProp(PR_ANIPAUSED, TPropValue::OfBool(true));
  r.Step(15);
  EXPECT_EQ(img->IntProp(PR_INDEX), 0);
  EXPECT_FALSE(img->BoolProp(PR_PLAYING));
  img->SetProp(PR_ANIPAUSED, TPropValue::OfBool(false));
  img->SetVisible(false);
  r.Step(15);
  EXPECT_EQ(img->IntProp(PR_INDEX), 0);
  // Showing it again restarts the frame's time from 0: the next update moves on at once.
  img->SetProp(PR_VISIBLE, TPropValue::OfBool(true));
  EXPECT_EQ(img->Remaining(), 0);
  r.Step(1);
  EXPECT_EQ(img->IntProp(PR_INDEX), 1);
  img->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  EXPECT_FALSE(img->BoolProp(PR_PLAYING));
  r.Step(50);
  EXPECT_EQ(img->IntProp(PR_INDEX), 1);
}

TEST(FrameTiming, TheLastFrameWaitsForItsExpression) {
  TImageRig r(8, 8);
  r.Put("a.zar", Frames(3, 10));
  TKestImages* img = r.Image("img", "a.zar", 0, 0);
  img->SetProp(PR_ONPLAYEND, TPropValue::OfStr("ended"));
  TBuildKestParser b;
  b.Compile("100");
  TMemoryStream ms;
  b.WriteTo(ms);
  ms.SetPosition(0);
  TKestParser wait;
  wait.LoadFromStream(ms);
  img->SetLastFrameWait(&wait);
  r.Step(15);
  r.Step(10);  // 25 ms: the last frame, with 10 + 100 ms
  ASSERT_EQ(img->IntProp(PR_INDEX), 2);
  EXPECT_EQ(img->Remaining(), 105);
  r.Step(100);
  EXPECT_EQ(r.list.EventQueue().Count(), 0);
  r.Step(5);
  EXPECT_EQ(r.list.EventQueue().Count(), 1);
  // A negative wait still ends the pass: repeating, the animation starts over.
  r.list.EventQueue().Clear();
  b = TBuildKestParser();
  b.Compile("-100000");
  TMemoryStream ms2;
  b.WriteTo(ms2);
  ms2.SetPosition(0);
  wait.LoadFromStream(ms2);
  img->SetLastFrameWait(&wait);
  img->SetProp(PR_REPEAT, TPropValue::OfBool(true));  // finished: frame 0 again
  ASSERT_EQ(img->IntProp(PR_INDEX), 0);
  r.Step(15);
  EXPECT_EQ(img->IntProp(PR_INDEX), 1);
  r.Step(15);  // frame 2 with 10 - 100000 ms: over at once, and round again
  EXPECT_EQ(img->IntProp(PR_INDEX), 0);
  EXPECT_EQ(img->Remaining(), 10);
}

// A motion that records what the picture kind asks of it.
class TFakeMotion : public TControlMotion {
 public:
  bool IsRunning() const override { return running; }
  bool Update() override {
    if (finishNext) {
      finishNext = false;
      running = false;
      return true;
    }
    return false;
  }
  void Restart() override {
    running = true;
    ++restarts;
  }
  int32_t Frame() const override { return 42; }
  int32_t FrameCount() const override { return 99; }
  void SetElapsed(int32_t ms) override { elapsed = ms; }
  bool running = true, finishNext = false;
  int restarts = 0;
  int32_t elapsed = -1;
};

TEST(FrameTiming, AMotionDrivesTheIndex) {
  TImageRig r(8, 8);
  r.Put("a.zar", Frames(3, 10));
  TKestImages* img = r.Image("img", "a.zar", 0, 0);
  auto motion = std::make_unique<TFakeMotion>();
  TFakeMotion* m = motion.get();
  img->AttachMotion(std::move(motion));
  EXPECT_EQ(img->IntProp(PR_INDEX), 42);
  EXPECT_EQ(img->IntProp(PR_COUNT), 99);
  img->SetProp(PR_INDEX, TPropValue::OfInt(3));
  EXPECT_EQ(m->elapsed, 50);  // trunc(3 x 16.666666666666668)
  img->SetProp(PR_INDEX, TPropValue::OfInt(1));
  EXPECT_EQ(m->elapsed, 16);
  img->SetProp(PR_ONPLAYEND, TPropValue::OfStr("ended"));
  m->finishNext = true;
  r.Step(15);
  EXPECT_EQ(r.list.EventQueue().Count(), 1);
  EXPECT_FALSE(img->BoolProp(PR_PLAYING));
  img->SetProp(PR_REPEAT, TPropValue::OfBool(true));  // a finished motion starts again
  EXPECT_EQ(m->restarts, 1);
  // A new source frees the motion.
  img->SetProp(PR_SOURCE, TPropValue::OfStr("b.zar"));
  EXPECT_EQ(img->GetMotion(), nullptr);
}

// --- tiles -------------------------------------------------------------------------------------

// A 4 x 3 pattern whose pixel (x, y) is Rgb(10 x + 1, 10 y + 1, 5).
TPic Pattern() {
  TPic p;
  p.keyed = false;
  for (int32_t y = 0; y < 3; ++y) {
    p.rows.emplace_back();
    for (int32_t x = 0; x < 4; ++x) p.rows.back().push_back(Rgb(uint8_t(10 * x + 1), uint8_t(10 * y + 1), 5));
  }
  return p;
}
uint32_t Pat(int64_t x, int64_t y) {
  x = ((x % 4) + 4) % 4, y = ((y % 3) + 3) % 3;
  return Rgb(uint8_t(10 * x + 1), uint8_t(10 * y + 1), 5);
}

TKestTile* MakeTile(TImageRig& r, TRect area) {
  auto* t = r.Make<TKestTile>(LT_TILE, "tile");
  t->SetProp(PR_SOURCE, TPropValue::OfStr("p.zar"));
  t->SetBounds(area.Left, area.Top, area.Width(), area.Height());
  return t;
}

TEST(Tiles, TheAreaIsCoveredAndScrolls) {
  TImageRig r(24, 16);
  r.Put("p.zar", {Pattern()});
  TKestTile* t = MakeTile(r, {2, 1, 20, 12});
  EXPECT_EQ(t->Width(), 18);  // a tile keeps its own size
  r.Draw();
  for (int32_t y = 1; y < 12; ++y)
    for (int32_t x = 2; x < 20; ++x) ASSERT_EQ(r.Px(x, y), Pat(x - 2, y - 1)) << x << "," << y;
  EXPECT_EQ(r.Px(20, 5), kBackPixel);
  for (const TKestPoint sc : {TKestPoint{1, 2}, TKestPoint{-3, 7}, TKestPoint{400, -401}}) {
    t->SetProp(PR_SCROLLX, TPropValue::OfInt(sc.X));
    t->SetProp(PR_SCROLLY, TPropValue::OfInt(sc.Y));
    r.Draw();
    for (int32_t y = 1; y < 12; ++y)
      for (int32_t x = 2; x < 20; ++x)
        ASSERT_EQ(r.Px(x, y), Pat(x - 2 + sc.X, y - 1 + sc.Y)) << sc.X << "," << sc.Y << " at " << x << "," << y;
  }
}

TEST(Tiles, PlaceIgnoresAnchorAndZoomAndFollowsTheParentsScroll) {
  TImageRig r(24, 16);
  r.Put("p.zar", {Pattern()});
  TKestTile* t = MakeTile(r, {2, 1, 10, 7});
  t->SetProp(PR_OFFSETX, TPropValue::OfInt(5));
  t->SetProp(PR_ZOOMX, TPropValue::OfInt(512));
  r.Step(15);
  EXPECT_EQ(t->DrawX(), 2);
  EXPECT_EQ(t->Width(), 8);
  // Zoomed 512 across: each pattern column twice.
  r.Draw();
  EXPECT_EQ(r.Px(2, 1), Pat(0, 0));
  EXPECT_EQ(r.Px(3, 1), Pat(0, 0));
  EXPECT_EQ(r.Px(4, 1), Pat(1, 0));
  EXPECT_EQ(r.Px(9, 2), Pat(3, 1));
  // A child of a tile moves with its scroll.
  TKestBox* kid = r.Box("kid", {3, 2, 4, 3}, MakeColorRef(255, 255, 255), t);
  EXPECT_EQ(kid->DrawX(), 5);
  t->SetProp(PR_SCROLLX, TPropValue::OfInt(2));
  EXPECT_EQ(kid->DrawX(), 3);
}

TEST(Tiles, DistancesSpaceTheCopies) {
  TImageRig r(24, 16);
  r.Put("p.zar", {Pattern()});
  TKestTile* t = MakeTile(r, {0, 0, 20, 10});
  t->SetProp(PR_DISTANCEX, TPropValue::OfInt(2));
  t->SetProp(PR_DISTANCEY, TPropValue::OfInt(1));
  r.Draw();
  // Copies every 6 columns and 4 rows: pattern, then the gap.
  EXPECT_EQ(r.Px(0, 0), Pat(0, 0));
  EXPECT_EQ(r.Px(3, 2), Pat(3, 2));
  EXPECT_EQ(r.Px(4, 0), kBackPixel);
  EXPECT_EQ(r.Px(5, 0), kBackPixel);
  EXPECT_EQ(r.Px(6, 0), Pat(0, 0));
  EXPECT_EQ(r.Px(0, 3), kBackPixel);
  EXPECT_EQ(r.Px(7, 5), Pat(1, 1));
  // A distance not below the tile's size is no spacing.
  t->SetProp(PR_DISTANCEX, TPropValue::OfInt(4));
  t->SetProp(PR_DISTANCEY, TPropValue::OfInt(-1));
  r.Draw();
  EXPECT_EQ(r.Px(4, 3), Pat(0, 0));
}

TEST(Tiles, MaskHitsFollowThePattern) {
  TImageRig r(24, 16);
  TPic p = Pattern();
  p.mask = {{0, 255, 255, 0}, {0, 255, 255, 0}, {0, 255, 255, 0}};
  r.Put("p.zar", {p});
  TKestTile* t = MakeTile(r, {0, 0, 20, 10});
  t->SetProp(PR_CAPTUREMASK, TPropValue::OfBool(true));
  auto at = [&](int32_t x, int32_t y) {
    TKestControl* c = r.list.ActiveScreen()->HitTest({x, y}, kHitLeft);
    return c == t;
  };
  EXPECT_FALSE(at(0, 0));
  EXPECT_TRUE(at(1, 0));
  EXPECT_TRUE(at(5, 7));
  EXPECT_FALSE(at(7, 7));
  t->SetProp(PR_SCROLLX, TPropValue::OfInt(1));
  EXPECT_TRUE(at(0, 0));
  EXPECT_FALSE(at(2, 0));
  t->SetProp(PR_DISTANCEX, TPropValue::OfInt(2));
  EXPECT_FALSE(at(4, 0));  // a gap
  r.Draw();
}

// --- trails ------------------------------------------------------------------------------------

TEST(Trails, AStillBoxLeavesNoCopies) {
  TImageRig r(40, 20);
  TKestBox* box = r.Box("box", {2, 2, 10, 10}, MakeColorRef(255, 255, 255));
  box->SetProp(PR_BLURSPAN, TPropValue::OfInt(50));
  box->SetProp(PR_BLURDELAY, TPropValue::OfInt(500));
  for (int i = 0; i < 40; ++i) r.Step(15);
  EXPECT_EQ(r.Trails(), 0);
}

TEST(Trails, AMovingBoxLeavesCopiesThatFadeAndDie) {
  TImageRig r(40, 20);
  TKestBox* box = r.Box("box", {2, 2, 10, 10}, MakeColorRef(255, 255, 255));
  box->SetProp(PR_BLURSPAN, TPropValue::OfInt(50));
  box->SetProp(PR_BLURDELAY, TPropValue::OfInt(500));
  box->SetPriority(3);
  box->SetLeft(20);
  r.Step(25);
  EXPECT_EQ(r.Trails(), 0);  // half a span
  r.Step(25);
  ASSERT_EQ(r.Trails(), 1);
  auto* trail = dynamic_cast<TKestBlurBox*>(r.list.FindObject("box0"));
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->IntProp(PR_COMPOTYPE), LT_BOX);
  EXPECT_EQ(trail->IntProp(PR_DELAY), 500);
  EXPECT_EQ(trail->Priority(), 2);
  EXPECT_EQ(trail->DrawX(), 20);
  EXPECT_EQ(trail->Width(), 8);
  EXPECT_EQ(trail->TrailSource(), box);
  // Updated in the pass that made it: 25 ms of 500, start 127 (255 / 2).
  EXPECT_EQ(trail->Alpha(), 127 - 6);  // 127 x 25 / 500 = 6.35
  // Drawn under its source: the box covers it where both lie.
  EXPECT_EQ(r.list.ActiveScreen()->Children().back(), box);
  // Half its life: 127 x 250 / 500 = 63.5, to even 64.
  r.Step(225);
  EXPECT_EQ(trail->Alpha(), 127 - 64);
  // It dies at its life.
  r.Step(249);
  EXPECT_NE(r.list.FindObject("box0"), nullptr);
  r.Step(1);
  EXPECT_EQ(r.list.FindObject("box0"), nullptr);
  // Only a change makes a copy: the box stood still since.
  EXPECT_EQ(r.Trails(), 0);
}

TEST(Trails, PictureTrailsShareThePictureAndSurviveTheirSource) {
  TImageRig r(40, 20);
  r.Put("a.zar", {Solid(4, 4, 0xFF0000)});
  TKestImages* img = r.Image("img", "a.zar", 2, 2);
  img->SetProp(PR_ALPHA, TPropValue::OfInt(300));
  img->SetProp(PR_BLURSPAN, TPropValue::OfInt(15));
  img->SetProp(PR_BLURDELAY, TPropValue::OfInt(100));
  img->SetLeft(10);
  r.Step(15);
  auto* trail = dynamic_cast<TKestBlurImage*>(r.list.FindObject("img0"));
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->Life().StartAlpha, 256 + 22);  // an additive picture leaves additive trails
  EXPECT_EQ(trail->Picture(), img->Picture());
  EXPECT_EQ(trail->DrawX(), 10);
  EXPECT_EQ(trail->IntProp(PR_COMPOTYPE), 0);
  r.Draw();
  const uint32_t withSource = r.Px(11, 3);
  // The source goes; the cache lets the picture go; the trail still holds it.
  r.list.Delete(img);
  EXPECT_EQ(r.cache.Count(), 0);
  ASSERT_NE(trail->Picture(), nullptr);
  r.Step(15);
  EXPECT_EQ(r.list.FindObject("img0"), trail);
  // Frames of a source that is gone are no longer shown.
  r.Draw();
  EXPECT_EQ(r.Px(11, 3), kBackPixel);
  EXPECT_NE(withSource, kBackPixel);
  for (int i = 0; i < 6; ++i) r.Step(15);
  EXPECT_EQ(r.list.FindObject("img0"), nullptr);
  r.Draw();
}

TEST(Trails, AStillImagesOwnPictureKeepsShowingAfterItGoes) {
  TImageRig r(40, 20);
  r.Put("a.zar", {Solid(4, 4, 0xFF0000)});
  auto* img = r.list.Create<TKestImage>();
  img->SetName("still");
  img->SetParent(r.list.ActiveScreen());
  img->SetSource("a.zar");
  img->SetProp(PR_BLURSPAN, TPropValue::OfInt(15));
  img->SetProp(PR_BLURDELAY, TPropValue::OfInt(1000));
  img->SetLeft(10);
  r.Step(15);
  TKestObject* trail = r.list.FindObject("still0");
  ASSERT_NE(trail, nullptr);
  r.list.Delete(img);
  r.Draw();
  // Its picture was the still image's own: the trail keeps showing it, at alpha
  // 127 - round(127 x 15 / 1000) = 125 over (10, 20, 30).
  EXPECT_EQ(r.Px(11, 3), Rgb(129, 10, 15));
}

TEST(Trails, TrailsOfTilesAreTiles) {
  TImageRig r(40, 20);
  r.Put("p.zar", {Pattern()});
  TKestTile* t = MakeTile(r, {0, 0, 8, 6});
  t->SetProp(PR_BLURSPAN, TPropValue::OfInt(15));
  t->SetProp(PR_BLURDELAY, TPropValue::OfInt(100));
  t->SetProp(PR_SCROLLX, TPropValue::OfInt(3));  // a scroll is a change
  r.Step(15);
  auto* trail = dynamic_cast<TKestBlurTile*>(r.list.FindObject("tile0"));
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->IntProp(PR_COMPOTYPE), LT_TILE);
  EXPECT_EQ(trail->ScrollX(), 3);
  EXPECT_EQ(trail->Width(), 8);
  EXPECT_EQ(trail->Alpha(), 127 - 19);  // 127 x 15 / 100 = 19.05
}

}  // namespace
}  // namespace kest
