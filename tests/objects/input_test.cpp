// The input phase of the owner list: hit testing with the ignore-mouse rules, capture,
// hover, the right-click cancel, wheel, keyboard state and key repeat, focus, the cursor,
// and the event queue the hooks fill.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "objects/litems.h"
#include "test_kinds.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {
namespace {

using test::TTestControl;

// A menu-like control that a right click closes while it is open.
class TClosingControl : public TTestControl {
 public:
  using TTestControl::TTestControl;
  bool GetProp(int32_t id, TPropValue& out) const override {
    if (id == PR_RCLICKSCRAP) return out = TPropValue::OfBool(rclickScrap), true;
    return TTestControl::GetProp(id, out);
  }
  bool CancelByRightClick() override {
    ++cancels;
    return open;
  }
  bool IsClosing() const override { return closing; }
  bool rclickScrap = true, open = true, closing = false;
  int cancels = 0;
};

struct TEv {
  std::string sender;
  int32_t id;
  TArrayString args;
  bool operator==(const TEv&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TEv& e) {
  os << e.sender << ":" << e.id;
  for (const auto& a : e.args) os << "," << a;
  return os;
}

// Every handler property of the mouse, key and focus events.
constexpr int32_t kHandlers[] = {PR_ONMOUSEMOVE, PR_ONMOUSEIN,   PR_ONMOUSEOUT,  PR_ONLBTNDOWN, PR_ONLBTNUP,
                                 PR_ONRBTNDOWN,  PR_ONRBTNUP,    PR_ONWHEELDOWN, PR_ONWHEELUP,  PR_ONKEYDOWN,
                                 PR_ONKEYUP,     PR_ONKEYREPEAT, PR_ONFOCUSIN,   PR_ONFOCUSOUT};

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTestKinds();
    list.SetWidth(200);
    list.SetHeight(100);
    // The screen raises its pointer events too.
    for (int32_t id : {PR_ONMOUSEIN, PR_ONMOUSEOUT}) list.Screen(0)->SetProp(id, TPropValue::OfStr("screen.kss"));
  }

  // A control with every handler set ("name.kss").
  struct TBox {
    int32_t x, y, w, h;
  };
  template <class T = TTestControl>
  T* Make(const std::string& name, TBox r, int32_t ignoreMouse = IM_NONE, TKestControl* parent = nullptr,
          int32_t priority = 0) {
    T* c = list.Create<T>();
    c->SetName(name);
    c->SetParent(parent ? parent : list.ActiveScreen());
    c->SetBounds(r.x, r.y, r.w, r.h);
    c->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(ignoreMouse));
    c->SetPriority(priority);
    for (int32_t id : kHandlers) c->SetProp(id, TPropValue::OfStr(name + ".kss"));
    return c;
  }

  void Frame(int32_t ms = 15) { list.Input().ProcessInput(ms); }
  // What the frames queued since the last call; the queue is emptied (as the interpreter
  // would run every handler).
  std::vector<TEv> Take() {
    std::vector<TEv> out;
    TTimerList& q = list.EventQueue();
    for (int32_t i = 0; i < q.Count(); ++i) out.push_back({q.At(i).sender.name, q.At(i).id, q.At(i).args});
    q.Clear();
    return out;
  }
  std::vector<TEv> Of(const std::vector<TEv>& evs, int32_t id) {
    std::vector<TEv> out;
    for (const TEv& e : evs)
      if (e.id == id) out.push_back(e);
    return out;
  }
  void Click(int x, int y, TMouseButton b = TMouseButton::Left) {
    list.Input().PointerMoved(x, y);
    list.Input().ButtonDown(b);
    Frame();
    list.Input().ButtonUp();
    Frame();
  }

  TKestBaseList list;
};

TEST_F(Input, HitTestFollowsTheIgnoreMouseTable) {
  // An object of each ignore-mouse value over a plain one: which of the two a left press,
  // a right press and the pointer alone find.
  const struct {
    int32_t im;
    const char *left, *right, *hover;
  } rows[] = {
      {IM_NONE, "top", "top", "top"},
      {IM_ALL, "below", "below", "below"},
      {IM_CLICK, "below", "below", "top"},
      {IM_LCLICK, "below", "top", "top"},
      {IM_RCLICK, "top", "below", "top"},
  };
  for (const auto& row : rows) {
    TKestBaseList l;
    l.SetWidth(100);
    l.SetHeight(100);
    auto* below = l.Create<TTestControl>();
    below->SetName("below");
    below->SetParent(l.ActiveScreen());
    below->SetBounds(0, 0, 50, 50);
    auto* top = l.Create<TTestControl>();
    top->SetName("top");
    top->SetParent(l.ActiveScreen());
    top->SetBounds(10, 10, 20, 20);
    top->SetPriority(1);
    top->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(row.im));
    const TKestPoint p{15, 15};
    auto name = [&](uint32_t m) {
      TKestControl* h = l.ActiveScreen()->HitTest(p, m);
      return h ? h->Name() : std::string("none");
    };
    EXPECT_EQ(name(kHitLeft), row.left) << "im " << row.im;
    EXPECT_EQ(name(kHitRight), row.right) << "im " << row.im;
    EXPECT_EQ(name(kHitHover), row.hover) << "im " << row.im;
    // Outside both: the screen itself.
    EXPECT_EQ(l.ActiveScreen()->HitTest({80, 80}, kHitLeft), l.ActiveScreen());
    EXPECT_EQ(l.ActiveScreen()->HitTest({120, 80}, kHitLeft), nullptr);
  }
}

TEST_F(Input, HitTestSkipsInvisibleAndClippedAndPrefersTheTopmostChild) {
  TTestControl* a = Make("a", {0, 0, 100, 100});
  TTestControl* kid = Make("kid", {10, 10, 30, 30}, IM_NONE, a);
  TTestControl* over = Make("over", {20, 20, 40, 40}, IM_NONE, a, 5);
  TKestBase* s = list.ActiveScreen();
  EXPECT_EQ(s->HitTest({25, 25}, kHitHover), over);  // the higher priority is on top
  EXPECT_EQ(s->HitTest({12, 12}, kHitHover), kid);
  over->SetVisible(false);
  EXPECT_EQ(s->HitTest({25, 25}, kHitHover), kid);
  kid->SetClip(0, 0, 5, 5);  // shows only 10..15
  EXPECT_EQ(s->HitTest({12, 12}, kHitHover), kid);
  EXPECT_EQ(s->HitTest({25, 25}, kHitHover), a);
  // A child outside its parent's area is not found there.
  TTestControl* out = Make("out", {150, 0, 20, 20}, IM_NONE, a);
  EXPECT_EQ(s->HitTest({155, 5}, kHitHover), s);
  (void)out;
}

TEST_F(Input, LeftAndRightPressesRaiseTheirEventsOnTheRightObject) {
  TTestControl* below = Make("below", {0, 0, 100, 100});
  Make("clickless", {10, 10, 20, 20}, IM_CLICK, nullptr, 1);
  list.Input().PointerMoved(15, 16);
  Frame();
  auto evs = Take();
  // The pointer: in and move on the object that takes hover only.
  EXPECT_EQ(evs, (std::vector<TEv>{{"clickless", PR_ONMOUSEIN, {}}, {"clickless", PR_ONMOUSEMOVE, {"5", "6"}}}));
  // A left press goes through it to the object below, with coordinates of that object.
  list.Input().ButtonDown(TMouseButton::Left);
  Frame();
  evs = Take();
  EXPECT_EQ(Of(evs, PR_ONLBTNDOWN), (std::vector<TEv>{{"below", PR_ONLBTNDOWN, {"15", "16"}}}));
  EXPECT_FALSE(list.ActiveScreen()->Mouse.SeenLeft);  // consumed
  EXPECT_EQ(list.ActiveScreen()->Mouse.Capture, TScreenMouse::kCaptureLeft);
  list.Input().ButtonUp();
  Frame();
  evs = Take();
  EXPECT_EQ(Of(evs, PR_ONLBTNUP), (std::vector<TEv>{{"below", PR_ONLBTNUP, {"15", "16"}}}));
  EXPECT_EQ(list.ActiveScreen()->Mouse.Capture, 0);
  // Right: the same with the right button's events.
  list.Input().ButtonDown(TMouseButton::Right);
  Frame();
  list.Input().ButtonUp();
  Frame();
  evs = Take();
  EXPECT_EQ(Of(evs, PR_ONRBTNDOWN), (std::vector<TEv>{{"below", PR_ONRBTNDOWN, {"15", "16"}}}));
  EXPECT_EQ(Of(evs, PR_ONRBTNUP), (std::vector<TEv>{{"below", PR_ONRBTNUP, {"15", "16"}}}));
  (void)below;
}

TEST_F(Input, APressOnTheScreenIsLeftForTheScript) {
  list.Input().PointerMoved(50, 50);
  list.Input().ButtonDown(TMouseButton::Left);
  Frame();
  EXPECT_TRUE(list.ActiveScreen()->Mouse.SeenLeft);  // @LClick sees it
  EXPECT_EQ(list.ActiveScreen()->Mouse.Capture, 0);
  Frame();
  EXPECT_FALSE(list.ActiveScreen()->Mouse.SeenLeft);  // one frame only
  EXPECT_TRUE(list.ActiveScreen()->Mouse.LeftHeld);
}

TEST_F(Input, ACapturedButtonIsReleasedOnItsObjectWherever) {
  TTestControl* a = Make("a", {10, 10, 20, 20});
  Make("b", {100, 10, 20, 20});
  list.Input().PointerMoved(15, 15);
  list.Input().ButtonDown(TMouseButton::Left);
  Frame();
  Take();
  // Dragged onto b: only a hears of it (move), b gets no hover while a holds the button.
  list.Input().PointerMoved(105, 12);
  Frame();
  EXPECT_EQ(Take(), (std::vector<TEv>{{"a", PR_ONMOUSEMOVE, {"95", "2"}}}));
  list.Input().ButtonUp();
  list.Input().PointerMoved(150, 50);
  Frame();
  EXPECT_EQ(Take(), (std::vector<TEv>{{"a", PR_ONLBTNUP, {"140", "40"}}, {"a", PR_ONMOUSEMOVE, {"140", "40"}}}));
  // The next frame looks at what is under the pointer again: a is left.
  Frame();
  EXPECT_EQ(Take(), (std::vector<TEv>{{"a", PR_ONMOUSEOUT, {}}, {kScreen0Name.data(), PR_ONMOUSEIN, {}}}));
  (void)a;
}

TEST_F(Input, ASecondPressWhileTheFirstEventWaitsIsConsumedSilently) {
  Make("a", {10, 10, 20, 20});
  list.Input().PointerMoved(15, 15);
  list.Input().ButtonDown(TMouseButton::Left);
  Frame();
  list.Input().ButtonUp();
  Frame();
  // The first left-down event still waits in the queue.
  const int32_t queued = list.EventQueue().Count();
  list.Input().ButtonDown(TMouseButton::Left);
  Frame();
  EXPECT_FALSE(list.ActiveScreen()->Mouse.SeenLeft);  // consumed
  EXPECT_EQ(list.ActiveScreen()->Mouse.Capture, 0);   // without capture
  auto evs = Take();
  EXPECT_EQ(Of(evs, PR_ONLBTNDOWN).size(), 1u);
  EXPECT_EQ(int32_t(evs.size()), queued);
}

TEST_F(Input, HoverTellsTheObjectLeftBeforeTheOneEnteredAndMovesOnlyOnce) {
  Make("a", {0, 0, 50, 50});
  Make("b", {50, 0, 50, 50});
  list.Input().PointerMoved(10, 10);
  Frame();
  EXPECT_EQ(Take(), (std::vector<TEv>{{"a", PR_ONMOUSEIN, {}}, {"a", PR_ONMOUSEMOVE, {"10", "10"}}}));
  Frame();  // not moved: nothing
  EXPECT_TRUE(Take().empty());
  list.Input().PointerMoved(12, 10);
  Frame();
  list.Input().PointerMoved(13, 10);
  Frame();  // the first move still waits: not queued again
  EXPECT_EQ(Take(), (std::vector<TEv>{{"a", PR_ONMOUSEMOVE, {"12", "10"}}}));
  list.Input().PointerMoved(60, 5);
  Frame();
  EXPECT_EQ(Take(), (std::vector<TEv>{{"a", PR_ONMOUSEOUT, {}},
                                      {"b", PR_ONMOUSEIN, {}},
                                      {"b", PR_ONMOUSEMOVE, {"10", "5"}}}));
  list.Input().PointerMoved(-5, 5);  // off the picture: nothing is under the pointer
  Frame();
  EXPECT_EQ(Take(), (std::vector<TEv>{{"b", PR_ONMOUSEOUT, {}}}));
  EXPECT_FALSE(list.ActiveScreen()->Mouse.MouseObject);
}

TEST_F(Input, AnObjectDestroyedUnderThePointerIsForgotten) {
  TTestControl* a = Make("a", {0, 0, 50, 50});
  list.Input().PointerMoved(10, 10);
  Frame();
  Take();
  list.Delete(a);
  Frame();
  // No out event for the destroyed one; the screen is entered.
  EXPECT_EQ(Take(), (std::vector<TEv>{{kScreen0Name.data(), PR_ONMOUSEIN, {}}}));
}

TEST_F(Input, WheelEventsGoToTheObjectUnderThePointer) {
  Make("a", {0, 0, 50, 50});
  list.Input().PointerMoved(10, 10);
  Frame();
  Take();
  list.Input().WheelDown();
  list.Input().WheelDown();  // two notches in one frame: one edge
  Frame();
  EXPECT_TRUE(list.ActiveScreen()->Mouse.SeenWheelDown);
  EXPECT_EQ(Take(), (std::vector<TEv>{{"a", PR_ONWHEELDOWN, {}}}));
  list.Input().WheelUp();
  Frame();
  EXPECT_EQ(Take(), (std::vector<TEv>{{"a", PR_ONWHEELUP, {}}}));
  Frame();
  EXPECT_FALSE(list.ActiveScreen()->Mouse.SeenWheelUp);
}

TEST_F(Input, ARightClickClosesTheFirstOpenMenuAndRaisesNothingElse) {
  Make("below", {0, 0, 100, 100});
  auto* shut = Make<TClosingControl>("shut", {0, 0, 10, 10});
  shut->open = false;  // does not take the click
  auto* menu = Make<TClosingControl>("menu", {0, 0, 10, 10});
  auto* second = Make<TClosingControl>("second", {0, 0, 10, 10});
  auto* lclick = Make<TClosingControl>("lclick", {0, 0, 10, 10}, IM_RCLICK);  // ignores the right button
  for (TKestObject* o : std::initializer_list<TKestObject*>{lclick, shut, menu, second}) list.Input().AddCancelCandidate(o);
  list.Input().PointerMoved(50, 50);
  Frame();
  Take();
  list.Input().ButtonDown(TMouseButton::Right);
  Frame();
  EXPECT_EQ(lclick->cancels, 0);
  EXPECT_EQ(shut->cancels, 1);
  EXPECT_EQ(menu->cancels, 1);
  EXPECT_EQ(second->cancels, 0);
  EXPECT_TRUE(Of(Take(), PR_ONRBTNDOWN).empty());
  list.Input().ButtonUp();
  Frame();
  // With nothing open the click reaches the object below.
  menu->open = false;
  second->open = false;
  list.Input().ButtonDown(TMouseButton::Right);
  Frame();
  EXPECT_EQ(Of(Take(), PR_ONRBTNDOWN), (std::vector<TEv>{{"below", PR_ONRBTNDOWN, {"50", "50"}}}));
  // A destroyed candidate leaves the walk.
  list.Delete(menu);
  list.Input().ButtonUp();
  Frame();
  list.Input().ButtonDown(TMouseButton::Right);
  Frame();
  EXPECT_EQ(shut->cancels, 3);
}

TEST_F(Input, AKeyPressRepeatsAfter300MsThenEvery50Ms) {
  // On a 10 ms frame clock the repeats fall exactly on the beat.
  TKeyboardState k;
  std::vector<int32_t> repeatsAt, downsAt;
  k.MessageDown(13, false);
  for (int32_t t = 0; t <= 500; t += 10) {
    k.Latch();
    if (k.KeyDownHappened()) downsAt.push_back(t);
    if (k.IsKeyRepeated(13)) repeatsAt.push_back(t);
    EXPECT_EQ(k.KeyRepeatHappened(), k.IsKeyRepeated(13)) << t;
    k.ClearDispatch();
    k.AdvanceRepeat(10);
  }
  EXPECT_EQ(downsAt, std::vector<int32_t>{0});
  EXPECT_EQ(repeatsAt, (std::vector<int32_t>{0, 300, 350, 400, 450, 500}));
}

TEST_F(Input, KeyRepeatOnTheFrameClockOfThePlayer) {
  // The player's 15 ms frames: the first repeat at 300 ms, then on the frames after each
  // further 50 ms (360, 405, 450, 510, 555, 600: on average every 50 ms).
  TTestControl* c = Make("c", {0, 0, 10, 10});
  c->SetHandleKey(true);
  list.Input().SetFocus(c);
  Take();
  list.Input().KeyMessageDown(32, false);
  std::vector<int32_t> downs, repeats, ups;
  for (int32_t t = 0; t <= 600; t += 15) {
    if (t == 300) list.Input().KeyMessageDown(32, true);  // the system's own repeat is ignored
    Frame(15);
    for (const TEv& e : Take()) {
      if (e.id == PR_ONKEYDOWN) downs.push_back(t);
      if (e.id == PR_ONKEYREPEAT) {
        repeats.push_back(t);
        EXPECT_EQ(e.args, TArrayString{"32"});
      }
      if (e.id == PR_ONKEYUP) ups.push_back(t);
    }
  }
  EXPECT_EQ(downs, std::vector<int32_t>{0});
  EXPECT_EQ(repeats, (std::vector<int32_t>{0, 300, 360, 405, 450, 510, 555, 600}));
  list.Input().KeyMessageUp(32);
  Frame();
  auto evs = Take();
  EXPECT_EQ(Of(evs, PR_ONKEYUP), (std::vector<TEv>{{"c", PR_ONKEYUP, {"32"}}}));
}

TEST_F(Input, KeysHeldForThe400MsOf16MsFrames) {
  TKeyboardState k;
  k.MessageDown(40, false);
  int downs = 0;
  std::vector<int32_t> repeatsAt;
  for (int32_t t = 0; t < 400; t += 16) {
    k.Latch();
    downs += k.KeyDownHappened();
    if (k.IsKeyRepeated(40)) repeatsAt.push_back(t);
    k.ClearDispatch();
    k.AdvanceRepeat(16);
  }
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(repeatsAt, (std::vector<int32_t>{0, 304, 352}));
}

TEST_F(Input, KeyStateTablesAndTheirLimits) {
  TKeyboardState k;
  k.MessageDown(300, false);  // beyond the table
  k.MessageDown(-1, false);
  k.MessageDown(65, false);
  EXPECT_TRUE(k.IsKeyHeld(65));
  EXPECT_FALSE(k.IsKeyHeld(300));
  EXPECT_FALSE(k.IsKeyClicked(65));  // latched at the frame
  k.Latch();
  EXPECT_TRUE(k.IsKeyClicked(65));
  EXPECT_EQ(k.DownList(), std::vector<int32_t>{65});
  k.ClearDispatch();
  k.AdvanceRepeat(15);
  k.Latch();
  EXPECT_FALSE(k.IsKeyClicked(65));  // one frame
  EXPECT_TRUE(k.IsKeyHeld(65));
  // Losing the window lets every key go without an up event.
  k.Reset();
  EXPECT_FALSE(k.IsKeyHeld(65));
  EXPECT_FALSE(k.KeyUpHappened());
  EXPECT_TRUE(k.UpList().empty());
}

TEST_F(Input, KeyEventsGoToTheFocusedControlOnlyWhileItHandlesKeys) {
  TTestControl* c = Make("c", {0, 0, 10, 10});
  list.Input().SetFocus(c);
  Take();
  list.Input().KeyMessageDown(65, false);
  Frame();
  EXPECT_TRUE(Of(Take(), PR_ONKEYDOWN).empty());  // not a key handler
  c->SetHandleKey(true);
  list.Input().KeyMessageDown(66, false);
  list.Input().KeyMessageDown(67, false);
  Frame();
  EXPECT_EQ(Take(), (std::vector<TEv>{{"c", PR_ONKEYDOWN, {"66", "67"}}, {"c", PR_ONKEYREPEAT, {"66", "67"}}}));
  c->paused = true;
  list.Input().KeyMessageUp(66);
  Frame();
  EXPECT_TRUE(Take().empty());
}

TEST_F(Input, AClickGivesAKeyHandlerTheFocusWithOutBeforeIn) {
  TTestControl* a = Make("a", {0, 0, 50, 50});
  TTestControl* b = Make("b", {50, 0, 50, 50});
  a->SetHandleKey(true);
  b->SetHandleKey(true);
  Frame();  // the refocus asked for by new key handlers: the topmost one
  EXPECT_EQ(list.Input().FocusedControl(), b);
  EXPECT_EQ(Of(Take(), PR_ONFOCUSIN), (std::vector<TEv>{{"b", PR_ONFOCUSIN, {}}}));
  Click(10, 10);
  EXPECT_EQ(list.Input().FocusedControl(), a);
  auto evs = Take();
  std::vector<TEv> focus;
  for (const TEv& e : evs)
    if (e.id == PR_ONFOCUSIN || e.id == PR_ONFOCUSOUT) focus.push_back(e);
  EXPECT_EQ(focus, (std::vector<TEv>{{"b", PR_ONFOCUSOUT, {}}, {"a", PR_ONFOCUSIN, {}}}));
  // Clicking the focused one again changes nothing.
  Click(12, 12);
  for (const TEv& e : Take()) EXPECT_TRUE(e.id != PR_ONFOCUSIN && e.id != PR_ONFOCUSOUT) << e;
  // A paused key handler does not take the focus.
  b->paused = true;
  Click(60, 10);
  EXPECT_EQ(list.Input().FocusedControl(), a);
}

TEST_F(Input, ADestroyedFocusedControlRaisesNoFocusOutAndFocusMovesOn) {
  TTestControl* a = Make("a", {0, 0, 50, 50});
  TTestControl* b = Make("b", {50, 0, 50, 50});
  a->SetHandleKey(true);
  b->SetHandleKey(true);
  list.Input().SetFocus(b);
  Take();
  list.Delete(b);
  EXPECT_TRUE(list.Input().RefocusRequested());
  list.Input().PointerMoved(150, 80);  // away from both
  Frame();
  EXPECT_EQ(list.Input().FocusedControl(), a);
  EXPECT_EQ(Of(Take(), PR_ONFOCUSIN), (std::vector<TEv>{{"a", PR_ONFOCUSIN, {}}}));
  // Hidden: dropped quietly too; nothing else takes keys, so nothing has the focus.
  a->SetVisible(false);
  Frame();
  EXPECT_EQ(list.Input().FocusedControl(), nullptr);
  EXPECT_TRUE(Take().empty());
}

TEST_F(Input, EventsOfADestroyedObjectAreForgottenUnlessTheyRun) {
  TTestControl* a = Make("a", {0, 0, 50, 50});
  a->PostEvent(PR_ONMOUSEIN);
  a->PostEvent(PR_ONMOUSEOUT);
  list.EventQueue().FirstWaiting()->level = 1;  // its handler runs
  Make("b", {0, 0, 1, 1})->PostEvent(PR_ONMOUSEIN);
  list.Delete(a);
  ASSERT_EQ(list.EventQueue().Count(), 2);
  EXPECT_EQ(list.EventQueue().At(0).id, PR_ONMOUSEIN);
  EXPECT_EQ(list.EventQueue().At(0).level, 1);
  EXPECT_FALSE(list.Senders().Alive(list.EventQueue().At(0).sender));
  EXPECT_EQ(list.EventQueue().At(1).sender.name, "b");
  // A later object of the same name is not the sender.
  Make("a", {0, 0, 1, 1});
  EXPECT_FALSE(list.Senders().Alive(list.EventQueue().At(0).sender));
}

TEST_F(Input, EventsNeedAHandlerAndAnObjectThatIsNotClosing) {
  auto* m = Make<TClosingControl>("m", {0, 0, 10, 10});
  m->SetProp(PR_ONMOUSEIN, TPropValue::OfStr(""));
  EXPECT_FALSE(m->PostEvent(PR_ONMOUSEIN));
  EXPECT_TRUE(m->PostEvent(PR_ONMOUSEOUT));
  m->closing = true;
  EXPECT_FALSE(m->PostEvent(PR_ONMOUSEOUT));
  EXPECT_FALSE(m->PostEvent(PR_LEFT));  // not a handler property
  EXPECT_EQ(list.EventQueue().Count(), 1);
  EXPECT_TRUE(m->IsEventQueued(PR_ONMOUSEOUT));
  // A rename keeps the object's events its own, and the event names it as it is now, also
  // in a save.
  m->SetName("renamed");
  EXPECT_TRUE(m->IsEventQueued(PR_ONMOUSEOUT));
  EXPECT_EQ(list.Senders().NameOf(list.EventQueue().At(0).sender), "renamed");
  TMemoryStream ms;
  list.EventQueue().SaveToStream(ms, &list.Senders());
  ms.SetPosition(0);
  TTimerList back;
  back.LoadFromStream(ms, kObjectStreamVersion, &list.Senders());
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.At(0).sender.serial, uint32_t(m->Serial()));
  list.Delete(m);
  EXPECT_EQ(list.Senders().NameOf(back.At(0).sender), "");
}

TEST_F(Input, ResetKeepsThePointerAndTheButtonsFollowTheWindow) {
  list.Input().PointerMoved(30, 40);
  list.Input().ButtonDown(TMouseButton::Middle);  // not one of the player's buttons
  EXPECT_FALSE(list.ActiveScreen()->Mouse.NewLeft);
  list.Input().ButtonDown(TMouseButton::Left);
  EXPECT_TRUE(list.Screen(0)->Mouse.LeftHeld);
  EXPECT_TRUE(list.Screen(1)->Mouse.LeftHeld);
  EXPECT_TRUE(list.ActiveScreen()->Mouse.NewLeft);
  EXPECT_FALSE(list.BackScreen()->Mouse.NewLeft);
  list.Input().ReleaseHeld();
  EXPECT_FALSE(list.Screen(0)->Mouse.LeftHeld);
  list.Reset();
  EXPECT_EQ(list.ActiveScreen()->Mouse.X, 30);
  EXPECT_EQ(list.BackScreen()->Mouse.Y, 40);
}

class TRecordingCursor : public TCursorHost {
 public:
  bool ShowCustom(const std::string& name) override {
    shown.push_back(name);
    return name.find("bad") == std::string::npos;
  }
  void ShowDefault() override { shown.push_back("(default)"); }
  std::vector<std::string> shown;
};

TEST_F(Input, TheCursorOfTheObjectUnderThePointerElseTheGlobalOne) {
  TRecordingCursor host;
  list.Input().SetCursorHost(&host);
  std::string global;
  list.Input().GlobalCursor = [&] { return global; };
  TTestControl* hand = Make("hand", {0, 0, 50, 50});
  hand->SetProp(PR_CURSOR, TPropValue::OfStr("hand.cur"));
  TTestControl* broken = Make("broken", {50, 0, 50, 50});
  broken->SetProp(PR_CURSOR, TPropValue::OfStr("bad.cur"));
  TTestControl* plain = Make("plain", {100, 0, 50, 50});
  (void)plain;
  auto at = [&](int x) {
    list.Input().PointerMoved(x, 10);
    Frame();
  };
  at(10);
  Frame();  // the same name: not loaded again
  EXPECT_EQ(host.shown, std::vector<std::string>{"hand.cur"});
  at(60);  // another name while a custom cursor shows is loaded; it fails
  EXPECT_TRUE(list.Input().CursorFailed());
  at(61);
  Frame();  // and is not tried on every frame
  EXPECT_EQ(host.shown, (std::vector<std::string>{"hand.cur", "bad.cur"}));
  at(110);  // no name anywhere: the default cursor
  EXPECT_EQ(host.shown.back(), "(default)");
  global = "arrow.ani";
  at(111);
  EXPECT_EQ(host.shown.back(), "arrow.ani");
  EXPECT_EQ(list.Input().CursorName(), "arrow.ani");
  list.Input().SetCursorHost(nullptr);
}

TEST_F(Input, TheSavedQueueIsBoundedByItsBytes) {
  auto save = [](TMemoryStream& ms, int32_t count, int32_t args) {
    WriteInt(ms, count);
    WriteString(ms, "h.kss");
    WriteString(ms, "nobody");
    WriteByte(ms, 250);  // any id
    WriteInt(ms, -7);    // any level
    WriteInt(ms, args);
    ms.SetPosition(0);
  };
  TTimerList q;
  TMemoryStream ok;
  save(ok, 1, 0);
  q.LoadFromStream(ok, kObjectStreamVersion, &list.Senders());
  ASSERT_EQ(q.Count(), 1);
  EXPECT_FALSE(q.At(0).sender);  // an unknown name loads as no sender
  EXPECT_EQ(q.At(0).id, 250);
  EXPECT_EQ(q.At(0).level, -7);
  for (auto [count, args] : {std::pair{1000000, 0}, std::pair{1, 100000000}, std::pair{-1, 0}, std::pair{2, 0}}) {
    TMemoryStream bad;
    save(bad, count, args);
    EXPECT_THROW(q.LoadFromStream(bad, kObjectStreamVersion, &list.Senders()), EReadError) << count << " " << args;
  }
  // Before version 114 the level is one byte: non-zero reads as 1.
  TMemoryStream old;
  WriteInt(old, 1);
  WriteString(old, "h.kss");
  WriteString(old, "");
  WriteByte(old, 33);
  WriteByte(old, 9);
  WriteInt(old, 1);
  WriteString(old, "x");
  old.SetPosition(0);
  q.LoadFromStream(old, 113, &list.Senders());
  ASSERT_EQ(q.Count(), 1);
  EXPECT_EQ(q.At(0).level, 1);
  EXPECT_EQ(q.At(0).args, TArrayString{"x"});
}

}  // namespace
}  // namespace kest
