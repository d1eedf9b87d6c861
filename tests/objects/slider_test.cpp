// Sliders, scroll bars and gauges through the input phase and the update pass: the thumb's
// place, dragging, track jumps and paging, the arrows' repeat on the clock, keys, the
// events' values, drawing from the part pictures, the gauge's loss animation and streams.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/piccodecs.h"
#include "image_rig.h"
#include "objects/litemex_slider.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::Rgb;
using test::TImageRig;
using test::TPic;

// Equal columns of the given pixels, unkeyed.
TPic Columns(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
  TPic p;
  p.keyed = false;
  p.rows.assign(size_t(h), {});
  for (auto& row : p.rows)
    for (uint32_t px : pixels) row.insert(row.end(), size_t(w), px);
  return p;
}

TPropValue I(int32_t v) { return TPropValue::OfInt(v); }
TPropValue S(const std::string& v) { return TPropValue::OfStr(v); }

// Parts: a track 200 x 4 (left half red 1, right half red 2), a thumb 10 x 10 (red 11, 12,
// 13 by state), buttons 8 x 8 (red 21 ... 26); a scroll track 110 x 4; a gauge 10 x 6
// (fill red 31, loss red 32) and a vertical one 6 x 10.
struct TSliderRig : TImageRig {
  int32_t frameMs = 10;
  TSliderRig() : TImageRig(300, 260) {
    RegisterSliderKinds();
    Put("t.zar", {Columns(200, 4, {Rgb(1, 0, 0), Rgb(2, 0, 0)})});
    Put("tv.zar", {Columns(4, 200, {Rgb(1, 0, 0), Rgb(2, 0, 0)})});
    Put("st.zar", {Columns(110, 4, {Rgb(1, 0, 0), Rgb(2, 0, 0)})});
    Put("u.zar", {Columns(10, 10, {Rgb(11, 0, 0), Rgb(12, 0, 0), Rgb(13, 0, 0)})});
    Put("b.zar", {Columns(8, 8, {Rgb(21, 0, 0), Rgb(22, 0, 0), Rgb(23, 0, 0), Rgb(24, 0, 0), Rgb(25, 0, 0),
                                 Rgb(26, 0, 0)})});
    Put("g.zar", {Columns(10, 6, {Rgb(31, 0, 0), Rgb(32, 0, 0)})});
  }
  template <class T = TKestSlider>
  T* Slider(int32_t kind, const std::string& track, bool vertical, int32_t x = 10, int32_t y = 10) {
    auto* s = Make<T>(kind, "s");
    s->SetProp(PR_ALPHA, I(255));
    s->SetProp(PR_SMALLCHANGE, I(1));
    s->SetProp(PR_ORIENTATION, I(vertical ? 1 : 0));
    s->SetProp(PR_SOURCE, S(track));
    s->SetProp(PR_THUMBSOURCE, S("u.zar"));
    s->SetProp(PR_BUTTONSOURCE, S("b.zar"));
    s->SetProp(PR_MAX, I(100));
    s->SetProp(PR_ONNOTIFY, S("n.kss"));
    s->SetProp(PR_ONHOLD, S("h.kss"));
    s->SetProp(PR_ONRELEASE, S("r.kss"));
    s->SetLeft(x);
    s->SetTop(y);
    return s;
  }
  void Frame() {
    list.Input().ProcessInput(frameMs);
    Step(frameMs);
  }
  void MoveTo(int32_t x, int32_t y) {
    list.Input().PointerMoved(x, y);
    Frame();
  }
  void Down() {
    list.Input().ButtonDown(TMouseButton::Left);
    Frame();
  }
  void Up() {
    list.Input().ButtonUp();
    Frame();
  }
  // The arguments of the events of an id queued so far ("" for none); the queue is emptied.
  std::vector<std::string> Take(int32_t id) {
    std::vector<std::string> out;
    TTimerList& q = list.EventQueue();
    for (int32_t i = 0; i < q.Count(); ++i)
      if (q.At(i).id == id) out.push_back(q.At(i).args.empty() ? std::string() : q.At(i).args[0]);
    q.Clear();
    return out;
  }
  uint32_t Red(int32_t x, int32_t y) { return Px(x, y) >> 16; }
};

using Strings = std::vector<std::string>;

TEST(Slider, SizesAndTheThumbsPlaceFollowTheValue) {
  // A horizontal slider: track 200 + thumb 10 + two buttons of 8; its thumb's centre sits
  // 100 pixels along the track at 50 of 0 ... 100. Vertically the same, 100 pixels up.
  TSliderRig r;
  TKestSlider* h = r.Slider(LT_SLIDER, "t.zar", false);
  h->SetProp(PR_VALUE, I(50));
  EXPECT_EQ(h->Width(), 226);
  EXPECT_EQ(h->Height(), 10);
  EXPECT_EQ(h->ThumbPosition(), 100);
  EXPECT_EQ(h->TrackRect(), (TRect{23, 13, 223, 17}));
  const TRect t = h->ThumbRect();
  EXPECT_EQ(t.Left + t.Width() / 2, h->TrackRect().Left + 100);
  EXPECT_EQ(h->ButtonRect(1), (TRect{228, 11, 236, 19}));
  h->SetProp(PR_ORIENTATION, I(1));  // the track picture stays: its length is now its height
  EXPECT_EQ(h->Height(), 4 + 10 + 16);
  h->SetProp(PR_SOURCE, S("tv.zar"));
  EXPECT_EQ(h->Width(), 10);
  EXPECT_EQ(h->Height(), 226);
  const TRect vt = h->ThumbRect(), track = h->TrackRect();
  EXPECT_EQ(track.Bottom - (vt.Top + vt.Height() / 2), 100);
  // A bar size replaces the track's length along the orientation.
  h->SetProp(PR_BARSIZE, I(100));
  EXPECT_EQ(h->Height(), 126);
  EXPECT_EQ(h->ThumbPosition(), 50);

  // A scroll bar of 0 ... 10 with a 110-pixel track and a 10-pixel thumb: 10 pixels a unit,
  // the thumb inside the track.
  TSliderRig q;
  TKestSlider* sb = q.Slider<TKestScrollbar>(LT_SCROLLBAR, "st.zar", false);
  sb->SetProp(PR_MAX, I(10));
  EXPECT_EQ(sb->Width(), 110 + 16);
  for (int32_t v : {0, 3, 10}) {
    sb->SetProp(PR_VALUE, I(v));
    EXPECT_EQ(sb->ThumbPosition(), 10 * v);
    EXPECT_EQ(sb->ThumbRect().Left, sb->TrackRect().Left + 10 * v);
  }
  // Halves round to even: 1 of 0 ... 40 over 110 - 10 pixels is 2.5.
  sb->SetProp(PR_MAX, I(40));
  sb->SetProp(PR_VALUE, I(1));
  EXPECT_EQ(sb->ThumbPosition(), 2);
}

TEST(Slider, TheValueReadsLimitedAndTheStoredOneStays) {
  TSliderRig r;
  TKestSlider* s = r.Slider(LT_SLIDER, "t.zar", false);
  s->SetProp(PR_VALUE, I(150));
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 100);
  EXPECT_EQ(s->ThumbPosition(), 200);
  s->SetProp(PR_MAX, I(200));
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 150);
  // Script writes raise no event.
  EXPECT_TRUE(r.Take(PR_ONNOTIFY).empty());
  // The widest range there is: no overflow on the way to the thumb.
  s->SetProp(PR_MIN, I(INT32_MIN));
  s->SetProp(PR_MAX, I(INT32_MAX));
  s->SetProp(PR_VALUE, I(INT32_MAX));
  EXPECT_EQ(s->ThumbPosition(), 200);
}

TEST(Slider, ATrackClickJumpsAndTheThumbDragsWithItsGrab) {
  // Clicks at the track's left end, middle and right end; the events carry the values.
  TSliderRig r;
  TKestSlider* s = r.Slider(LT_SLIDER, "t.zar", false);
  s->SetProp(PR_VALUE, I(50));
  struct TCase { int32_t x; int32_t value; };
  for (const TCase c : {TCase{23, 0}, TCase{222, 100}, TCase{123, 50}, TCase{24, 0}}) {
    r.MoveTo(c.x, 15);
    r.Down();
    EXPECT_EQ(s->ReadProp(PR_VALUE).Int, c.value) << c.x;
    EXPECT_EQ(s->DragMode(), TKestSlider::kThumb);
    r.Up();
    EXPECT_EQ(s->DragMode(), TKestSlider::kNoDrag);
  }
  r.Take(0);
  s->SetProp(PR_VALUE, I(50));
  // Grabbed 2 pixels right of its centre, the thumb keeps the grab while dragged; far past
  // the end it stops at max.
  r.MoveTo(125, 12);
  EXPECT_EQ(s->ThumbState(), 1);
  r.Down();
  EXPECT_EQ(s->ThumbState(), 2);
  EXPECT_EQ(r.Take(PR_ONHOLD).size(), 1u);
  r.MoveTo(145, 40);
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 60);
  r.MoveTo(146, 40);  // 60.5: halves go to even, no change
  r.MoveTo(147, 40);
  r.MoveTo(900, 40);
  EXPECT_EQ(r.Take(PR_ONNOTIFY), (Strings{"60", "61", "100"}));
  r.Up();
  EXPECT_EQ(r.Take(PR_ONRELEASE).size(), 1u);
  EXPECT_EQ(s->ThumbState(), 0);  // released away from the thumb
  // Paused, or with no range, a press does nothing.
  s->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  r.MoveTo(23, 15);
  r.Down();
  r.Up();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 100);
}

TEST(Slider, ArrowsRepeatAfter300MsThenEvery50WhileThePointerStaysOnThem) {
  TSliderRig r;
  TKestSlider* s = r.Slider(LT_SLIDER, "t.zar", false);
  r.MoveTo(230, 15);  // the right arrow
  r.Down();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 1);  // at once
  EXPECT_EQ(s->ButtonState(1), 2);
  for (int i = 0; i < 29; ++i) r.Frame();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 1);
  r.Frame();  // 300 ms
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 2);
  for (int i = 0; i < 10; ++i) r.Frame();  // 100 ms more: two steps
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 4);
  // Off the arrow the repeat pauses, the press goes on; back on it steps again.
  r.MoveTo(150, 40);
  for (int i = 0; i < 20; ++i) r.Frame();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 4);
  EXPECT_EQ(s->ButtonState(1), 0);
  EXPECT_EQ(s->DragMode(), TKestSlider::kButton1);
  r.MoveTo(231, 14);
  for (int i = 0; i < 4; ++i) r.Frame();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 5);
  r.Up();
  EXPECT_EQ(s->ButtonState(1), 1);  // still under the pointer
  EXPECT_EQ(r.Take(PR_ONNOTIFY), (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(r.Take(PR_ONRELEASE).empty());  // only a thumb drag ends with the release event
}

TEST(Slider, ArrowsAndKeysStepByOrientationAndKind) {
  // The top arrow of a vertical slider increases, of a vertical scroll bar decreases; Up
  // increases a vertical slider, Down a vertical scroll bar.
  struct TCase {
    int32_t kind;
    bool vertical;
    int32_t key;     // 0: the top (left) arrow clicked
    int32_t change;
  };
  const TCase cases[] = {
      {LT_SLIDER, false, 0, -1},     {LT_SLIDER, true, 0, +1},     {LT_SCROLLBAR, true, 0, -1},
      {LT_SCROLLBAR, false, 0, -1},  {LT_SLIDER, false, 39, +1},   {LT_SLIDER, false, 37, -1},
      {LT_SLIDER, true, 38, +1},     {LT_SLIDER, true, 40, -1},    {LT_SCROLLBAR, true, 40, +1},
      {LT_SCROLLBAR, true, 38, -1},  {LT_SCROLLBAR, false, 39, +1}, {LT_SLIDER, true, 39, 0},
  };
  for (const TCase& c : cases) {
    TSliderRig r;
    const bool bar = c.kind == LT_SCROLLBAR;
    TKestSlider* s = bar ? r.Slider<TKestScrollbar>(c.kind, "st.zar", c.vertical)
                         : r.Slider(c.kind, c.vertical ? "tv.zar" : "t.zar", c.vertical);
    s->SetProp(PR_VALUE, I(5));
    s->SetProp(PR_SMALLCHANGE, I(3));
    if (c.key == 0) {
      const TRect b = s->ButtonRect(0);
      r.MoveTo(b.Left + 2, b.Top + 2);
      r.Down();
      r.Up();
    } else {
      s->SetHandleKey(true);
      r.list.Input().SetFocus(s);
      r.list.Input().KeyMessageDown(c.key, false);
      r.Frame();
      r.list.Input().KeyMessageUp(c.key);
    }
    EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 5 + 3 * c.change) << c.kind << " " << c.vertical << " " << c.key;
  }
  // Keys stop at the ends.
  TSliderRig r;
  TKestSlider* s = r.Slider(LT_SLIDER, "t.zar", false);
  s->SetProp(PR_VALUE, I(99));
  s->SetProp(PR_SMALLCHANGE, I(5));
  s->SetHandleKey(true);
  r.list.Input().SetFocus(s);
  r.list.Input().KeyMessageDown(39, false);
  r.Frame();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 100);
  EXPECT_EQ(r.Take(PR_ONNOTIFY), Strings{"100"});
}

TEST(Scrollbar, TheTrackPagesTowardThePointerUntilTheThumbReachesIt) {
  TSliderRig r;
  auto* s = r.Slider<TKestScrollbar>(LT_SCROLLBAR, "st.zar", false);
  s->SetProp(PR_MAX, I(10));
  s->SetProp(PR_LARGECHANGE, I(3));
  // Track 18 ... 128; thumb at 18. A press at 100 pages forward by 3, then every 50 ms
  // after 300 while the pointer lies past the thumb's end.
  r.MoveTo(100, 15);
  r.Down();
  EXPECT_EQ(s->DragMode(), TKestSlider::kPageOn);
  EXPECT_TRUE(s->TrackLit());
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 3);
  for (int i = 0; i < 30; ++i) r.Frame();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 6);
  for (int i = 0; i < 5; ++i) r.Frame();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 9);  // thumb 108 ... 118: past the pointer now
  for (int i = 0; i < 10; ++i) r.Frame();
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 9);
  EXPECT_FALSE(s->TrackLit());
  r.Up();
  EXPECT_EQ(s->DragMode(), TKestSlider::kNoDrag);
  // Before the thumb it pages back.
  r.MoveTo(20, 15);
  r.Down();
  EXPECT_EQ(s->DragMode(), TKestSlider::kPageBack);
  EXPECT_EQ(s->ReadProp(PR_VALUE).Int, 6);
  r.Up();
  EXPECT_EQ(r.Take(PR_ONNOTIFY), (Strings{"3", "6", "9", "6"}));
}

TEST(Slider, DrawsTheTrackHalvesAroundTheThumbAndTheLooksOfItsParts) {
  TSliderRig r;
  TKestSlider* s = r.Slider(LT_SLIDER, "t.zar", false);
  s->SetProp(PR_VALUE, I(50));
  r.MoveTo(230, 15);
  r.Draw();
  EXPECT_EQ(r.Red(30, 14), 2u);   // before the thumb: the right half
  EXPECT_EQ(r.Red(200, 14), 1u);  // after it: the left half
  EXPECT_EQ(r.Red(120, 11), 11u);  // the thumb, normal
  EXPECT_EQ(r.Red(12, 12), 21u);   // the left arrow, normal
  EXPECT_EQ(r.Red(230, 12), 25u);  // the right arrow under the pointer
  // A vertical slider fills from the bottom.
  s->SetProp(PR_ORIENTATION, I(1));
  s->SetProp(PR_SOURCE, S("tv.zar"));
  r.Draw();
  const TRect t = s->TrackRect();
  EXPECT_EQ(r.Red(t.Left + 1, t.Bottom - 10), 2u);
  EXPECT_EQ(r.Red(t.Left + 1, t.Top + 10), 1u);
  // Without a track picture nothing is drawn.
  s->SetProp(PR_SOURCE, S(""));
  EXPECT_EQ(s->Width(), 0);
  r.Draw();
  EXPECT_EQ(r.Px(12, 12), test::kBackPixel);
}

TEST(Slider, AMaskedArrowIsHitOnlyWhereItsMaskIsSet) {
  TSliderRig r;
  TPic b = Columns(8, 8, {Rgb(21, 0, 0), Rgb(22, 0, 0), Rgb(23, 0, 0), Rgb(24, 0, 0), Rgb(25, 0, 0), Rgb(26, 0, 0)});
  b.mask.assign(8, std::vector<uint8_t>(48, 255));
  for (auto& row : b.mask)
    for (int x = 24; x < 28; ++x) row[size_t(x)] = 0;  // button 1's left half is see-through
  r.Put("bm.zar", {b});
  TKestSlider* s = r.Slider(LT_SLIDER, "t.zar", false);
  s->SetProp(PR_BUTTONSOURCE, S("bm.zar"));
  const TRect b1 = s->ButtonRect(1);
  EXPECT_FALSE(s->ButtonHit(1, TKestPoint{b1.Left + 1, b1.Top + 1}));
  EXPECT_TRUE(s->ButtonHit(1, TKestPoint{b1.Left + 5, b1.Top + 1}));
  EXPECT_TRUE(s->ButtonHit(0, TKestPoint{s->ButtonRect(0).Left + 1, b1.Top + 1}));
  // The track's mask repeats along a track longer than its picture.
  TPic t = Columns(4, 4, {Rgb(1, 0, 0), Rgb(2, 0, 0)});
  t.mask.assign(4, std::vector<uint8_t>{0, 255, 255, 255, 255, 255, 255, 255});
  r.Put("tm.zar", {t});
  s->SetProp(PR_SOURCE, S("tm.zar"));
  s->SetProp(PR_BARSIZE, I(40));
  const TRect tr = s->TrackRect();
  EXPECT_FALSE(s->TrackHit(TKestPoint{tr.Left + 36, tr.Top}));
  EXPECT_TRUE(s->TrackHit(TKestPoint{tr.Left + 37, tr.Top}));
}

TEST(TileFrame, CopiesStartInsideThePatternAndMirroredRunFromTheFarEdge) {
  TKestImageData f;
  f.Picture = std::make_shared<TDIBX>(4, 1, 32);
  for (int x = 0; x < 4; ++x) f.Picture->SetPixel(x, 0, uint32_t(x + 1));  // 1 2 3 4
  auto row = [&](bool mirrorX, int32_t offset, TRect clip) {
    TDIBX s(8, 1, 32);
    s.ClipRect = clip;
    TileFrame(s, TRect{0, 0, 8, 1}, f, 255, false, mirrorX, 0, offset, TRect{1, 0, 4, 1});  // pattern 2 3 4
    std::vector<uint32_t> out;
    for (int x = 0; x < 8; ++x) out.push_back(s.GetPixel(x, 0) & 0xFF);
    return out;
  };
  using V = std::vector<uint32_t>;
  EXPECT_EQ(row(false, 0, {}), (V{2, 3, 4, 2, 3, 4, 2, 3}));
  EXPECT_EQ(row(false, 4, {}), (V{3, 4, 2, 3, 4, 2, 3, 4}));
  EXPECT_EQ(row(false, -1, {}), (V{4, 2, 3, 4, 2, 3, 4, 2}));
  EXPECT_EQ(row(true, 1, {}), (V{4, 3, 2, 4, 3, 2, 4, 3}));
  EXPECT_EQ(row(false, 1, {3, 0, 6, 1}), (V{0, 0, 0, 3, 4, 2, 0, 0}));
  // An empty pattern draws nothing (and does not loop).
  TDIBX s(8, 1, 32);
  TileFrame(s, TRect{0, 0, 8, 1}, f, 255, false, false, 0, 0, TRect{2, 0, 2, 1});
  EXPECT_EQ(s.GetPixel(0, 0) & 0xFF, 0u);
}

TEST(Gauge, ADecreaseShowsTheLossForTheHoldTimeThenItShrinks) {
  TSliderRig r;
  auto* g = r.Make<TKestGauge>(LT_GAUGE, "g");
  g->SetProp(PR_ALPHA, I(255));
  g->SetProp(PR_SOURCE, S("g.zar"));
  g->SetProp(PR_BARSIZE, I(100));
  g->SetProp(PR_MAX, I(100));
  g->SetProp(PR_DURATION, I(500));
  g->SetProp(PR_DELAY, I(1000));
  g->SetProp(PR_VALUE, I(80));
  for (int i = 0; i < 100 && g->Animation(); ++i) r.Step(10);  // grows to 80
  EXPECT_EQ(g->Shown(), 80);
  EXPECT_FALSE(g->ReadProp(PR_PLAYING).Flag);
  g->SetProp(PR_VALUE, I(30));
  EXPECT_EQ(g->Shown(), 30);
  EXPECT_EQ(g->Loss(), 50);
  EXPECT_TRUE(g->ReadProp(PR_PLAYING).Flag);
  for (int i = 0; i < 50; ++i) r.Step(10);
  EXPECT_EQ(g->Loss(), 50);  // 500 ms held
  r.Draw();
  EXPECT_EQ(r.Red(29, 2), 31u);
  EXPECT_EQ(r.Red(30, 2), 32u);
  EXPECT_EQ(r.Red(79, 2), 32u);
  EXPECT_EQ(r.Px(80, 2), test::kBackPixel);
  r.Step(10);
  EXPECT_EQ(g->Loss(), 49);  // then 0.1 a millisecond
  for (int i = 0; i < 20; ++i) r.Step(10);
  EXPECT_EQ(g->Loss(), 29);
  for (int i = 0; i < 29; ++i) r.Step(10);
  EXPECT_EQ(g->Animation(), TKestGauge::kIdle);
  EXPECT_EQ(g->Loss(), 0);
  // A new range ends a running animation: the lost part does not come back.
  g->SetProp(PR_VALUE, I(10));
  g->SetProp(PR_MAX, I(200));
  r.Step(10);
  EXPECT_EQ(g->Loss(), 0);
  EXPECT_EQ(g->Animation(), TKestGauge::kIdle);
  EXPECT_EQ(g->Shown(), 10);
}

TEST(Gauge, FillsFromTheEdgeTheOrientationAndReverseChoose) {
  // 60 of 0 ... 100 with 20 lost, over 100 pixels: 60 filled, 20 lost, 20 empty.
  struct TCase {
    bool vertical, reverse;
    TKestPoint fill, lost, empty;  // offsets inside the bar
  };
  const TCase cases[] = {
      {false, false, {59, 1}, {60, 1}, {80, 1}},
      {false, true, {40, 1}, {39, 1}, {19, 1}},
      {true, false, {1, 40}, {1, 39}, {1, 19}},
      {true, true, {1, 59}, {1, 60}, {1, 80}},
  };
  for (const TCase& c : cases) {
    TSliderRig r;
    r.Put("gv.zar", {Columns(6, 10, {Rgb(31, 0, 0), Rgb(32, 0, 0)})});
    auto* g = r.Make<TKestGauge>(LT_GAUGE, "g");
    g->SetProp(PR_ALPHA, I(255));
    g->SetProp(PR_ORIENTATION, I(c.vertical ? 1 : 0));
    g->SetProp(PR_SOURCE, S(c.vertical ? "gv.zar" : "g.zar"));
    g->SetProp(PR_BARSIZE, I(100));
    g->SetProp(PR_REVERSE, TPropValue::OfBool(c.reverse));
    g->SetProp(PR_MAX, I(100));
    g->SetProp(PR_DURATION, I(1000));
    g->SetProp(PR_VALUE, I(80));
    r.Step(10);  // no sweep time: at once
    g->SetProp(PR_VALUE, I(60));
    g->SetLeft(10);
    g->SetTop(10);
    EXPECT_EQ(c.vertical ? g->Height() : g->Width(), 100);
    r.Draw();
    const std::string what = std::to_string(c.vertical) + std::to_string(c.reverse);
    EXPECT_EQ(r.Red(10 + c.fill.X, 10 + c.fill.Y), 31u) << what;
    EXPECT_EQ(r.Red(10 + c.lost.X, 10 + c.lost.Y), 32u) << what;
    EXPECT_EQ(r.Px(10 + c.empty.X, 10 + c.empty.Y), test::kBackPixel) << what;
  }
}

TEST(ValueControls, StreamsKeepTheirFieldsAcrossVersions) {
  TSliderRig r;
  auto* s = r.Slider<TKestScrollbar>(LT_SCROLLBAR, "st.zar", false);
  s->SetProp(PR_MIN, I(-5));
  s->SetProp(PR_VALUE, I(150));  // stored beyond max
  s->SetProp(PR_LARGECHANGE, I(7));
  s->SetProp(PR_CAPTUREMASK, TPropValue::OfBool(true));
  s->SetProp(PR_BARSIZE, I(60));
  s->SetProp(PR_ONIDLE, S("i.kss"));
  auto* g = r.Make<TKestGauge>(LT_GAUGE, "g");
  g->SetProp(PR_SOURCE, S("g.zar"));
  g->SetProp(PR_MAX, I(10));
  g->SetProp(PR_VALUE, I(4));
  g->SetProp(PR_DELAY, I(300));
  g->SetProp(PR_REVERSE, TPropValue::OfBool(true));
  g->SetProp(PR_ONIDLE, S("gi.kss"));
  g->SetProp(PR_BARSIZE, I(50));
  {
    const int32_t version = kObjectStreamVersion;
    TMemoryStream ms;
    r.list.SaveToStream(ms);
    const std::vector<uint8_t> bytes = ms.Bytes();
    TSliderRig back;
    TMemoryStream in(bytes);
    back.list.LoadFromStream(in, version);
    EXPECT_EQ(in.Position(), in.Size());
    auto* s2 = dynamic_cast<TKestScrollbar*>(back.list.FindObject("s"));
    auto* g2 = dynamic_cast<TKestGauge*>(back.list.FindObject("g"));
    ASSERT_TRUE(s2 && g2);
    EXPECT_EQ(s2->StoredValue(), 150);
    EXPECT_EQ(s2->ReadProp(PR_VALUE).Int, 100);
    EXPECT_EQ(s2->Min(), -5);
    EXPECT_EQ(s2->LargeChange(), 7);
    EXPECT_TRUE(s2->ReadProp(PR_CAPTUREMASK).Flag);
    EXPECT_EQ(s2->Width(), s->Width());
    EXPECT_EQ(s2->ThumbPosition(), s->ThumbPosition());
    EXPECT_EQ(s2->ReadProp(PR_THUMBSOURCE).Str, "u.zar");
    EXPECT_EQ(s2->ReadProp(PR_ONIDLE).Str, "i.kss");
    EXPECT_EQ(g2->Shown(), 4);
    EXPECT_EQ(g2->Animation(), TKestGauge::kIdle);
    EXPECT_EQ(g2->Width(), 50);
    EXPECT_TRUE(g2->ReadProp(PR_REVERSE).Flag);
    EXPECT_EQ(g2->ReadProp(PR_ONIDLE).Str, "gi.kss");
  }
  TMemoryStream one;
  s->SaveToStream(one);
  const std::vector<uint8_t> old = one.Bytes();
  // The seed of the picture kinds' fuzz target: the three kinds over the pictures its world
  // holds ("font.zar" 100 x 60, "anim.zar" 6 x 4, "m.zar" 5 x 5 masked, "tile.zar" 3 x 3).
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    TSliderRig w;
    w.Put("font.zar", {Columns(50, 60, {Rgb(1, 0, 0), Rgb(2, 0, 0)})});
    w.Put("anim.zar", {Columns(2, 4, {Rgb(3, 0, 0), Rgb(4, 0, 0), Rgb(5, 0, 0)})});
    w.Put("m.zar", {Columns(5, 5, {Rgb(6, 0, 0)})});
    w.Put("tile.zar", {Columns(1, 3, {Rgb(7, 0, 0), Rgb(8, 0, 0), Rgb(9, 0, 0)})});
    TKestSlider* a = w.Slider(LT_SLIDER, "font.zar", false, 0, 0);
    a->SetProp(PR_THUMBSOURCE, S("anim.zar"));
    a->SetProp(PR_BUTTONSOURCE, S("font.zar"));
    a->SetProp(PR_VALUE, I(30));
    auto* b = w.Slider<TKestScrollbar>(LT_SCROLLBAR, "tile.zar", true, 20, 0);
    b->SetName("bar");
    b->SetProp(PR_THUMBSOURCE, S("m.zar"));
    b->SetProp(PR_BUTTONSOURCE, S("tile.zar"));
    b->SetProp(PR_LARGECHANGE, I(10));
    b->SetProp(PR_BARSIZE, I(40));
    b->SetProp(PR_CAPTUREMASK, TPropValue::OfBool(true));
    auto* c = w.Make<TKestGauge>(LT_GAUGE, "gauge");
    c->SetProp(PR_SOURCE, S("tile.zar"));
    c->SetProp(PR_ORIENTATION, I(1));
    c->SetProp(PR_REVERSE, TPropValue::OfBool(true));
    c->SetProp(PR_BARSIZE, I(30));
    c->SetProp(PR_MAX, I(9));
    c->SetProp(PR_VALUE, I(7));
    c->SetProp(PR_DELAY, I(100));
    c->SetProp(PR_ALPHA, I(300));
    TMemoryStream ms;
    w.list.SaveToStream(ms);
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), ms.Memory(), ms.Memory() + ms.Size());
    WriteWholeFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_picture_kinds/sliders140", seed);
  }
  // A stream cut short is damage.
  std::vector<uint8_t> cut(old.begin(), old.end() - 2);
  TMemoryStream inCut(cut);
  auto* s4 = static_cast<TKestScrollbar*>(r.list.CreateByKind(LT_SCROLLBAR));
  EXPECT_ANY_THROW(s4->LoadFromStream(inCut, kObjectStreamVersion));
}

}  // namespace
}  // namespace kest
