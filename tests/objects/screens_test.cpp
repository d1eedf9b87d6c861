// The two screens on a headless screen manager: dirty rectangles and their merging, the
// drawing order, what each frame presents, the update pass, flips with and without a
// transition, reset and the owner's stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <set>

#include "gfx/piccodecs.h"
#include "tests/support/golden.h"
#include "gfx/screenman.h"
#include "gfx/wipes.h"
#include "gfx/zarnman.h"
#include "platform/headless/headless_host.h"
#include "test_kinds.h"
#include "gfx/zarns.h"
#include "vfs/records.h"
#include "vfs/vrmanager.h"
#include "vfs/streams.h"

namespace kest {
namespace {

using test::TTestComponent;
using test::TTestControl;

constexpr TColorRef kRed = MakeColorRef(255, 0, 0), kGreen = MakeColorRef(0, 200, 0),
                    kBlue = MakeColorRef(0, 0, 255), kGrey = MakeColorRef(40, 40, 40),
                    kYellow = MakeColorRef(250, 220, 0), kWhite = MakeColorRef(255, 255, 255),
                    kMagenta = MakeColorRef(200, 0, 200);

TEST(ClipList, NearRectanglesMerge) {
  const struct {
    const char* what;
    std::vector<TRect> added;
    std::vector<TRect> expect;
  } cases[] = {
      {"20 pixels apart across: one rectangle", {{0, 0, 10, 10}, {30, 0, 40, 10}}, {{0, 0, 40, 10}}},
      {"21 pixels apart across: two", {{0, 0, 10, 10}, {31, 0, 40, 10}}, {{0, 0, 10, 10}, {31, 0, 40, 10}}},
      {"20 pixels apart down: one", {{0, 0, 10, 10}, {0, 30, 10, 40}}, {{0, 0, 10, 40}}},
      {"21 pixels apart down: two", {{0, 0, 10, 10}, {0, 31, 10, 40}}, {{0, 0, 10, 10}, {0, 31, 10, 40}}},
      {"the new one before the listed one", {{30, 0, 40, 10}, {0, 0, 10, 10}}, {{0, 0, 40, 10}}},
      {"inside a listed one: unchanged", {{0, 0, 50, 50}, {10, 10, 20, 20}}, {{0, 0, 50, 50}}},
      {"empty ones are ignored", {{5, 5, 5, 9}, {0, 0, 0, 0}}, {}},
      // The union with the first reaches the second, which is then swallowed too.
      {"a union absorbs further rectangles",
       {{0, 0, 10, 10}, {100, 0, 110, 10}, {25, 0, 80, 10}},
       {{0, 0, 110, 10}}},
      {"far corners stay apart", {{0, 0, 10, 10}, {100, 100, 110, 110}}, {{0, 0, 10, 10}, {100, 100, 110, 110}}},
  };
  for (const auto& c : cases) {
    TClipList l;
    for (const TRect& r : c.added) l.Add(r);
    EXPECT_EQ(l.Rects(), c.expect) << c.what;
  }
  TClipList l;
  l.Add({0, 0, 50, 50});
  l.Clear();
  EXPECT_FALSE(l.Changed());
  l.Add({0, 0, 50, 50});
  EXPECT_TRUE(l.Changed());
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.Get(0), (TRect{0, 0, 50, 50}));
}

// The merging rule written plainly: scan for the first listed rectangle within the near
// distance (in 64 bits), swallow it and add the union again.
std::vector<TRect> PlainMerge(const std::vector<TRect>& added) {
  std::vector<TRect> list;
  const auto near = [](const TRect& l, const TRect& n) {
    constexpr int64_t d = TClipList::kNearDistance;
    return !(int64_t(l.Right) + d < n.Left || int64_t(l.Bottom) + d < n.Top || n.Right < int64_t(l.Left) - d ||
             n.Bottom < int64_t(l.Top) - d);
  };
  for (const TRect& r : added) {
    if (r.IsEmpty()) continue;
    TRect n = r;
    for (;;) {
      auto it = std::find_if(list.begin(), list.end(), [&](const TRect& l) { return near(l, n); });
      if (it == list.end()) {
        list.push_back(n);
        break;
      }
      const TRect l = *it;
      if (n.Left >= l.Left && n.Top >= l.Top && n.Right <= l.Right && n.Bottom <= l.Bottom) break;
      list.erase(it);
      n = TRect{std::min(l.Left, n.Left), std::min(l.Top, n.Top), std::max(l.Right, n.Right),
                std::max(l.Bottom, n.Bottom)};
    }
  }
  return list;
}

// The list searches several rectangles at a time; it must end with the same rectangles in
// the same order as the plain rule, for scattered small areas (long lists), crowded ones
// (many merges) and areas at the ends of the coordinate range.
TEST(ClipList, TheFastSearchMergesExactlyAsThePlainRule) {
  std::mt19937 rng(11);
  const auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  for (int round = 0; round < 60; ++round) {
    std::vector<TRect> added;
    const int32_t span = round % 3 == 0 ? 4000 : round % 3 == 1 ? 300 : 0;
    for (int i = 0; i < 400; ++i) {
      TRect r;
      if (span > 0) {
        const int32_t x = pick(0, span), y = pick(0, span);
        r = TRect{x, y, x + pick(0, 6), y + pick(0, 6)};
      } else {
        // Near the ends of the range, where widening by the near distance would overflow.
        const int32_t x = pick(0, 1) ? pick(kMin, kMin + 60) : pick(kMax - 60, kMax - 1);
        const int32_t y = pick(0, 1) ? pick(kMin, kMin + 60) : pick(kMax - 60, kMax - 1);
        r = TRect{x, y, x + pick(1, int32_t(std::min<int64_t>(10, int64_t(kMax) - x))),
                  y + pick(1, int32_t(std::min<int64_t>(10, int64_t(kMax) - y)))};
        if (pick(0, 9) == 0) r = TRect{kMin, pick(kMin, 0), kMax, kMax};
      }
      added.push_back(r);
    }
    TClipList l;
    for (const TRect& r : added) l.Add(r);
    ASSERT_EQ(l.Rects(), PlainMerge(added)) << "round " << round;
  }
}

TEST(ClipList, AddDirtyRectClampsToTheScreen) {
  TKestBaseList list;
  list.SetWidth(100);
  list.SetHeight(50);
  TKestBase* s = list.ActiveScreen();
  s->ClearDirty();
  s->AddDirtyRect({-10, -10, 10, 10});
  s->AddDirtyRect({200, 0, 300, 10});  // wholly outside: ignored
  s->AddDirtyRect({90, 40, 120, 70});
  EXPECT_EQ(s->DirtyRects(), (std::vector<TRect>{{0, 0, 10, 10}, {90, 40, 100, 50}}));
}

// A main list on a headless window of w x h.
struct TScene {
  TVirtualClock clock;
  THeadlessWindow window;
  TScreenManager screen;
  TKestBaseList list;

  TScene(int32_t w, int32_t h) : window(clock, nullptr, w, h, "t"), screen(window, h, w, h, w) {
    test::RegisterTestKinds();
    list.SetScreenManager(&screen);
    list.SetWidth(w);
    list.SetHeight(h);
  }
  TTestControl* Box(const std::string& name, TRect r, TColorRef color, int32_t priority = 0,
                    TKestControl* parent = nullptr) {
    auto* c = static_cast<TTestControl*>(list.CreateByKind(LT_BOX));
    c->SetName(name);
    c->fill = true;
    c->SetColor(color);
    c->SetBounds(r.Left, r.Top, r.Width(), r.Height());
    c->SetPriority(priority);
    c->SetParent(parent ? parent : list.ActiveScreen());
    return c;
  }
  void Frame() {
    list.Draw();
    list.Present();
  }
  TDIBX& Out() { return screen.ScreenSurface(); }
  TColorRef At(int32_t x, int32_t y) { return Out().Image().PixelToColor(Out().GetPixel(x, y)); }
};

// Compares a surface with a PNG under tests/objects/golden; KEST_UPDATE_GOLDEN=1 writes it.
void ExpectGolden(const TCustomDIBX& surface, const std::string& name) {
  testing_support::ExpectSurfaceAsGolden(surface, std::string(KEST_SOURCE_DIR) + "/tests/objects/golden/" + name);
}

TEST(Screens, OverlappingBoxesDrawInPriorityOrder) {
  TScene s(48, 32);
  s.list.SetColor(kGrey);
  s.Box("a", {4, 4, 24, 18}, kRed);
  s.Box("b", {14, 10, 34, 24}, kGreen);  // the same priority: after "a" by name
  s.Box("c", {8, 2, 18, 30}, kBlue, -1);  // lower priority: under both
  TTestControl* top = s.Box("z", {28, 2, 44, 14}, kYellow, 5);
  TTestControl* kid = s.Box("k", {10, 6, 30, 10}, kWhite, 0, top);  // cut at its parent's right edge
  (void)kid;
  TTestControl* clipped = s.Box("d", {2, 22, 46, 30}, kMagenta, 9);
  clipped->SetClip(20, 2, 8, 4);  // only that part shows
  TTestControl* hidden = s.Box("h", {0, 0, 48, 32}, kWhite, 99);
  hidden->SetVisible(false);
  s.Frame();
  ExpectGolden(s.Out(), "overlap.png");
  // The same facts, read off the picture.
  EXPECT_EQ(s.At(15, 12), kGreen);   // b over a and c
  EXPECT_EQ(s.At(10, 5), kRed);      // a over c
  EXPECT_EQ(s.At(10, 26), kBlue);    // c alone
  EXPECT_EQ(s.At(40, 8), kWhite);    // the child over its parent
  EXPECT_EQ(s.At(46, 8), kGrey);     // the child's part beyond its parent is not drawn
  EXPECT_EQ(s.At(25, 26), kMagenta); // inside d's clip
  EXPECT_EQ(s.At(20, 27), kGrey);    // d outside its clip
  EXPECT_EQ(s.At(13, 25), kBlue);    // c, not d
  EXPECT_EQ(s.At(1, 1), kGrey);      // background
}

TEST(Screens, AMovedObjectRedrawsItsOldAndNewAreasOnly) {
  TScene s(200, 100);
  s.list.SetColor(kGrey);
  TTestControl* box = s.Box("box", {10, 10, 30, 30}, kRed);
  TTestControl* other = s.Box("other", {150, 60, 190, 90}, kBlue);
  s.Frame();
  ASSERT_EQ(s.window.PresentLog().back(), (std::vector<TFrameRect>{{0, 0, 200, 100}}));  // the first frame is whole
  // Paint marks outside both areas: a frame that touches them would overwrite them.
  const uint32_t mark = s.Out().MapColor(kWhite);
  s.Out().SetPixel(160, 70, mark);
  s.Out().SetPixel(5, 50, mark);
  other->draws = 0;
  box->SetLeft(100);
  s.Frame();
  EXPECT_EQ(s.window.PresentLog().back(), (std::vector<TFrameRect>{{10, 10, 20, 20}, {100, 10, 20, 20}}));
  EXPECT_EQ(s.At(20, 20), kGrey);
  EXPECT_EQ(s.At(110, 20), kRed);
  EXPECT_EQ(s.At(160, 70), kWhite);
  EXPECT_EQ(s.At(5, 50), kWhite);
  EXPECT_TRUE(s.list.ActiveScreen()->DirtyRects().empty());
  // Nothing changed: nothing presented.
  const size_t presents = s.window.PresentLog().size();
  s.Frame();
  EXPECT_EQ(s.window.PresentLog().size(), presents);
  // A move of a few pixels gives one merged rectangle.
  box->SetTop(14);
  s.Frame();
  EXPECT_EQ(s.window.PresentLog().back(), (std::vector<TFrameRect>{{100, 10, 20, 24}}));
}

TEST(Screens, AScrappedObjectLeavesThePictureBeforeItIsDestroyed) {
  TScene s(64, 32);
  s.list.SetColor(kGrey);
  TTestControl* a = s.Box("a", {4, 4, 20, 20}, kRed);
  s.Frame();
  ASSERT_EQ(s.At(10, 10), kRed);
  a->Scrap();
  s.Frame();
  EXPECT_EQ(s.At(10, 10), kGrey);
  EXPECT_EQ(s.list.IndexOf(a), 0);  // still registered until the update pass ends
  TTestControl* b = s.Box("b", {30, 4, 40, 20}, kBlue);
  s.Frame();
  s.list.Delete(b);  // deleted at once: its area is redrawn too
  s.Frame();
  EXPECT_EQ(s.At(35, 10), kGrey);
}

TEST(Screens, UpdatePassDeletesScrappedObjectsAtItsEnd) {
  TScene s(64, 32);
  TTestControl* a = s.Box("a", {0, 0, 4, 4}, kRed);
  TTestControl* b = s.Box("b", {0, 0, 4, 4}, kRed);
  TTestControl* c = s.Box("c", {0, 0, 4, 4}, kRed);
  TTestControl* d = s.Box("d", {0, 0, 4, 4}, kRed);
  TTestComponent* t = static_cast<TTestComponent*>(s.list.CreateByKind(LT_TIMER));
  std::vector<int> seen;
  // a scraps c during the pass: c is neither updated nor destroyed before the end.
  a->onUpdate = [&] {
    c->Scrap();
    seen.push_back(s.list.IndexOf(c));
  };
  // b deletes a, which was updated before it: nothing is skipped or repeated.
  b->onUpdate = [&] { s.list.Delete(a); };
  int cUpdates = -1;
  d->onUpdate = [&] {
    seen.push_back(s.list.IndexOf(c));
    cUpdates = c->updates;
  };
  s.list.Update();
  EXPECT_EQ(seen, (std::vector<int>{2, 1}));  // still registered while the pass runs
  EXPECT_EQ(b->updates, 1);
  EXPECT_EQ(cUpdates, 0);
  EXPECT_EQ(d->updates, 1);
  EXPECT_EQ(t->updates, 1);
  EXPECT_EQ(s.list.GetObjectCount(), 3);
  EXPECT_EQ(s.list.IndexOf(c), -1);
  // An object that answers true is destroyed at once; the one after it still updates.
  b->finishNow = true;
  b->onUpdate = nullptr;
  d->onUpdate = nullptr;
  s.list.Update();
  EXPECT_EQ(s.list.GetObjectCount(), 2);
  EXPECT_EQ(d->updates, 2);
  EXPECT_EQ(t->updates, 2);
}

// A motion that finishes at its second update.
class TEndingMotion : public TControlMotion {
 public:
  bool Update() override { return ++n == 2; }
  int n = 0;
};

TEST(Screens, AFinishedMotionRaisesPlayEndOrScrapsItsControl) {
  struct THooks : TObjectHooks {
    std::vector<std::pair<std::string, int32_t>> events;
    void EventDue(TKestObject& o, int32_t id) override { events.push_back({o.Name(), id}); }
  } hooks;
  TScene s(16, 8);
  s.list.SetHooks(&hooks);
  TTestControl* quiet = s.Box("quiet", {0, 0, 2, 2}, kRed);  // no handler: nothing raised
  TTestControl* loud = s.Box("loud", {0, 0, 2, 2}, kRed);
  TTestControl* gone = s.Box("gone", {0, 0, 2, 2}, kRed);
  loud->onPlayEnd = "end.kss";
  gone->autoScrap = true;
  gone->onPlayEnd = "never.kss";
  for (TTestControl* c : {quiet, loud, gone}) c->AttachMotion(std::make_unique<TEndingMotion>());
  s.list.Update();
  EXPECT_TRUE(hooks.events.empty());
  EXPECT_EQ(s.list.GetObjectCount(), 3);
  s.list.Update();  // the motions end: once
  EXPECT_EQ(hooks.events, (std::vector<std::pair<std::string, int32_t>>{{"loud", PR_ONPLAYEND}}));
  EXPECT_EQ(s.list.FindObject("gone"), nullptr);  // destroyed at once
  EXPECT_EQ(s.list.GetObjectCount(), 2);
  s.list.Update();
  EXPECT_EQ(hooks.events.size(), 1u);
  s.list.SetHooks(nullptr);
}

TEST(Screens, ACrossFadeAtHalfTime) {
  TScene s(16, 8);
  s.list.Screen(0)->SetColor(kRed);
  s.list.Screen(1)->SetColor(kBlue);
  TTestControl* onBack = s.Box("g", {0, 0, 4, 8}, kGreen, 0, s.list.BackScreen());
  (void)onBack;
  s.Frame();
  ASSERT_EQ(s.At(8, 4), kRed);
  TWipeDefaults defaults;
  s.list.SetWipeDefaults(&defaults);
  // The flip command keeps the index and drives the position.
  TCustomWipe* w = s.list.SetActiveScreen(0, 1, 0, false, 0, 1000);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(s.list.TransitionKind(), 1);
  EXPECT_EQ(s.list.GetTransitionDuration(), 1000);
  // Both screens now draw into their own pictures; the shown one got the frame's copy.
  EXPECT_EQ(s.list.ActiveScreen()->GetSurface(), s.list.ActiveScreen()->OwnSurface());
  s.list.SetTransitionPosition(500);
  s.Frame();
  EXPECT_EQ(s.window.PresentLog().back(), (std::vector<TFrameRect>{{0, 0, 16, 8}}));
  // alpha 128 of the back screen over the shown one: (128 * to + 127 * from) / 256.
  auto mix = [](int to, int from) { return (128 * to + 127 * from) / 256; };
  EXPECT_EQ(s.At(8, 4), MakeColorRef(uint8_t(mix(0, 255)), 0, uint8_t(mix(255, 0))));
  EXPECT_EQ(s.At(1, 4), MakeColorRef(uint8_t(mix(0, 255)), uint8_t(mix(200, 0)), 0));
  // A second flip call while it runs only moves the position.
  EXPECT_EQ(s.list.SetActiveScreen(0, 1, 0, false, 1000, 1000), w);
  // The end: the other index with reset frees it and redraws both screens whole.
  EXPECT_EQ(s.list.SetActiveScreen(1, 0, 0, true, 0, 0), nullptr);
  EXPECT_EQ(s.list.TransitionKind(), 0);
  EXPECT_EQ(s.list.Screen(0)->DirtyRects(), (std::vector<TRect>{{0, 0, 16, 8}}));
  EXPECT_EQ(s.list.Screen(1)->DirtyRects(), (std::vector<TRect>{{0, 0, 16, 8}}));
  s.Frame();
  EXPECT_EQ(s.At(8, 4), kBlue);
  EXPECT_EQ(s.At(1, 4), kGreen);
  EXPECT_EQ(s.window.PresentLog().back(), (std::vector<TFrameRect>{{0, 0, 16, 8}}));
}

TEST(Screens, TheFlipSnapshotShowsWhatIsPending) {
  TScene s(24, 12);
  s.list.SetColor(kGrey);
  TTestControl* a = s.Box("a", {0, 0, 4, 4}, kRed);
  s.Frame();
  a->SetLeft(10);  // not drawn yet
  std::unique_ptr<TDIBX> snap = s.list.TakeSnapshot();
  ASSERT_EQ(snap->Width(), 24);
  ASSERT_EQ(snap->Height(), 12);
  EXPECT_EQ(snap->BitCount(), s.list.SurfaceBitCount());
  EXPECT_EQ(snap->Image().PixelToColor(snap->GetPixel(11, 1)), kRed);
  EXPECT_EQ(snap->Image().PixelToColor(snap->GetPixel(1, 1)), kGrey);
  // The change is still presented with the next frame.
  EXPECT_FALSE(s.list.ActiveScreen()->DirtyRects().empty());
  s.Frame();
  EXPECT_EQ(s.window.PresentLog().back(), (std::vector<TFrameRect>{{0, 0, 14, 4}}));
}

TEST(Screens, PicturesAreMadeAgainAfterADisplayChange) {
  TScene s(16, 8);
  TVrFileManager files;
  files.AddArchive("");
  TZarnFrameList z;
  TZarnFrame& f = z.AddFrame();
  f.Image.SetSize(2, 2, 24);
  f.Image.Fill(0x00FF00);
  TMemoryStream zs;
  z.Write(zs, TZarnWriteOptions{});
  const std::vector<uint8_t> bytes = zs.TakeBytes();
  files.MemoryCollection().AddMemoryEntry("g.zar")->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  TZarnSource src;
  src.Files = &files;
  TZarnCollection cache(src);
  s.list.SetImageCache(&cache);
  int owner = 0;
  TZarnItem* item = cache.Acquire(&owner, "g.zar", false, false);
  const std::shared_ptr<TDIBX> before = item->Frame(0)->Picture;
  s.list.SetActiveScreen(0, 1, 0, false, 0, 100);
  s.Frame();
  s.list.ReleaseSurfaces();
  EXPECT_EQ(s.list.Transition(), nullptr);
  EXPECT_EQ(s.list.Screen(0)->OwnSurface(), nullptr);
  EXPECT_EQ(s.list.Screen(1)->OwnSurface(), nullptr);
  s.list.RestoreSurfaces();
  ASSERT_NE(s.list.Screen(1)->OwnSurface(), nullptr);
  EXPECT_EQ(s.list.Screen(1)->OwnSurface()->Width(), 16);
  EXPECT_NE(item->Frame(0)->Picture, before);  // remade at the current layout
  EXPECT_EQ(item->Frame(0)->Picture->GetPixel(1, 1), 0x00FF00u);
  EXPECT_EQ(s.list.Screen(0)->DirtyRects(), (std::vector<TRect>{{0, 0, 16, 8}}));
  cache.ReleaseItem(item, &owner);
}

TEST(Screens, ARulePictureReachesTheTransitionThroughTheImageCache) {
  TScene s(16, 8);
  TVrFileManager files;
  files.AddArchive("");
  TZarnFrameList z;
  TZarnFrame& f = z.AddFrame();
  f.Image.SetSize(2, 1, 24);
  f.Image.SetPixel(0, 0, 0x000000);
  f.Image.SetPixel(1, 0, 0xFFFFFF);
  TMemoryStream zs;
  z.Write(zs, TZarnWriteOptions{});
  const std::vector<uint8_t> bytes = zs.TakeBytes();
  files.MemoryCollection().AddMemoryEntry("rule.zar")->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  TZarnSource src;
  src.Files = &files;
  TZarnCollection cache(src);
  s.list.SetImageCache(&cache);
  // The rule wipe at a quarter: k = 383, so white pixels are half way and black ones not
  // yet started; the picture repeats across the screen.
  for (const char* file : {"rule.zar", "missing.zar"}) {
    SCOPED_TRACE(file);
    auto* w = dynamic_cast<TWipeMask*>(s.list.SetActiveScreen(0, 19, 0, true, 250, 1000));
    ASSERT_NE(w, nullptr);
    w->SetParamFile(file);
    w->Setup();
    s.Frame();
    const bool rule = file == std::string("rule.zar");
    EXPECT_EQ(w->Mask.GetPixel(0, 3), rule ? 0u : 127u);
    EXPECT_EQ(w->Mask.GetPixel(1, 3), 127u);
    EXPECT_EQ(w->Mask.GetPixel(14, 7), rule ? 0u : 127u);
  }
  EXPECT_EQ(cache.Count(), 0);  // read outside the cache
}

TEST(Screens, SixteenBitScreens) {
  TVirtualClock clock;
  THeadlessWindow window(clock, nullptr, 16, 8, "t");
  TScreenManager screen(window, 8, 16, 8, 16, 16);
  test::RegisterTestKinds();
  TKestBaseList list;
  list.SetScreenManager(&screen);
  list.SetWidth(16);
  list.SetHeight(8);
  list.SetColor(kBlue);
  EXPECT_EQ(list.BackScreen()->OwnSurface()->BitCount(), 16);
  auto* c = static_cast<TTestControl*>(list.CreateByKind(LT_BOX));
  c->fill = true;
  c->SetColor(kRed);
  c->SetBounds(0, 0, 4, 4);
  c->SetParent(list.ActiveScreen());
  list.Draw();
  list.Present();
  TDIBX& out = screen.ScreenSurface();
  EXPECT_EQ(out.GetPixel(1, 1), out.MapColor(kRed));
  EXPECT_EQ(out.GetPixel(8, 5), out.MapColor(kBlue));
  EXPECT_EQ(window.LastFrame().pixels[1 * 16 + 1], 0xFFFF0000u);
}

TEST(Screens, TheInspectorFramesAHighlightedControl) {
  TScene s(16, 16);
  TTestControl* a = s.Box("a", {4, 4, 12, 12}, kRed);
  a->SetHighlighted(true);
  s.Frame();
  // A 2-pixel band of the 2 x 2 pattern inside its rectangle: white on the diagonal.
  EXPECT_EQ(s.At(4, 4), kWhite);
  EXPECT_EQ(s.At(5, 4), 0);
  EXPECT_EQ(s.At(5, 5), kWhite);
  EXPECT_EQ(s.At(11, 11), kWhite);
  EXPECT_EQ(s.At(8, 8), kRed);
  EXPECT_EQ(s.At(3, 3), 0);
}

TEST(Screens, FlippingMovesTheFocusOnlyToTheShownScreen) {
  TScene s(32, 16);
  TTestControl* a = s.Box("a", {0, 0, 4, 4}, kRed);
  s.list.Input().SetFocusedDirect(a);
  s.list.Input().ClearRefocus();
  s.list.SetActiveScreen(0, 0, 0, true, 0, 0);  // stays shown: the focus stays
  EXPECT_EQ(s.list.Input().FocusedControl(), a);
  EXPECT_FALSE(s.list.Input().RefocusRequested());
  s.list.SetActiveScreen(1, 0, 0, true, 0, 0);
  EXPECT_EQ(s.list.Input().FocusedControl(), nullptr);
  EXPECT_TRUE(s.list.Input().RefocusRequested());
  // An unknown kind starts nothing.
  EXPECT_EQ(s.list.SetActiveScreen(1, 39, 0, false, 0, 100), nullptr);
  EXPECT_EQ(s.list.TransitionKind(), 0);
}

TEST(Screens, ANestedListComposesIntoItsOwnSurface) {
  test::RegisterTestKinds();
  TKestBaseList nested;
  nested.SetWidth(10);
  nested.SetHeight(6);
  ASSERT_NE(nested.GetSurface(), nullptr);
  EXPECT_EQ(nested.GetSurface()->BitCount(), 32);
  nested.SetColor(kBlue);
  auto* c = static_cast<TTestControl*>(nested.CreateByKind(LT_BOX));
  c->fill = true;
  c->SetColor(kRed);
  c->SetBounds(2, 2, 3, 3);
  c->SetParent(nested.ActiveScreen());
  nested.Draw();
  nested.Present();  // no screen manager: the lists are cleared
  EXPECT_TRUE(nested.ActiveScreen()->DirtyRects().empty());
  const TDIBX& out = static_cast<const TDIBX&>(*nested.GetSurface());
  EXPECT_EQ(out.Image().PixelToColor(out.GetPixel(3, 3)), kRed);
  EXPECT_EQ(out.Image().PixelToColor(out.GetPixel(0, 0)), kBlue);
  // The back screen keeps a picture of its own.
  ASSERT_NE(nested.BackScreen()->OwnSurface(), nullptr);
  EXPECT_EQ(nested.BackScreen()->OwnSurface()->Width(), 10);
}

TEST(Screens, SortingSurvivesAnInconsistentOrder) {
  TScene s(32, 16);
  std::mt19937 rng(11);
  std::vector<TTestControl*> kids;
  for (int i = 0; i < 40; ++i) kids.push_back(s.Box("n" + std::to_string(i), {0, 0, 1, 1}, kRed, int32_t(rng() % 3)));
  // Trails of random sources and alphas: their rules disagree with the priorities, so
  // the comparison is no strict order.
  for (int i = 0; i < 40; i += 2) {
    kids[size_t(i)]->trail = true;
    kids[size_t(i)]->alpha = int32_t(rng() % 600);
    kids[size_t(i)]->trailSource = kids[rng() % kids.size()];
  }
  const std::set<TKestControl*> before(s.list.ActiveScreen()->Children().begin(),
                                       s.list.ActiveScreen()->Children().end());
  for (int round = 0; round < 50; ++round) {
    kids[rng() % kids.size()]->SetPriority(int32_t(rng() % 5));
    s.list.ActiveScreen()->SortChildren();
    const auto& now = s.list.ActiveScreen()->Children();
    ASSERT_EQ(now.size(), before.size());
    ASSERT_EQ(std::set<TKestControl*>(now.begin(), now.end()), before);
  }
}

TEST(Screens, ResetGivesFreshScreensOfTheSameSize) {
  TScene s(32, 16);
  TTestControl* a = s.Box("a", {0, 0, 4, 4}, kRed);
  (void)a;
  s.list.CreateByKind(LT_TIMER);
  s.list.EventQueue().Post(TSenderRef{"a", 1}, "h.kss", {}, 33);
  const uint64_t oldSerial = s.list.Screen(0)->Serial();
  s.list.SetActiveScreen(0, 1, 0, false, 0, 100);
  s.list.Reset();
  EXPECT_EQ(s.list.GetObjectCount(), 0);
  EXPECT_EQ(s.list.EventQueue().Count(), 0);
  EXPECT_EQ(s.list.Transition(), nullptr);
  EXPECT_NE(s.list.Screen(0)->Serial(), oldSerial);
  EXPECT_EQ(s.list.Screen(0)->Name(), kScreen0Name);
  EXPECT_EQ(s.list.Screen(1)->Name(), kScreen1Name);
  EXPECT_EQ(s.list.ActiveScreen()->Width(), 32);
  EXPECT_EQ(s.list.BackScreen()->OwnSurface()->Height(), 16);
  EXPECT_EQ(s.list.FindObject("a"), nullptr);
}

TEST(Screens, TheSceneRoundTripsThroughTheStream) {
  TScene s(40, 20);
  s.list.SetColor(kGrey);
  TTestControl* a = s.Box("a", {1, 2, 10, 10}, kRed, 3);
  s.Box("kid", {1, 1, 2, 2}, kBlue, 0, a);
  s.Box("back", {5, 5, 6, 6}, kGreen, 0, s.list.BackScreen());
  auto* t = static_cast<TTestComponent*>(s.list.CreateByKind(LT_TIMER));
  t->SetName("t");
  t->delay = 250;
  s.list.CreateByKind(LT_TIMER)->Scrap();  // never written
  s.list.EventQueue().Post(s.list.SenderOf(*t), "tick.kss", {"x"}, 33);
  s.list.Input().SetFocusedDirect(a);
  TMemoryStream ms;
  s.list.SaveToStream(ms);
  const std::vector<uint8_t> saved = ms.Bytes();

  TScene back(40, 20);
  back.list.SetWidth(8);  // the stored size is applied
  back.list.SetHeight(8);
  ms.SetPosition(0);
  back.list.LoadFromStream(ms, kObjectStreamVersion);
  EXPECT_EQ(ms.Position(), ms.Size());
  EXPECT_EQ(back.list.Width(), 40);
  EXPECT_EQ(back.list.ActiveScreen()->OwnSurface()->Width(), 40);
  EXPECT_EQ(back.list.Screen(0)->Name(), kScreen0Name);
  EXPECT_EQ(back.list.Screen(0)->Color(), kGrey);
  auto* a2 = dynamic_cast<TTestControl*>(back.list.FindObject("a"));
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a2->Priority(), 3);
  EXPECT_EQ(a2->GetChildCount(), 1);
  ASSERT_NE(back.list.FindObject("back"), nullptr);
  EXPECT_EQ(back.list.FindObject("back")->Parent(), back.list.BackScreen());
  auto* t2 = dynamic_cast<TTestComponent*>(back.list.FindObject("t"));
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->delay, 250);
  EXPECT_EQ(back.list.GetObjectCount(), 4);
  ASSERT_EQ(back.list.EventQueue().Count(), 1);
  EXPECT_TRUE(back.list.Senders().Alive(back.list.EventQueue().At(0).sender));
  EXPECT_EQ(back.list.EventQueue().At(0).sender.name, "t");
  EXPECT_EQ(back.list.Input().FocusedControl(), a2);
  EXPECT_FALSE(back.list.Input().RefocusRequested());
  // Both screens are redrawn whole after loading.
  EXPECT_EQ(back.list.Screen(1)->DirtyRects(), (std::vector<TRect>{{0, 0, 40, 20}}));
  a2->fill = true;  // (the test kind's own switch is not saved)
  back.Frame();
  EXPECT_EQ(back.At(3, 5), kRed);
  EXPECT_EQ(back.At(30, 15), kGrey);
  // Saved again, the same bytes.
  TMemoryStream again;
  back.list.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), saved);

}

// Events of the screens, with the second screen in front: each comes back from the
// front or back screen it was raised by, and a script told its sender's name reaches that
// screen (the first screen's name stands for the one in front).
TEST(Screens, ScreenSendersComeBackAsTheScreensTheyWere) {
  TScene s(40, 20);
  s.list.SetActiveIndex(1);
  s.list.EventQueue().Post(s.list.SenderOf(*s.list.ActiveScreen()), "front.kss", {}, 1);
  s.list.EventQueue().Post(s.list.SenderOf(*s.list.BackScreen()), "back.kss", {}, 2);
  for (int k = 0; k < 2; ++k) {
    const TSenderRef& r = s.list.EventQueue().At(k).sender;
    EXPECT_EQ(s.list.FindObject(s.list.Senders().NameOf(r)), s.list.FindBySerial(r.serial)) << k;
  }
  TMemoryStream ms;
  s.list.SaveToStream(ms);
  TScene back(40, 20);
  ms.SetPosition(0);
  back.list.LoadFromStream(ms, kObjectStreamVersion);
  ASSERT_EQ(back.list.EventQueue().Count(), 2);
  EXPECT_EQ(back.list.FindBySerial(back.list.EventQueue().At(0).sender.serial), back.list.ActiveScreen());
  EXPECT_EQ(back.list.FindBySerial(back.list.EventQueue().At(1).sender.serial), back.list.BackScreen());
  EXPECT_EQ(back.list.ActiveScreen(), back.list.Screen(1));
  TMemoryStream again;
  back.list.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), ms.Bytes());
}

// A control record as a version-118 writer made it, without children.
void WriteControl118(TStream& s, const std::string& name, int32_t w, int32_t h) {
  WriteString(s, name);
  WriteInt(s, 0);  // priority
  WriteInt(s, 0);  // priority offset
  for (int32_t v : {0, 0, w, h, 0, 0}) WriteInt(s, v);
  WriteBool(s, false);  // position zoomed
  for (int i = 0; i < 4; ++i) WriteInt(s, 0);  // clip
  WriteBool(s, false);  // animation paused
  WriteBool(s, true);   // visible
  WriteInt(s, 0);       // colour
  for (int i = 0; i < 4; ++i) WriteInt(s, 0);
  WriteByte(s, 0);         // ignore mouse
  WriteString(s, "");      // cursor
  for (int i = 0; i < 9; ++i) WriteString(s, "");
  WriteBool(s, false);  // handle key
  for (int i = 0; i < 5; ++i) WriteString(s, "");
  WriteInt(s, 0);  // children
}

TEST(Screens, AVersion118SceneLeavesTheFocusToTheRefocusLogic) {
  TMemoryStream ms;
  WriteInt(ms, 24);
  WriteInt(ms, 12);
  WriteInt(ms, 1);  // the second screen is shown
  WriteControl118(ms, std::string(kScreen0Name), 24, 12);
  WriteControl118(ms, std::string(kScreen1Name), 24, 12);
  WriteInt(ms, 0);  // components
  WriteInt(ms, 0);  // events
  const int64_t end = ms.Position();
  WriteString(ms, "x");  // beyond what 118 has: not read
  ms.SetPosition(0);
  TScene s(8, 8);
  s.list.Input().ClearRefocus();
  s.list.LoadFromStream(ms, 118);
  EXPECT_EQ(ms.Position(), end);
  EXPECT_EQ(s.list.ActiveIndex(), 1);
  EXPECT_EQ(s.list.Width(), 24);
  EXPECT_TRUE(s.list.Input().RefocusRequested());
}

TEST(Screens, DamagedScenesFailCleanly) {
  TScene s(16, 8);
  s.Box("a", {0, 0, 4, 4}, kRed);
  TMemoryStream ms;
  s.list.SaveToStream(ms);
  const std::vector<uint8_t> good = ms.Bytes();
  auto load = [&](std::vector<uint8_t> bytes) {
    TScene t(8, 8);
    TMemoryStream m(std::move(bytes));
    t.list.LoadFromStream(m, kObjectStreamVersion);
  };
  auto patch = [&](size_t at, int32_t v) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    return b;
  };
  EXPECT_THROW(load(patch(8, 2)), EKestBadData);    // an active index beyond the two screens
  EXPECT_THROW(load(patch(8, -1)), EKestBadData);
  EXPECT_THROW(load(patch(0, 1 << 20)), EKestBadData);  // a scene beyond the caps
  EXPECT_THROW(load(patch(0, -4)), EKestBadData);
  // The first screen's own width (after the sizes, the index, its name, priorities, tag,
  // left and top): a plausible one loads, a huge one is refused.
  constexpr size_t kScreenWidth = 12 + 10 + 4 + 4 + 4 + 4 + 4;
  {
    TScene t(8, 8);
    TMemoryStream m(patch(kScreenWidth, 17));
    t.list.LoadFromStream(m, kObjectStreamVersion);
    EXPECT_EQ(t.list.Screen(0)->Width(), 17);
    EXPECT_EQ(t.list.Screen(0)->OwnSurface()->Width(), 17);
  }
  EXPECT_THROW(load(patch(kScreenWidth, 100000)), EKestBadData);
  for (size_t cut = 0; cut < good.size(); cut += 7)
    EXPECT_THROW(load(std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(cut))), EKest) << cut;
}

}  // namespace
}  // namespace kest
