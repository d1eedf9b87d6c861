/*
 * Exercises the object model: the property table and its creation order, the kind factory,
 * automatic and clashing names, lookups by name, parenting, draw order by priority, destruction,
 * the update pass, the script property commands and dirty-rectangle invalidation. Most tests use
 * the Objects fixture, which registers the test kinds and builds boxes and timers in a fresh
 * TKestBaseList; the Vocabulary test reads only the static tables. Objects are driven through
 * GetProperty/SetProperty with TParam values or through their direct setters, and each check reads
 * back the list, the screens, the input state or the fake hooks. Tests that install TFakeHooks
 * remove them with SetHooks(nullptr) before the hooks leave scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "objects/litems.h"
#include "objects/propcmds.h"
#include "script/params.h"
#include "test_kinds.h"

namespace kest {
namespace {

using test::TFakeHooks;
using test::TTestComponent;
using test::TTestControl;

class Objects : public ::testing::Test {
 protected:
  // Registration runs before every test so that CreateByKind(LT_BOX) and CreateByKind(LT_TIMER)
  // return objects; kinds left unregistered, such as LT_SOUND, yield nullptr.
  void SetUp() override { test::RegisterTestKinds(); }
  // An empty name keeps the automatic objectN name. Without an explicit parent the control goes
  // under the active screen; the cast relies on LT_BOX building a TTestControl.
  TTestControl* NewControl(const std::string& name = "", TKestControl* parent = nullptr) {
    auto* c = static_cast<TTestControl*>(list.CreateByKind(LT_BOX));
    if (!name.empty()) c->SetName(name);
    c->SetParent(parent ? parent : list.ActiveScreen());
    return c;
  }
  // Components are not given a parent, because they sit outside the control tree.
  TTestComponent* NewComponent(const std::string& name = "") {
    auto* c = static_cast<TTestComponent*>(list.CreateByKind(LT_TIMER));
    if (!name.empty()) c->SetName(name);
    return c;
  }
  // Names come out in the order Children() keeps, which the priority tests read as the draw order.
  std::vector<std::string> ChildNames(const TKestControl* c) {
    std::vector<std::string> out;
    for (const TKestControl* k : c->Children()) out.push_back(k->Name());
    return out;
  }
  TKestBaseList list;
};

TEST(Vocabulary, TableAndCreationOrder) {
  EXPECT_STREQ(PropInfo(PR_BLURDELAY).Name, "PR_BLURDELAY");
  EXPECT_EQ(FindPropByName("PR_ONNOTIFY"), 33);
  EXPECT_EQ(PropInfo(PR_COLOR).Default, 0xFFFFFF);
  EXPECT_EQ(PropInfo(PR_ZOOMY).Default, 256);
  EXPECT_EQ(PropInfo(PR_PARAM3).Kind, PT_FLOAT);
  EXPECT_EQ(PropInfo(PR_APPEARY).Access, TPropAccess::WriteError);
  // Each listed id must be read-only; the id is streamed so that a failure names it.
  for (int32_t id : {45, 78, 79, 138, 140, 161}) EXPECT_EQ(PropInfo(id).Access, TPropAccess::ReadOnly) << id;
  // The order names every property once and writes source, sizes, positions in that order.
  std::set<int32_t> seen(kCreationOrder.begin(), kCreationOrder.end());
  // A set size equal to kPropCount means the order covers that many distinct ids; 164 is the
  // highest, and 165 is rejected as out of range further down.
  EXPECT_EQ(seen.size(), size_t(kPropCount));
  EXPECT_EQ(*seen.rbegin(), 164);
  // Answers the index of the id in the order, or the order's length when the id is absent.
  auto pos = [](int32_t id) { return std::find(kCreationOrder.begin(), kCreationOrder.end(), id) - kCreationOrder.begin(); };
  EXPECT_EQ(pos(PR_NAME), 0);
  EXPECT_LT(pos(PR_SOURCE), pos(PR_WIDTH));
  EXPECT_LT(pos(PR_HEIGHT), pos(PR_LEFT));
  EXPECT_EQ(pos(PR_CARETHEIGHT), pos(PR_CARETY) + 1);
  EXPECT_EQ(kCreationOrder[kPropCount - 1], PR_BLURDELAY);
}

// Three sources are kept apart: the table default that reads of unimplemented properties answer,
// the value a new control starts with, and CreationDefault, which answers -1 for colour.
TEST_F(Objects, ThreeSetsOfDefaultsStayApart) {
  // Colour: white when unimplemented, 0 on a new control, none when a creation writes it.
  TTestComponent* comp = NewComponent();
  TTestControl* ctl = NewControl();
  EXPECT_EQ(comp->IntProp(PR_COLOR), 0xFFFFFF);
  EXPECT_EQ(ctl->IntProp(PR_COLOR), 0);
  EXPECT_EQ(CreationDefault(PR_COLOR), -1);
  // Visibility: false when unimplemented, true on a new control and at creation.
  EXPECT_FALSE(comp->BoolProp(PR_VISIBLE));
  EXPECT_TRUE(ctl->BoolProp(PR_VISIBLE));
  EXPECT_EQ(CreationDefault(PR_VISIBLE), 1);
  // Font height shows that the creation default (16) and the table default (0) can differ.
  EXPECT_EQ(CreationDefault(PR_FONTHEIGHT), 16);
  EXPECT_EQ(PropInfo(PR_FONTHEIGHT).Default, 0);
  EXPECT_EQ(CreationDefault(PR_LEFT), 0);
}

TEST_F(Objects, KindFactoryMasksAndRefusesReservedCodes) {
  // Each of these codes must be refused; the code is streamed to identify the failing one.
  for (int32_t code : {0, 1, 10, 28, 127}) EXPECT_EQ(list.CreateByKind(code), nullptr) << code;
  // The 0x80 bit is dropped before lookup, so the cabinet kind is still built, and, as the first
  // object in a fresh list, it is named object0.
  TKestObject* cab = list.CreateByKind(0x80 | LT_CABINET);
  ASSERT_NE(cab, nullptr);
  EXPECT_EQ(cab->Kind(), LT_CABINET);
  EXPECT_EQ(cab->Name(), "object0");
  // Registering a null factory answers nullptr.
  EXPECT_EQ(RegisterKind(LT_MAP, nullptr), nullptr);
  EXPECT_EQ(list.CreateByKind(LT_SOUND), nullptr);  // not registered in this binary
}

TEST_F(Objects, PropertyAccessTable) {
  TTestComponent* comp = NewComponent("c");
  TTestControl* ctl = NewControl("k");
  ctl->SetWidth(33);
  // One string parameter is reused, so every read below is checked in its text form.
  TParamStr s;
  // Reads of properties a kind does not implement answer the table's default, as text.
  struct Read { TKestObject* obj; int32_t index; const char* text; } reads[] = {
      {comp, PR_COLOR, "16777215"}, {comp, PR_ZOOMX, "256"},       {comp, PR_VISIBLE, "FALSE"},
      {comp, PR_BORDERCOLOR, "-1"}, {comp, PR_COLCOUNT, "0"},      {comp, PR_APPEARX, "0"},
      {comp, PR_REWINDONLOAD, "TRUE"}, {comp, PR_PARAM1, "0"},    {comp, PR_COMPOTYPE, "15"},
      {ctl, PR_ORIGWIDTH, "33"},    {ctl, PR_VISIBLE, "TRUE"},     {ctl, PR_COLOR, "0"},
      {ctl, 256 + PR_WIDTH, "33"},  {ctl, PR_PARENT, "\x01" "BASE0"}, {comp, PR_DELAY, "0"},
  };
  for (const Read& r : reads) {
    GetProperty(*r.obj, r.index, s);
    EXPECT_EQ(s.GetStr(), r.text) << r.index;
  }
  // Out of range and the two write-error properties raise; read-only ones are ignored.
  TParamInt v;
  v.SetInt(7);
  // 255 and -1 raise, while 256 + id reaches id itself, so only that exact offset aliases a
  // property.
  for (int32_t bad : {165, 255, -1}) {
    EXPECT_THROW(
        try { GetProperty(*ctl, bad, v); } catch (const EKest& e) {
          EXPECT_EQ(e.Message(), "GetProp\x83G\x83\x89\x81[");
          throw;
        },
        EKest);
  }
  // The offset form of a write-error property raises just as the plain id does.
  for (int32_t bad : {165, int32_t(PR_APPEARX), int32_t(PR_APPEARY), 256 + PR_APPEARX}) {
    EXPECT_THROW(
        try { SetProperty(*ctl, bad, v); } catch (const EKest& e) {
          EXPECT_EQ(e.Message(), "SetProp\x83G\x83\x89\x81[");
          throw;
        },
        EKest);
  }
  // Writes of read-only properties never reach the object, though it would take them.
  struct TTakesEveryWrite : TTestControl {
    using TTestControl::TTestControl;
    std::vector<int32_t> writes;
    void SetProp(int32_t id, const TPropValue& value) override {
      writes.push_back(id);
      TTestControl::SetProp(id, value);
    }
  };
  auto* taker = list.Create<TTakesEveryWrite>();
  for (int32_t ro : {PR_CARETX, PR_COMPOTYPE, PR_PLAYING, PR_COUNT}) {
    GetProperty(*taker, ro, s);
    const std::string before = s.GetStr();
    // The value read beforehand must differ from 7, or an unblocked write would go unnoticed.
    ASSERT_NE(before, "7") << ro;  // a write that went through would show
    EXPECT_NO_THROW(SetProperty(*taker, ro, v));
    GetProperty(*taker, ro, s);
    EXPECT_EQ(s.GetStr(), before) << ro;
  }
  EXPECT_TRUE(taker->writes.empty());
  SetProperty(*taker, PR_VALUE, v);  // a writable one does
  EXPECT_EQ(taker->writes, std::vector<int32_t>{PR_VALUE});
  // Writes an object does not implement do nothing; writes convert to the declared kind.
  SetProperty(*comp, PR_LEFT, v);
  GetProperty(*comp, PR_LEFT, s);
  EXPECT_EQ(s.GetStr(), "0");
  s.SetStr("12");
  SetProperty(*ctl, 256 + PR_LEFT, s);
  EXPECT_EQ(ctl->Left(), 12);
  // The text TRUE converts to the boolean kind, and reading it back as a float gives 1.
  s.SetStr("TRUE");
  SetProperty(*ctl, PR_HANDLEKEY, s);
  TParamFloat f;
  GetProperty(*ctl, PR_HANDLEKEY, f);
  EXPECT_EQ(f.GetFloat(), 1);
  // The float is stored in the component's integer delay through FloatToInt, so the expected value
  // uses the same rounding.
  f.SetFloat(5.75L);
  SetProperty(*comp, PR_DELAY, f);
  EXPECT_EQ(comp->delay, FloatToInt(5.75L));
}

TEST_F(Objects, AutomaticNamesTakeTheLowestFreeNumber) {
  TKestObject* a = NewComponent();
  TKestObject* b = NewComponent();
  TKestObject* c = NewControl();
  EXPECT_EQ(a->Name(), "object0");
  EXPECT_EQ(b->Name(), "object1");
  EXPECT_EQ(c->Name(), "object2");
  // Scrapping frees object1, and the next automatic name takes it; the one after skips object2,
  // which c still holds, and becomes object3.
  b->Scrap();
  EXPECT_EQ(NewComponent()->Name(), "object1");
  EXPECT_EQ(NewComponent()->Name(), "object3");
  // Names compare case-sensitively, so after the rename object0 is free and no longer found.
  a->SetName("Object0");  // case matters: object0 is free again
  EXPECT_EQ(list.UniqueName("object"), "object0");
  EXPECT_EQ(list.FindObject("object0"), nullptr);
  EXPECT_EQ(list.FindObject("Object0"), a);
  EXPECT_EQ(list.UniqueName("p"), "p0");
}

TEST_F(Objects, RenamingRules) {
  // A component taking a used name scraps the older holder.
  TTestComponent* t1 = NewComponent("t");
  TTestComponent* t2 = NewComponent();
  // t1 is scrapped and its name cleared, leaving t2 as the only object found under t.
  t2->SetName("t");
  EXPECT_TRUE(t1->IsScrapped());
  EXPECT_EQ(t1->Name(), "");
  EXPECT_EQ(list.FindObject("t"), t2);

  // A control taking a used name gives the holder a numbered name.
  struct Case { const char* held; std::vector<const char*> taken; const char* becomes; } cases[] = {
      {"btn", {}, "btn_2"},
      {"btn", {"btn_2"}, "btn_3"},
      {"a_1", {}, "a_1_2"},
      {"a_7", {}, "a_8"},
      {"a_7", {"a_8"}, "a_9"},
      {"x_01", {}, "x_01_2"},  // "01" is the number 1, which is no counter
      {"x_+5", {}, "x_+5_2"},
      {"_9", {}, "_9_2"},    // the first character is never a cut position
      {"b_2147483647", {}, "b_2147483648"},
  };
  for (const Case& c : cases) {
    // Each case gets its own list so that names from earlier cases cannot collide.
    TKestBaseList l;
    // The taken names are created first so that the renamed holder has to skip them.
    for (const char* n : c.taken) static_cast<TKestControl*>(l.CreateByKind(LT_BOX))->SetName(n);
    auto* holder = static_cast<TKestControl*>(l.CreateByKind(LT_BOX));
    holder->SetName(c.held);
    auto* taker = static_cast<TKestControl*>(l.CreateByKind(LT_BOX));
    taker->SetName(c.held);
    EXPECT_EQ(holder->Name(), c.becomes) << c.held;
    EXPECT_EQ(taker->Name(), c.held);
    EXPECT_FALSE(holder->IsScrapped());
  }
  // A control holder of a component's new name is scrapped (the component rule), and a
  // component holder of a control's new name is renamed (the control rule).
  TTestControl* img = NewControl("i");
  NewComponent("i");
  EXPECT_TRUE(img->IsScrapped());
  TTestComponent* tm = NewComponent("j");
  NewControl("j");
  EXPECT_EQ(tm->Name(), "j_2");
  // The screens hold their names for themselves: a control named like one leaves it alone.
  NewControl(std::string(kScreen0Name));
  EXPECT_EQ(list.Screen(0)->Name(), kScreen0Name);
}

TEST_F(Objects, LookupsByName) {
  TTestControl* a = NewControl("a");
  TTestComponent* t = NewComponent("t");
  // The empty name and the BASE0 name both answer the active screen, and the lone byte answers the
  // back screen.
  EXPECT_EQ(list.FindObject(""), list.ActiveScreen());
  EXPECT_EQ(list.FindObject("\x01" "BASE0"), list.ActiveScreen());
  EXPECT_EQ(list.FindObject("\x01"), list.BackScreen());
  // After the switch, FindObject answers BackScreen() for BASE1 while FindContainer answers
  // Screen(1), and the empty name follows the new active index.
  list.SetActiveIndex(1);
  EXPECT_EQ(list.FindObject("\x01" "BASE1"), list.BackScreen());
  EXPECT_EQ(list.FindContainer("\x01" "BASE1"), list.Screen(1));
  EXPECT_EQ(list.FindContainer("\x01" "BASE0"), list.Screen(0));
  EXPECT_EQ(list.FindContainer(""), list.Screen(1));
  EXPECT_EQ(list.FindContainer("t"), nullptr);  // components hold nothing
  EXPECT_EQ(list.FindObject("t"), t);
  EXPECT_EQ(list.FindContainer("a"), a);
  // Lookup is case-sensitive, and a scrapped object is no longer found.
  EXPECT_EQ(list.FindObject("A"), nullptr);
  a->Scrap();
  EXPECT_EQ(list.FindContainer("a"), nullptr);
  std::vector<std::string> names;
  // The count is returned, and the names of timers under the list are appended.
  EXPECT_EQ(list.ListNames(LT_TIMER, &list, names), 1);
  EXPECT_EQ(names, std::vector<std::string>{"t"});
}

TEST_F(Objects, ReparentingRules) {
  TTestControl* a = NewControl("a");
  TTestControl* b = NewControl("b", a);
  TTestControl* c = NewControl("c", b);
  TParamStr s;
  s.SetStr("c");
  // A move that would make the control its own ancestor is refused, and so is a move under itself.
  SetProperty(*a, PR_PARENT, s);  // into its own grandchild: refused
  EXPECT_EQ(a->Parent(), list.ActiveScreen());
  s.SetStr("a");
  SetProperty(*a, PR_PARENT, s);  // itself
  EXPECT_EQ(a->Parent(), list.ActiveScreen());
  // An unknown name leaves the parent as it is, and a screen keeps a null parent.
  s.SetStr("nothing");
  SetProperty(*c, PR_PARENT, s);
  EXPECT_EQ(c->Parent(), b);
  SetProperty(*list.ActiveScreen(), PR_PARENT, s);
  EXPECT_EQ(list.ActiveScreen()->Parent(), nullptr);
  // The lone byte names the back screen: c leaves b, which is left with no children, and c is not
  // really visible there.
  s.SetStr("\x01");
  SetProperty(*c, PR_PARENT, s);
  EXPECT_EQ(c->Parent(), list.BackScreen());
  EXPECT_TRUE(b->Children().empty());
  EXPECT_FALSE(c->IsReallyVisible());
  // Cabinets park controls and tell them so.
  auto* cab = static_cast<TKestControl*>(list.CreateByKind(LT_CABINET));
  cab->SetName("cab");
  cab->SetParent(list.ActiveScreen());
  s.SetStr("cab");
  SetProperty(*c, PR_PARENT, s);
  EXPECT_EQ(c->entered, 1);
  EXPECT_TRUE(c->IsInCabinet());
  EXPECT_FALSE(cab->IsVisible());
  // Leaving the cabinet calls the leave hook, and c is really visible again under b until the
  // ancestor a is hidden.
  s.SetStr("b");
  SetProperty(*c, PR_PARENT, s);
  EXPECT_EQ(c->left, 1);
  EXPECT_TRUE(c->IsReallyVisible());
  a->SetVisible(false);
  EXPECT_FALSE(c->IsReallyVisible());
}

TEST_F(Objects, PriorityAndDrawingOrder) {
  TKestControl* scr = list.ActiveScreen();
  TTestControl* b = NewControl("b");
  TTestControl* a = NewControl("a");
  TTestControl* big = NewControl("B");  // 'B' sorts before 'a' in byte order
  TTestControl* sys = NewControl("\x01sys");
  TTestControl* snap = NewControl("\x01\x01");
  // At equal priority, \x01sys goes first and the rest follow in byte order, except \x01\x01,
  // which goes last.
  EXPECT_EQ(ChildNames(scr), (std::vector<std::string>{"\x01sys", "B", "a", "b", "\x01\x01"}));
  a->SetPriority(5);
  EXPECT_EQ(ChildNames(scr), (std::vector<std::string>{"\x01sys", "B", "b", "a", "\x01\x01"}));
  // These two names keep their first and last places even under extreme priorities.
  snap->SetPriority(-100);
  sys->SetPriority(100);
  EXPECT_EQ(ChildNames(scr).front(), "\x01sys");
  EXPECT_EQ(ChildNames(scr).back(), "\x01\x01");
  // Same priority written again keeps the offset; a new one resets it.
  big->SetPriorityOffset(10);
  EXPECT_EQ(ChildNames(scr)[3], "B");
  TParamInt v;
  v.SetInt(0);
  // Writing the same priority keeps the offset; writing 1 resets it to 0, giving b 0, B 1 and a 5.
  SetProperty(*big, PR_PRIORITY, v);
  EXPECT_EQ(big->PriorityOffset(), 10);
  v.SetInt(1);
  SetProperty(*big, PR_PRIORITY, v);
  EXPECT_EQ(big->PriorityOffset(), 0);
  EXPECT_EQ(ChildNames(scr), (std::vector<std::string>{"\x01sys", "b", "B", "a", "\x01\x01"}));
  (void)b;
}

TEST_F(Objects, RepositioningMatchesAFullSort) {
  std::mt19937 rng(7);
  std::vector<TTestControl*> kids;
  for (int i = 0; i < 60; ++i) {
    // Prefixes repeat modulo 17, while the index suffix keeps each name unique.
    kids.push_back(NewControl("n" + std::to_string(i % 17) + "_" + std::to_string(i)));
    kids.back()->SetPriority(int32_t(rng() % 5));
  }
  kids[3]->SetName("\x01" "helper");
  kids[4]->SetPriority(INT32_MAX);
  // INT32_MAX plus INT32_MAX must still sort after every other sum; the final checks expect
  // kids[4] to be last.
  kids[4]->SetPriorityOffset(INT32_MAX);  // the sum must not wrap below the others
  for (int step = 0; step < 300; ++step) {
    TTestControl* k = kids[rng() % kids.size()];
    if (step % 3 == 0) k->SetPriority(int32_t(rng() % 7) - 3);
    else k->SetPriorityOffset(int32_t(rng() % 9) - 4);
    // A stable sort with CompareDrawOrder is the reference, so children that compare equal must
    // keep their current relative order.
    std::vector<TKestControl*> expect = list.ActiveScreen()->Children();
    std::stable_sort(expect.begin(), expect.end(),
                     [](auto* x, auto* y) { return CompareDrawOrder(x, y) < 0; });
    ASSERT_EQ(list.ActiveScreen()->Children(), expect) << step;
  }
  EXPECT_EQ(list.ActiveScreen()->Children().back(), kids[4]);
  EXPECT_EQ(list.ActiveScreen()->Children().front(), kids[3]);
}

TEST_F(Objects, DestructionTellsTheQueueAndClearsFocus) {
  TFakeHooks hooks;
  list.SetHooks(&hooks);
  TTestControl* a = NewControl("a");
  TTestControl* b = NewControl("b", a);
  TTestControl* c = NewControl("c", b);
  TTestComponent* t = NewComponent("t");
  TObjectRef ra = a->Ref(), rb = b->Ref(), rc = c->Ref();
  list.Input().SetFocusedDirect(c);
  list.ActiveScreen()->Mouse.MouseObject = b->Ref();
  list.Input().ClearRefocus();
  uint64_t sa = a->Serial(), sb = b->Serial(), sc = c->Serial();
  // Deleting a also deletes b and c: their handles resolve to null and each serial reaches the
  // destroyed hook.
  list.Delete(a);
  EXPECT_EQ(ra.Resolve(), nullptr);
  EXPECT_EQ(rb.Resolve(), nullptr);
  EXPECT_EQ(rc.Resolve(), nullptr);
  std::set<uint64_t> gone(hooks.destroyed.begin(), hooks.destroyed.end());
  EXPECT_EQ(gone, (std::set<uint64_t>{sa, sb, sc}));
  // Losing the focus is reported once for c, the focus is cleared, a refocus is requested and the
  // screen's mouse object is reset.
  EXPECT_EQ(hooks.focusLost, std::vector<std::string>{"c"});
  EXPECT_EQ(list.Input().FocusedControl(), nullptr);
  EXPECT_TRUE(list.Input().RefocusRequested());
  EXPECT_FALSE(list.ActiveScreen()->Mouse.MouseObject);
  // Only the timer remains counted, now at index 0, so the screens are not part of the count.
  EXPECT_EQ(list.GetObjectCount(), 1);
  EXPECT_EQ(list.IndexOf(t), 0);
  EXPECT_TRUE(list.ActiveScreen()->Children().empty());
  // A new object never answers an old handle.
  TTestControl* n = NewControl("a");
  EXPECT_EQ(ra.Resolve(), nullptr);
  EXPECT_EQ(n->Ref().Resolve(), n);
  list.SetHooks(nullptr);
}

TEST_F(Objects, HidingOrMovingAwayTheFocusDropsIt) {
  TFakeHooks hooks;
  list.SetHooks(&hooks);
  TTestControl* a = NewControl("a");
  TTestControl* b = NewControl("b", a);
  list.Input().SetFocusedDirect(b);
  list.Input().ClearRefocus();
  // Hiding an ancestor drops a focused descendant and requests a refocus; moving the ancestor to
  // the back screen drops it again.
  a->SetVisible(false);
  EXPECT_EQ(list.Input().FocusedControl(), nullptr);
  EXPECT_TRUE(list.Input().RefocusRequested());
  list.Input().SetFocusedDirect(b);
  list.Input().ClearRefocus();
  a->SetParent(list.BackScreen());
  EXPECT_EQ(list.Input().FocusedControl(), nullptr);
  EXPECT_EQ(hooks.focusLost, (std::vector<std::string>{"b", "b"}));
  list.Input().ClearRefocus();
  // With nothing focused, moving a back onto the active screen also requests a refocus.
  a->SetParent(list.ActiveScreen());  // nothing focused, now on the active screen
  EXPECT_TRUE(list.Input().RefocusRequested());
  list.SetHooks(nullptr);
}

TEST_F(Objects, OwnerDestructionDestroysEachObjectOnce) {
  // The list is on the heap so that reset() runs its destructor while the test is still running.
  auto owner = std::make_unique<TKestBaseList>();
  auto make = [&](const char* n, TKestControl* parent) {
    auto* c = static_cast<TTestControl*>(owner->CreateByKind(LT_BOX));
    c->SetName(n);
    if (parent) c->SetParent(parent);
    return c;
  };
  // make passes no parent for nullptr, so early has none until it is attached to the later parent.
  TTestControl* early = make("early", nullptr);  // registered before its later parent
  TTestControl* parent = make("parent", owner->ActiveScreen());
  early->SetParent(parent);
  TTestControl* loose = make("loose", nullptr);  // no parent at all
  make("kid", loose);
  owner->CreateByKind(LT_TIMER);
  owner->Delete(owner->Screen(0));  // screens are the list's own
  // The five are early, parent, loose, kid and the timer; deleting a screen removes none of them.
  EXPECT_EQ(owner->GetObjectCount(), 5);
  owner.reset();  // the sanitizers report any double destruction
}

TEST_F(Objects, UpdatePassDeletesFinishedAndScrappedObjects) {
  TFakeHooks hooks;
  list.SetHooks(&hooks);
  TTestControl* a = NewControl("a");
  TTestControl* b = NewControl("b");
  TTestControl* c = NewControl("c");
  TTestControl* paused = NewControl("p");
  // A paused object is skipped, and b asks to finish during the pass with an idle handler set.
  paused->paused = true;
  b->finishNow = true;
  b->SetProp(PR_ONIDLE, TPropValue::OfStr("idle"));
  // A scrapped object is not found by name but keeps its index until the pass removes it.
  c->Scrap();
  EXPECT_EQ(list.FindObject("c"), nullptr);
  EXPECT_EQ(list.IndexOf(c), 2);  // still registered until the pass ends
  TTestComponent* t = NewComponent("t");
  list.UpdateObjects();
  EXPECT_EQ(a->updates, 1);
  // The timer, registered after b, is still updated even though b is removed in the same pass.
  EXPECT_EQ(t->updates, 1);  // after the finished object, still updated this pass
  EXPECT_EQ(paused->updates, 0);
  EXPECT_EQ(list.GetObjectCount(), 3);
  EXPECT_EQ(list.FindObject("b"), nullptr);
  // The idle hook fires with b's handler text, and only a and p remain under the screen.
  EXPECT_EQ(hooks.idle, std::vector<std::string>{"b"});
  EXPECT_EQ(ChildNames(list.ActiveScreen()), (std::vector<std::string>{"a", "p"}));
  list.SetHooks(nullptr);
}

TEST_F(Objects, PropertyCommands) {
  TTestControl* a = NewControl("a");
  TParamInt v;
  v.SetInt(40);
  ExecSetProp(list, "a", PR_WIDTH, &v);
  EXPECT_EQ(a->Width(), 40);
  // A null value writes nothing and does not raise.
  ExecSetProp(list, "a", PR_WIDTH, nullptr);  // no value: nothing written
  EXPECT_EQ(a->Width(), 40);
  list.ActiveScreen()->SetWidth(640);
  ExecGetProp(list, "", PR_WIDTH, &v);
  EXPECT_EQ(v.GetInt(), 640);
  // An unknown object is silently ignored, whereas a missing index on a found object raises
  // kBadPropIndex.
  ExecGetProp(list, "missing", std::nullopt, &v);  // nothing found: no error either
  EXPECT_THROW(
      try { ExecGetProp(list, "a", std::nullopt, &v); } catch (const EKest& e) {
        EXPECT_EQ(e.Message(), object_msg::kBadPropIndex);
        throw;
      },
      EKest);
  EXPECT_THROW(ExecSetProp(list, "a", std::nullopt, &v), EKest);
  EXPECT_THROW(ExecSetProp(list, "a", PR_APPEARX, &v), EKest);
  ExecGetProp(list, "a", PR_WIDTH, nullptr);
  ExecObjDel(list, "");
  // The back screen survives deletion and keeps its name.
  ExecObjDel(list, "\x01");  // the back screen is never scrapped
  EXPECT_EQ(list.BackScreen()->Name(), "\x01" "BASE1");
  ExecObjDel(list, "a");
  EXPECT_TRUE(a->IsScrapped());
  EXPECT_EQ(list.FindObject("a"), nullptr);
}

TEST_F(Objects, InvalidationCoversOldAndNewPlace) {
  TKestBase* scr = list.ActiveScreen();
  scr->SetWidth(100);
  scr->SetHeight(100);
  TTestControl* a = NewControl("a");
  // SetBounds takes left, top, width and height, while each TRect holds left, top, right and
  // bottom: 10,10,20,20 covers {10,10,30,30}.
  a->SetBounds(10, 10, 20, 20);
  scr->ClearDirty();
  // The move dirties both the old and the new area as two separate rectangles.
  a->SetLeft(60);  // far enough from the old place to stay a rectangle of its own
  EXPECT_EQ(scr->DirtyRects(), (std::vector<TRect>{{10, 10, 30, 30}, {60, 10, 80, 30}}));
  scr->ClearDirty();
  a->SetLeft(60);  // unchanged: nothing
  // An unchanged left adds nothing, and the clip lies inside the control, so only the control's
  // own area is dirtied.
  a->SetClip(5, 5, 4, 4);
  EXPECT_EQ(scr->DirtyRects(), (std::vector<TRect>{{60, 10, 80, 30}}));  // the clip lies inside
  scr->ClearDirty();
  TTestControl* kid = NewControl("k", a);
  // The kid spans 75 to 95 across, but it is cut at the parent's right edge of 80.
  kid->SetBounds(15, 0, 20, 5);  // half outside its parent
  EXPECT_EQ(scr->DirtyRects(), (std::vector<TRect>{{75, 10, 80, 15}}));
  scr->ClearDirty();
  // Hiding dirties the clip area, 5,5,4,4 inside a at 60,10, which gives {65,15,69,19}; the move
  // while hidden adds nothing.
  a->SetVisible(false);
  a->SetLeft(0);  // hidden: nothing to redraw
  EXPECT_EQ(scr->DirtyRects(), (std::vector<TRect>{{65, 15, 69, 19}}));  // within its clip
}

}  // namespace
}  // namespace kest
