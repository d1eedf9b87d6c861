// Timers and property motions on the virtual clock: the timer's schedule with its catch-up
// rule (also across a long frame and a dropped one), writes that re-arm it, auto scrap and
// an empty handler; the exact values of each curve at chosen steps, the end of a motion
// whose object goes or cannot be written; streams saved mid-run that load and go on alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/piccodecs.h"
#include "objects/litems_timers.h"
#include "tests/objects/image_rig.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {
namespace {

using test::TImageRig;

// A scene with the timer kinds; each frame the script "handles" what was queued before
// the update pass (as the interpreter does between the input phase and the update pass),
// unless the handler is told to be busy.
struct TTimerRig : TImageRig {
  TTimerRig() : TImageRig(40, 24) { RegisterTimerKinds(); }

  TKestTimer* Timer(const std::string& name, int32_t interval, const std::string& handler = "tick.kss") {
    auto* t = dynamic_cast<TKestTimer*>(list.CreateByKind(LT_TIMER));
    EXPECT_NE(t, nullptr);
    t->SetName(name);
    t->SetProp(PR_ONNOTIFY, TPropValue::OfStr(handler));
    t->SetProp(PR_DELAY, TPropValue::OfInt(interval));
    return t;
  }
  TKestPropMotion* Motion(const std::string& target, int32_t prop, Float to, int32_t ms, int32_t curve) {
    TKestPropMotion* m = MakePropMotion(list, "", target);
    EXPECT_NE(m, nullptr);
    m->SetPropIndex(prop);
    m->SetTargetValue(to);
    m->SetDuration(ms);
    m->SetCurve(curve);
    return m;
  }
  // One frame of `ms`: a dropped tick (300 ms or more) runs no frame at all.
  void Frame(uint32_t ms = 15) {
    if (!clock.AcceptTick(ms)) return;
    if (!busy) list.EventQueue().Clear();
    const int32_t before = list.EventQueue().Count();
    list.UpdateObjects();
    if (list.EventQueue().Count() > before) posts.push_back(clock.ClockTime);
  }
  void FramesUntil(uint32_t clockTime) {
    while (clock.ClockTime + 15 <= clockTime) Frame();
  }

  bool busy = false;
  std::vector<uint32_t> posts;  // the ClockTime of each frame whose update queued an event
};

using Times = std::vector<uint32_t>;

// The interval is counted from the time the timer was armed, and each due event moves that
// mark on by one interval: with 15 ms frames a 100 ms timer posts in the first frame at or
// after 100, 200, 300 ... A long frame of 290 ms is caught up one event per frame while the
// events are handled, so 1,000 ms of clock still bring nine events; a tick of 300 ms is
// dropped by the clock and changes nothing.
TEST(Timer, PostsByTheCatchUpRuleOverASecond) {
  struct Case {
    const char* name;
    uint32_t stallAt;  // 0: no stall
    uint32_t stallMs;
    Times posts;
  };
  const Case cases[] = {
      {"steady", 0, 0, {105, 210, 300, 405, 510, 600, 705, 810, 900}},
      {"290 ms frame", 300, 290, {105, 210, 300, 590, 605, 620, 710, 800, 905}},
      {"300 ms tick dropped", 300, 300, {105, 210, 300, 405, 510, 600, 705, 810, 900}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTimerRig r;
    TKestTimer* t = r.Timer("t", 100);
    EXPECT_EQ(t->Last(), 0u);
    if (c.stallAt) {
      r.FramesUntil(c.stallAt);
      r.Frame(c.stallMs);
    }
    r.FramesUntil(1000);
    EXPECT_EQ(r.posts, c.posts);
    EXPECT_TRUE(t->Fired());
  }
}

// While the handler still runs (its event stays queued) no second event is queued, but the
// schedule goes on: events missed meanwhile are not made up afterwards.
TEST(Timer, ABusyHandlerDoesNotPileEventsUp) {
  TTimerRig r;
  r.Timer("t", 100);
  r.busy = true;
  r.FramesUntil(600);
  EXPECT_EQ(r.posts, Times{105});
  EXPECT_EQ(r.list.EventQueue().Count(), 1);
  r.busy = false;
  r.FramesUntil(1000);
  EXPECT_EQ(r.posts, (Times{105, 705, 810, 900}));
}

// Writing the handler or the interval, even the same value, and changing paused drop the
// timer's waiting events and count the interval from now; writing paused unchanged does
// neither. Interval 0 posts whenever its event has gone, a negative one never.
TEST(Timer, WritesReArmItAndSpecialIntervals) {
  TTimerRig r;
  r.busy = true;
  TKestTimer* t = r.Timer("t", 100);
  r.FramesUntil(105);
  ASSERT_EQ(r.list.EventQueue().Count(), 1);
  t->SetProp(PR_DELAY, TPropValue::OfInt(100));
  EXPECT_EQ(r.list.EventQueue().Count(), 0);
  EXPECT_EQ(t->Last(), 105u);
  r.FramesUntil(210);
  EXPECT_EQ(r.list.EventQueue().Count(), 1);
  t->SetProp(PR_PAUSED, TPropValue::OfBool(false));  // unchanged: nothing happens
  EXPECT_EQ(r.list.EventQueue().Count(), 1);
  EXPECT_EQ(t->Last(), 205u);
  t->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  EXPECT_EQ(r.list.EventQueue().Count(), 0);
  EXPECT_EQ(t->Last(), 210u);
  r.FramesUntil(900);  // paused: not updated
  EXPECT_EQ(r.list.EventQueue().Count(), 0);
  EXPECT_EQ(t->Last(), 210u);
  t->SetProp(PR_ONNOTIFY, TPropValue::OfStr("other.kss"));
  EXPECT_EQ(t->Last(), 900u);
  EXPECT_EQ(t->ReadProp(PR_ONNOTIFY).Str, "other.kss");

  TTimerRig z;
  TKestTimer* zero = z.Timer("zero", 0);
  z.Timer("never", -1);
  z.FramesUntil(60);
  EXPECT_EQ(z.posts, (Times{15, 30, 45, 60}));
  z.busy = true;
  z.FramesUntil(120);
  EXPECT_EQ(z.posts.size(), 4u);  // the event of 60 is still being handled
  ASSERT_EQ(z.list.EventQueue().Count(), 1);
  EXPECT_EQ(z.list.EventQueue().At(0).sender.name, "zero");
  EXPECT_EQ(zero->Last(), 0u);  // an interval of 0 never moves the mark
}

// An auto-scrap timer fires once and goes when its event has left the queue (handled), not
// while it waits or runs. Without a handler nothing is queued, and such a timer goes at
// once.
TEST(Timer, AutoScrapGoesOnceItsEventWasHandled) {
  TTimerRig r;
  r.busy = true;
  TKestTimer* t = r.Timer("once", 30);
  t->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  TKestTimer* quiet = r.Timer("quiet", 30, "");
  quiet->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.FramesUntil(30);
  ASSERT_EQ(r.list.EventQueue().Count(), 1);
  EXPECT_TRUE(quiet->Fired());
  r.Frame();
  EXPECT_EQ(r.list.FindObject("quiet"), nullptr);
  // The handler waits or runs for a while: the timer stays.
  r.FramesUntil(300);
  ASSERT_NE(r.list.FindObject("once"), nullptr);
  EXPECT_EQ(r.list.EventQueue().Count(), 1);  // fired once only
  r.list.EventQueue().Clear();
  r.Frame();
  EXPECT_EQ(r.list.FindObject("once"), nullptr);
}

// PR_LEFT from 0 to 300 over 600 ms in 15 ms frames: update n writes the curve at elapsed
// 15 (n - 1), truncated toward zero as a float variable converts; the update at 600 (the
// first at or past 599) writes 300 and ends the motion, 41 updates in all.
TEST(PropMotion, EachCurveWritesItsExactValues) {
  struct Case {
    int32_t curve;
    std::vector<std::pair<int, int32_t>> values;  // update index (elapsed / 15), PR_LEFT
  };
  const Case cases[] = {
      {0, {{0, 0}, {1, 7}, {10, 75}, {13, 97}, {20, 150}, {30, 225}, {39, 292}, {40, 300}}},
      {7, {{0, 0}, {1, 7}, {10, 75}, {13, 97}, {20, 150}, {30, 225}, {39, 292}, {40, 300}}},  // any other: linear
      // start + sin (e pi/2 / l) (target - start): fast at first.
      {kCurveSineOut, {{0, 0}, {1, 11}, {10, 114}, {13, 146}, {20, 212}, {27, 261}, {30, 277}, {39, 299}, {40, 300}}},
      // target - sin ((l - e - 1) pi/2 / l) (target - start): slow at first.
      {kCurveSineIn, {{0, 0}, {1, 0}, {10, 23}, {13, 38}, {20, 88}, {27, 154}, {30, 185}, {39, 289}, {40, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve);
    TTimerRig r;
    TKestBox* box = r.Box("sprite", {0, 0, 4, 4}, MakeColorRef(255, 0, 0));
    r.Motion("sprite", PR_LEFT, 300, 600, c.curve);
    std::vector<int32_t> left;
    while (r.list.GetObjectCount() > 1 && left.size() < 100) {
      r.Frame();
      left.push_back(box->Left());
    }
    ASSERT_EQ(left.size(), 41u);
    for (const auto& [n, v] : c.values) EXPECT_EQ(left[size_t(n)], v) << "update " << n;
  }
}

// The start value is the property's value at the first update; a float property takes the
// curve's value as it stands; duration 0 writes the start, then the target.
TEST(PropMotion, StartsFromThePropertysValueAtItsFirstUpdate) {
  TTimerRig r;
  TKestBox* box = r.Box("b", {100, 0, 4, 4}, MakeColorRef(0, 0, 255));
  TKestPropMotion* m = r.Motion("b", PR_LEFT, 0, 600, kCurveSineOut);
  box->SetLeft(200);  // before the first update: the start
  r.Frame();
  EXPECT_EQ(m->StartValue(), 200);
  EXPECT_EQ(box->Left(), 200);
  for (int i = 0; i < 10; ++i) r.Frame();
  EXPECT_EQ(box->Left(), 123);  // 200 - sin (pi/8) 200 = 123.46

  TKestTimer* t = r.Timer("t", 500);
  TKestPropMotion* slow = r.Motion("t", PR_DELAY, 100, 0, 0);
  r.Frame();
  EXPECT_EQ(t->Interval(), 500);
  EXPECT_EQ(slow->Elapsed(), 15);
  const std::string slowName = slow->Name();
  r.Frame();
  EXPECT_EQ(t->Interval(), 100);
  EXPECT_EQ(r.list.FindObject(slowName), nullptr);
}

// A motion ends quietly when its object is deleted or scrapped while it runs (nothing more
// is written into it), when no object carries the name, when the property number is 165 or
// more, and when the property cannot be written. While paused it does not move on.
TEST(PropMotion, EndsQuietlyWhenItsObjectGoesOrCannotBeMoved) {
  TTimerRig r;
  TKestBox* a = r.Box("a", {0, 0, 4, 4}, 0);
  TKestBox* b = r.Box("b", {0, 0, 4, 4}, 0);
  TKestPropMotion* ma = r.Motion("a", PR_TOP, 100, 1000, 0);
  TKestPropMotion* mb = r.Motion("b", PR_TOP, 100, 1000, 0);
  const std::string na = ma->Name(), nb = mb->Name();
  r.Motion("nobody", PR_TOP, 100, 1000, 0);
  r.Motion("a", 165, 100, 1000, 0);
  r.Motion("a", PR_APPEARX, 100, 1000, 0);  // a property whose writes raise
  r.Frame();
  r.Frame();
  EXPECT_EQ(r.list.GetObjectCount(), 4);  // the two boxes and their two motions
  EXPECT_EQ(a->Top(), 1);                 // 100 x 15 / 1000
  EXPECT_EQ(ma->Target(), a);

  a->Scrap();  // the delete command: gone at the end of the next update pass
  r.list.Delete(b);
  r.Frame();
  EXPECT_EQ(r.list.FindObject(na), nullptr);
  EXPECT_EQ(r.list.FindObject(nb), nullptr);
  EXPECT_EQ(r.list.GetObjectCount(), 0);

  TKestBox* c = r.Box("c", {0, 0, 4, 4}, 0);
  TKestPropMotion* mc = r.Motion("c", PR_LEFT, 300, 600, 0);
  mc->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  for (int i = 0; i < 5; ++i) r.Frame();
  EXPECT_EQ(mc->Elapsed(), 0);
  EXPECT_EQ(mc->Target(), nullptr);  // not even looked for yet
  mc->SetProp(PR_PAUSED, TPropValue::OfBool(false));
  r.Frame();
  r.Frame();
  EXPECT_EQ(c->Left(), 7);
}

// A scene saved mid-run (a timer right after it posted, a motion half way, a paused
// motion) loads into another list whose timer and motions go on exactly as the first
// one's. The interval is counted from the load: saved at a post, the schedules agree.
TEST(TimerStreams, MidRunTimersAndMotionsLoadAndGoOnAlike) {
  TTimerRig a;
  TKestBox* box = a.Box("sprite", {0, 10, 4, 4}, MakeColorRef(255, 0, 0));
  a.Timer("blink", 90)->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(false));
  TKestPropMotion* m = a.Motion("sprite", PR_LEFT, 300, 600, kCurveSineOut);
  m->SetName("slide");
  TKestPropMotion* p = a.Motion("sprite", PR_TOP, 50, 300, kCurveSineIn);
  p->SetName("later");
  p->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  a.FramesUntil(180);  // the timer posted at 90 and at 180; the slide is at elapsed 180
  ASSERT_EQ(a.posts, (Times{90, 180}));
  ASSERT_EQ(box->Left(), 125);  // 300 sin (165 pi / 1200)

  TMemoryStream ms;
  a.list.SaveToStream(ms);
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), ms.Memory(), ms.Memory() + ms.Size());
    WriteWholeFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_picture_kinds/timers140", seed);
  }
  TTimerRig b;
  b.clock = a.clock;
  ms.SetPosition(0);
  b.list.LoadFromStream(ms, kObjectStreamVersion);
  EXPECT_EQ(ms.Position(), ms.Size());
  auto* t2 = dynamic_cast<TKestTimer*>(b.list.FindObject("blink"));
  auto* m2 = dynamic_cast<TKestPropMotion*>(b.list.FindObject("slide"));
  auto* p2 = dynamic_cast<TKestPropMotion*>(b.list.FindObject("later"));
  auto* box2 = dynamic_cast<TKestBox*>(b.list.FindObject("sprite"));
  ASSERT_TRUE(t2 && m2 && p2 && box2);
  EXPECT_EQ(t2->Interval(), 90);
  EXPECT_EQ(t2->Handler(), "tick.kss");
  EXPECT_EQ(t2->Last(), 180u);
  EXPECT_EQ(m2->TargetName(), "sprite");
  EXPECT_EQ(m2->Elapsed(), m->Elapsed());
  EXPECT_EQ(m2->StartValue(), 0);
  EXPECT_EQ(m2->Curve(), kCurveSineOut);
  EXPECT_TRUE(p2->IsPaused());

  // Both go on alike: the slide keeps its start (no jump to start from where it was), the
  // timer keeps its beat; then the paused motion runs in both.
  b.posts.clear();
  a.posts.clear();
  for (int i = 0; i < 60; ++i) {
    if (i == 30) {
      p->SetProp(PR_PAUSED, TPropValue::OfBool(false));
      p2->SetProp(PR_PAUSED, TPropValue::OfBool(false));
    }
    a.Frame();
    b.Frame();
    ASSERT_EQ(box->Left(), box2->Left()) << i;
    ASSERT_EQ(box->Top(), box2->Top()) << i;
  }
  EXPECT_EQ(a.posts, b.posts);
  EXPECT_EQ(a.posts.size(), 10u);
  EXPECT_EQ(box2->Left(), 300);
  EXPECT_EQ(box2->Top(), 50);
}

// The saved fields, byte by byte: a timer, then a motion whose object has gone (saved with
// no name and no property, so it ends when loaded instead of moving the screen the empty
// name finds); a motion of version 125 has no paused byte; a negative elapsed time of a
// damaged save reads as 0.
TEST(TimerStreams, SavedFieldsAndOlderVersions) {
  TTimerRig r;
  TKestTimer* t = r.Timer("t", 250, "p.kss");
  t->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  TMemoryStream ts;
  t->SaveToStream(ts);
  TMemoryStream expected;
  WriteString(expected, "t");
  WriteInt(expected, 0);
  WriteInt(expected, 0);
  WriteString(expected, "");
  WriteString(expected, "p.kss");
  WriteInt(expected, 250);
  for (uint8_t b : {0, 1, 0}) WriteByte(expected, b);
  EXPECT_EQ(ts.Bytes(), expected.Bytes());

  TKestBox* box = r.Box("gone", {0, 0, 4, 4}, 0);
  TKestPropMotion* m = r.Motion("gone", PR_LEFT, 10, 100, 2);
  r.Frame();
  r.list.Delete(box);
  TMemoryStream ms;
  m->SaveToStream(ms);
  ms.SetPosition(0);
  ReadString(ms);
  ReadInt(ms);
  ReadInt(ms);
  ReadString(ms);
  EXPECT_EQ(ReadString(ms), "");
  EXPECT_EQ(ReadInt(ms), 255);

  // Version 125: no paused byte; elapsed -5 reads as 0.
  TMemoryStream old;
  WriteString(old, "m");  // name, priority, priority offset, tag
  WriteInt(old, 0);
  WriteInt(old, 0);
  WriteString(old, "");
  WriteString(old, "b");
  WriteInt(old, PR_TOP + 256);
  WriteReal(old, 40);
  WriteInt(old, 100);
  WriteInt(old, 258);
  WriteReal(old, 0);
  WriteInt(old, -5);
  old.SetPosition(0);
  TKestPropMotion loaded(&r.list);
  loaded.LoadFromStream(old, 125);
  EXPECT_EQ(old.Position(), old.Size());
  EXPECT_EQ(loaded.PropIndex(), PR_TOP);
  EXPECT_EQ(loaded.Curve(), 2);
  EXPECT_EQ(loaded.Elapsed(), 0);
  EXPECT_FALSE(loaded.IsPaused());
}

}  // namespace
}  // namespace kest
