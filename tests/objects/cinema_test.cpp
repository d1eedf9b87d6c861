// Cinemas and preview menus: a film played on the page and in a nested list at chosen
// ticks, its end (the play-end event once, auto scrap), repeat from the loop start, the
// bound on nested cinemas and the stream; preview-menu files at every version and damaged;
// a menu's items through the pointer, the keys, groups, the item functions and the stream.
#include <gtest/gtest.h>

#include "common/lebytes.h"
#include "gfx/frms.h"
#include "image_rig.h"
#include "objects/contsels.h"
#include "objects/films.h"
#include "objects/litemex_cinema.h"
#include "objects/litemex_prevmenu.h"
#include "objects/objfuncs.h"
#include "script/parser.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::Rgb;
using test::Solid;
using test::TImageRig;
using test::TPic;

// The events of one id queued so far, as "arg0,arg1"; they stay queued.
std::vector<std::string> Queued(TKestBaseList& list, int32_t id) {
  std::vector<std::string> out;
  TTimerList& q = list.EventQueue();
  for (int32_t i = 0; i < q.Count(); ++i) {
    const TTimerData& e = q.At(i);
    if (e.id != id) continue;
    std::string s;
    for (size_t a = 0; a < e.args.size(); ++a) s += (a ? "," : "") + e.args[a];
    out.push_back(s);
  }
  return out;
}

// --- cinemas -----------------------------------------------------------------------------------

TTrackRecord ImageTrack(const std::string& file, int32_t start, int32_t length) {
  TTrackRecord t = NewTrackRecord(TK_IMAGE, 64, 48);
  t.File = file;
  t.Start = start;
  t.Length = length;
  return t;
}

struct TCinemaRig : TImageRig {
  TCinemaRig() : TImageRig(64, 48) {
    RegisterCinemaKind();
    RegisterPrevMenuKind();
    TPic red = Solid(8, 4, Rgb(200, 0, 0)), green = Solid(4, 4, Rgb(0, 200, 0));
    red.keyed = green.keyed = false;
    Put("pic.zar", {red});
    Put("dot.zar", {green});
  }
  // A film of one picture track moving x from 0 to 90 over ticks 0 ... 90.
  TMotionFile Walk(int32_t bg = -1) {
    TMotionFile m;
    m.FilmWidth = 20;
    m.FilmHeight = 10;
    m.BackgroundColor = bg;
    TTrackRecord t = ImageTrack("pic.zar", 0, 90);
    t.EndPos = {90, 0};
    m.Tracks = {t};
    return m;
  }
  TKestCinema* Cinema(const std::string& file, const std::string& name = "cin") {
    auto* c = Make<TKestCinema>(LT_CINEMA, name);
    c->SetLeft(5);
    c->SetTop(6);
    c->SetProp(PR_VOLUME, TPropValue::OfInt(1000));
    c->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
    c->SetProp(PR_SOURCE, TPropValue::OfStr(file));
    return c;
  }
  // Updates until the cinema's elapsed time reaches ms (15 ms a frame, after the two
  // frames the start waits).
  void StepTo(TKestCinema* c, int64_t ms) {
    for (int i = 0; i < 1000 && c->Elapsed() < ms; ++i) Step(15);
  }
};

TEST(Cinema, AFilmOnThePagePlaysItsObjectsUnderTheCinema) {
  TCinemaRig r;
  r.PutBytes("a.kmt", WriteMotionFile(r.Walk()));
  TKestCinema* c = r.Cinema("a.kmt");
  ASSERT_NE(c->Film(), nullptr);
  EXPECT_FALSE(c->PlaysNested());
  EXPECT_EQ(c->Width(), 20);  // the film's size
  EXPECT_EQ(c->Height(), 10);
  EXPECT_EQ(c->IntProp(PR_COUNT), 90);
  r.Step(15);  // tick 0 is shown at once; time starts two updates later
  ASSERT_EQ(c->GetChildCount(), 1);
  TKestControl* pic = c->GetChild(0);
  EXPECT_EQ(pic->Name(), std::string("\x01") + "cin" + "\x01" + "0");
  EXPECT_EQ(pic->Left(), 0);
  r.Step(15);
  r.Step(15);
  EXPECT_EQ(c->Elapsed(), 15);
  // Chosen ticks: 150 ms is tick 9, 1000 ms tick 60 (x follows the tick).
  for (auto [ms, tick] : {std::pair{150, 9}, std::pair{1000, 60}}) {
    r.StepTo(c, ms);
    EXPECT_EQ(c->IntProp(PR_INDEX), tick) << ms;
    EXPECT_EQ(pic->Left(), tick) << ms;
    EXPECT_TRUE(c->BoolProp(PR_PLAYING));
    // On the page at the cinema's place, cut to the cinema's area.
    r.Draw();
    if (tick >= 20) continue;
    EXPECT_EQ(r.Px(5 + tick, 6), Rgb(200, 0, 0)) << ms;
    EXPECT_EQ(r.Px(5 + tick - 1, 6), test::kBackPixel) << ms;
  }
  // The film's objects are no targets of the pointer: the cinema is.
  EXPECT_EQ(r.list.ActiveScreen()->HitTest(TKestPoint{5 + 61, 7}, kHitLeft), nullptr);  // outside 20 x 10
  EXPECT_EQ(r.list.ActiveScreen()->HitTest(TKestPoint{6, 7}, kHitLeft), c);
  // 1500 ms is tick 90, the end: the last tick stays, the end is told once.
  r.StepTo(c, 1500);
  EXPECT_EQ(c->IntProp(PR_INDEX), 89);
  EXPECT_TRUE(c->Ended());
  EXPECT_FALSE(c->BoolProp(PR_PLAYING));
  for (int i = 0; i < 5; ++i) r.Step(15);
  EXPECT_EQ(Queued(r.list, PR_ONPLAYEND).size(), 1u);
  // PR_INDEX 30 starts timing again at 500 ms and the end can be told again.
  c->SetProp(PR_INDEX, TPropValue::OfInt(30));
  EXPECT_EQ(c->Elapsed(), 500);
  EXPECT_FALSE(c->Ended());
  r.Step(15);
  EXPECT_EQ(c->IntProp(PR_INDEX), 30);
  // A new source frees the old film and its objects.
  c->SetProp(PR_SOURCE, TPropValue::OfStr("missing.kmt"));
  EXPECT_EQ(c->Film(), nullptr);
  EXPECT_EQ(c->GetChildCount(), 0);
}

TEST(Cinema, ATrackWithTrailsLeavesCopiesOnThePage) {
  TCinemaRig r;
  TMotionFile m = r.Walk();
  m.Tracks[0].StartTrailSpan = m.Tracks[0].EndTrailSpan = 30;
  m.Tracks[0].StartTrailDelay = m.Tracks[0].EndTrailDelay = 300;
  r.PutBytes("a.kmt", WriteMotionFile(m));
  TKestCinema* c = r.Cinema("a.kmt");
  r.StepTo(c, 200);
  EXPECT_GE(r.Trails(), 2);
}

TEST(Cinema, ARepeatingFilmGoesOnFromItsLoopStart) {
  TCinemaRig r;
  TMotionFile m = r.Walk();
  m.LoopStart = 30;
  r.PutBytes("a.kmt", WriteMotionFile(m));
  TKestCinema* c = r.Cinema("a.kmt");
  c->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  // 1485 ms is tick 89; a slow frame of 105 ms reaches 1590 ms, tick 95: 30 + 95 mod 90 =
  // 35, and time goes on from 35 ticks (583 ms).
  r.StepTo(c, 1485);
  EXPECT_EQ(c->IntProp(PR_INDEX), 89);
  r.Step(105);
  EXPECT_EQ(c->IntProp(PR_INDEX), 35);
  EXPECT_EQ(c->Elapsed(), 583);
  EXPECT_FALSE(c->Ended());
  EXPECT_TRUE(Queued(r.list, PR_ONPLAYEND).empty());
  // Paused, the film stands still (and its sounds with it); it goes on where it stood.
  c->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  EXPECT_TRUE(c->Film()->Paused());
  EXPECT_FALSE(c->BoolProp(PR_PLAYING));
  for (int i = 0; i < 10; ++i) r.Step(15);
  EXPECT_EQ(c->IntProp(PR_INDEX), 35);
  c->SetProp(PR_PAUSED, TPropValue::OfBool(false));
  EXPECT_FALSE(c->Film()->Paused());
  r.Step(15);
  EXPECT_EQ(c->Elapsed(), 583 + 15);
}

TEST(Cinema, AutoScrapTakesTheCinemaAndItsObjectsAtTheEnd) {
  TCinemaRig r;
  TMotionFile m = r.Walk();
  m.Tracks[0].Length = 6;
  r.PutBytes("a.kmt", WriteMotionFile(m));
  TKestCinema* c = r.Cinema("a.kmt");
  c->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  for (int i = 0; i < 7; ++i) r.Step(15);
  ASSERT_NE(r.list.FindObject("cin"), nullptr);
  EXPECT_EQ(c->GetChildCount(), 1);
  for (int i = 0; i < 3; ++i) r.Step(15);  // 100 ms: tick 6, the end
  EXPECT_EQ(r.list.FindObject("cin"), nullptr);
  for (int32_t i = 0; i < r.list.GetObjectCount(); ++i) EXPECT_FALSE(IsSystemName(r.list.GetObject(i)->Name()));
  EXPECT_TRUE(Queued(r.list, PR_ONPLAYEND).empty());
}

TEST(Cinema, AFilmWithABackgroundPlaysInTheNestedListComposedIntoThePage) {
  TCinemaRig r;
  const uint32_t blue = Rgb(0, 0, 180);
  TMotionFile m = r.Walk(MakeColorRef(0, 0, 180));
  m.Tracks[0].File = "dot.zar";
  m.Tracks[0].StartPos = {2, 3};
  m.Tracks[0].EndPos = {92, 3};
  r.PutBytes("a.kmt", WriteMotionFile(m));
  TKestCinema* c = r.Cinema("a.kmt");
  ASSERT_TRUE(c->PlaysNested());
  EXPECT_EQ(c->Width(), 20);
  EXPECT_EQ(c->IntProp(PR_WIDTH), 20);
  EXPECT_EQ(c->Nested().Width(), 20);
  EXPECT_EQ(c->GetChildCount(), 0);  // the film's objects live in the nested list
  r.Step(15);
  r.Draw();
  EXPECT_EQ(r.Px(5, 6), blue);
  EXPECT_EQ(r.Px(5 + 2, 6 + 3), Rgb(0, 200, 0));
  EXPECT_EQ(r.Px(5 + 20, 6), test::kBackPixel);
  // Tick 9 moves the dot 9 pixels: only what changed in the nested list is redrawn on the
  // page, and that is enough.
  r.StepTo(c, 150);
  EXPECT_EQ(c->IntProp(PR_INDEX), 9);
  r.list.Draw();
  r.list.ClearDirty();
  EXPECT_EQ(r.Px(5 + 2, 6 + 3), blue);
  EXPECT_EQ(r.Px(5 + 11, 6 + 3), Rgb(0, 200, 0));
  // A display change drops every picture; restored, the film shows the same frame.
  r.list.ReleaseSurfaces();
  r.list.RestoreSurfaces();
  r.Draw();
  EXPECT_EQ(r.Px(5 + 2, 6 + 3), blue);
  EXPECT_EQ(r.Px(5 + 11, 6 + 3), Rgb(0, 200, 0));
  // A film with a track on the other screen plays nested too, even without a background.
  TMotionFile other = r.Walk();
  other.Tracks[0].OtherScreen = 1;
  r.PutBytes("b.kmt", WriteMotionFile(other));
  EXPECT_TRUE(r.Cinema("b.kmt", "other")->PlaysNested());
}

TEST(Cinema, NestedCinemasAreBoundedInDepth) {
  TCinemaRig r;
  r.PutBytes("a.kmt", WriteMotionFile(r.Walk(0)));
  TKestCinema* c = r.Cinema("a.kmt");
  // Each cinema made in the nested list of the one before sits one level deeper.
  for (int32_t depth = 1; depth <= kMaxCinemaNesting; ++depth) {
    TKestBaseList& inner = c->Nested();
    auto* next = static_cast<TKestCinema*>(inner.CreateByKind(LT_CINEMA));
    ASSERT_NE(next, nullptr);
    next->SetParent(inner.ActiveScreen());
    next->SetProp(PR_SOURCE, TPropValue::OfStr("a.kmt"));
    EXPECT_EQ(next->NestingDepth(), depth);
    EXPECT_EQ(next->Film() != nullptr, depth < kMaxCinemaNesting) << depth;
    c = next;
  }
  for (int i = 0; i < 3; ++i) r.Step(15);
  r.Draw();
}

TEST(Cinema, TheStreamKeepsTheFrameUnlessRewindOnLoad) {
  for (const bool rewind : {false, true}) {
    TCinemaRig r;
    r.PutBytes("a.kmt", WriteMotionFile(r.Walk()));
    TKestCinema* c = r.Cinema("a.kmt");
    c->SetProp(PR_REWINDONLOAD, TPropValue::OfBool(rewind));
    c->SetProp(PR_MUTEONLOAD, TPropValue::OfBool(true));
    r.StepTo(c, 495);
    EXPECT_EQ(c->IntProp(PR_INDEX), 30);
    TMemoryStream s;
    r.list.SaveToStream(s);
    s.SetPosition(0);
    TCinemaRig back;
    back.PutBytes("a.kmt", WriteMotionFile(back.Walk()));
    back.list.LoadFromStream(s, kObjectStreamVersion);
    auto* b = dynamic_cast<TKestCinema*>(back.list.FindObject("cin"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->IntProp(PR_VOLUME), 0);  // muted on load
    EXPECT_EQ(b->ReadProp(PR_ONPLAYEND).Str, "end.kss");
    // Shown at once; time goes on two updates later.
    back.Step(15);
    back.Step(15);
    EXPECT_EQ(b->IntProp(PR_INDEX), rewind ? 0 : 30) << rewind;
    // The film's objects are made again by the film, not read from the save.
    EXPECT_EQ(b->GetChildCount(), 1);
  }
}

// --- preview-menu files -----------------------------------------------------------------------

TContSelButton Button(const std::string& name, int32_t x, int32_t y) {
  TContSelButton b;
  b.Name = name;
  b.X = x;
  b.Y = y;
  for (int32_t r = 0; r < PM_ROLECOUNT; ++r) b.Files[r] = std::string(PrevMenuRoleName(r)) + ".zar";
  b.CaptureMask = true;
  b.OverlayX = x + 1;
  b.OverlayY = y + 2;
  b.Cursor = "hand.cur";
  b.Group = -3;
  return b;
}

std::vector<uint8_t> MenuBytes(const TContSelList& l) {
  TMemoryStream m;
  l.Save(m);
  return m.TakeBytes();
}

TEST(PrevMenuFile, EachVersionKeepsItsFieldsAndOthersAreRefused) {
  // The roles each version adds.
  const std::pair<int32_t, std::vector<int32_t>> added[] = {
      {101, {PM_DISABLED}},
      {102, {PM_DISHOVEROVERLAY, PM_DISLEAVEOVERLAY}},
      {103, {PM_DISHOVER, PM_DISLEAVE}},
      {104, {PM_SELECTED, PM_SELHOVER, PM_SELLEAVE, PM_SELHOVEROVERLAY, PM_SELLEAVEOVERLAY}},
      {105, {PM_SELCLICKOVERLAY}},
      {106, {PM_UNSELCLICKOVERLAY}}};
  for (int32_t v = kPrevMenuMinVersion; v <= kPrevMenuVersion; ++v) {
    TContSelList l;
    l.Version = v;
    l.Width = 120;
    l.Height = 40;
    l.Buttons = {Button("a", 1, 2), Button("b", 30, 2)};
    TContSelList back;
    back.Load(MenuBytes(l));
    ASSERT_FALSE(back.Damaged) << v;
    EXPECT_EQ(back.Version, v);
    EXPECT_EQ(back.Width, 120);
    ASSERT_EQ(back.Buttons.size(), 2u);
    const TContSelButton& b = back.Buttons[1];
    EXPECT_EQ(b.Name, "b");
    EXPECT_EQ(b.X, 30);
    EXPECT_EQ(b.OverlayY, 4);
    EXPECT_EQ(b.Cursor, "hand.cur");
    EXPECT_TRUE(b.CaptureMask);
    EXPECT_EQ(b.Group, v > 103 ? -3 : 0) << v;
    for (int32_t r = 0; r < PM_ROLECOUNT; ++r) {
      bool present = true;
      for (const auto& [since, roles] : added)
        if (v < since && std::find(roles.begin(), roles.end(), r) != roles.end()) present = false;
      EXPECT_EQ(b.Files[r].empty(), !present) << v << " " << PrevMenuRoleName(r);
    }
  }
  // 099 and 107, letters, a wrong signature.
  TContSelList l;
  l.Buttons = {Button("a", 0, 0)};
  std::vector<uint8_t> bytes = MenuBytes(l);
  struct Bad {
    const char* digits;
    bool version;
  };
  for (const Bad& b : {Bad{"099", true}, Bad{"107", true}, Bad{"1x5", true}, Bad{nullptr, false}}) {
    std::vector<uint8_t> v = bytes;
    if (b.digits) std::copy(b.digits, b.digits + 3, v.begin() + 12);
    else v[0] = 'k';
    TContSelList back;
    try {
      back.Load(v);
      ADD_FAILURE() << "accepted";
    } catch (const EKest& e) {
      const std::string m = e.what();
      // "...バージョン..." for the version, the format message otherwise.
      EXPECT_EQ(m.find("\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93") != std::string::npos, b.version) << m;
      EXPECT_EQ(m.rfind("KestPreviewMenu:", 0), 0u);
    }
  }
}

TEST(PrevMenuFile, DamagedFilesKeepTheCompleteItems) {
  TContSelList l;
  l.Buttons = {Button("a", 0, 0), Button("b", 10, 0), Button("c", 20, 0)};
  const std::vector<uint8_t> bytes = MenuBytes(l);
  // Cut inside the third record: the first two are kept.
  TContSelList cut;
  cut.Load(std::vector<uint8_t>(bytes.begin(), bytes.end() - 5));
  EXPECT_TRUE(cut.Damaged);
  ASSERT_EQ(cut.Buttons.size(), 2u);
  EXPECT_EQ(cut.Buttons[1].Name, "b");
  // Counts beyond the cap, negative counts and huge string lengths allocate nothing.
  for (int32_t count : {-1, kMaxPrevMenuItems + 1, INT32_MAX}) {
    std::vector<uint8_t> v = bytes;
    PutU32LE(v.data() + 23, uint32_t(count));
    TContSelList back;
    back.Load(v);
    EXPECT_TRUE(back.Damaged) << count;
    EXPECT_TRUE(back.Buttons.empty()) << count;
  }
  std::vector<uint8_t> v = bytes;
  PutU32LE(v.data() + 35, 0x7FFFFFF0u);  // the first item's normal picture: 2 GB
  TContSelList back;
  back.Load(v);
  EXPECT_TRUE(back.Damaged);
  EXPECT_TRUE(back.Buttons.empty());
}

// --- preview menus ----------------------------------------------------------------------------

// A menu at (10, 10) of three 10 x 10 items at x = 0, 20, 40: normal grey, hover green,
// disabled dark, selected blue, a click animation of three 30 ms frames and a click overlay
// of two 60 ms frames; the files lie in the folder "MENU".
struct TMenuRig : TCinemaRig {
  TKestPrevMenu* menu = nullptr;
  TMenuRig(int32_t version = kPrevMenuVersion, std::vector<int32_t> groups = {0, 0, 0}) {
    auto solid = [](uint32_t px, int32_t ms = 100) {
      TPic p = Solid(10, 10, px, ms);
      p.keyed = false;
      return p;
    };
    Put("MENU\\n.zar", {solid(Rgb(128, 128, 128))});
    Put("MENU\\h.zar", {solid(Rgb(0, 255, 0))});
    Put("MENU\\d.zar", {solid(Rgb(40, 40, 40))});
    Put("MENU\\s.zar", {solid(Rgb(0, 0, 255))});
    Put("MENU\\c.zar", {solid(Rgb(255, 0, 0), 30), solid(Rgb(255, 1, 0), 30), solid(Rgb(255, 2, 0), 30)});
    Put("MENU\\o.zar", {solid(Rgb(9, 9, 9), 60), solid(Rgb(9, 9, 10), 60)});
    TContSelList l;
    l.Version = version;
    l.Width = 50;
    l.Height = 10;
    const char* names[] = {"left", "middle", "right"};
    for (int32_t i = 0; i < 3; ++i) {
      TContSelButton b;
      b.Name = names[i];
      b.X = 20 * i;
      b.OverlayX = 20 * i;
      b.OverlayY = 0;
      b.Files[PM_NORMAL] = "n.zar";
      b.Files[PM_HOVER] = "h.zar";
      b.Files[PM_DISABLED] = "d.zar";
      b.Files[PM_SELECTED] = "s.zar";
      b.Files[PM_CLICK] = "c.zar";
      b.Files[PM_CLICKOVERLAY] = "o.zar";
      b.Files[PM_SELCLICKOVERLAY] = "o.zar";
      b.Group = groups[size_t(i)];
      l.Buttons.push_back(b);
    }
    PutBytes("MENU\\g.pmn", MenuBytes(l));
    menu = Make<TKestPrevMenu>(LT_PREVMENU, "menu");
    menu->SetLeft(10);
    menu->SetTop(10);
    for (int32_t id : {PR_ONMAPIN, PR_ONMAPOUT, PR_ONSELECT, PR_ONPLAYEND})
      menu->SetProp(id, TPropValue::OfStr("on.kss"));
    menu->SetProp(PR_SOURCE, TPropValue::OfStr("MENU\\g.pmn"));
  }
  void Frame() {
    list.Input().ProcessInput(15);
    Step(15);
  }
  void MoveTo(int32_t x, int32_t y) {
    list.Input().PointerMoved(x, y);
    Frame();
  }
  void Click() {
    list.Input().ButtonDown(TMouseButton::Left);
    Frame();
    list.Input().ButtonUp();
    Frame();
  }
  void Key(int32_t k) {
    list.Input().KeyMessageDown(k, false);
    Frame();
    list.Input().KeyMessageUp(k);
    Frame();
  }
  std::string Shown(int32_t i) { return menu->ItemPicture(i)->Source(); }
  std::vector<std::string> Take(int32_t id) {
    std::vector<std::string> out = Queued(list, id);
    return out;
  }
  void ClearEvents() { list.EventQueue().Clear(); }
};

using Events = std::vector<std::string>;

TEST(PrevMenu, LoadingMakesTheItemsOnceAsSystemPictures) {
  TMenuRig r;
  TKestPrevMenu* m = r.menu;
  ASSERT_EQ(m->ItemCount(), 3);
  EXPECT_EQ(m->Width(), 50);
  EXPECT_EQ(m->IntProp(PR_COUNT), 3);
  EXPECT_EQ(m->ReadProp(PR_TEXT).Str, "left\r\nmiddle\r\nright");
  EXPECT_EQ(m->ItemData(1).Files[PM_HOVER], "MENU\\h.zar");  // beside the menu file
  EXPECT_EQ(m->PreloadedNames().size(), 6u);                 // n, h, c, d, o, s once each
  TKestPrevImages* p = m->ItemPicture(1);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsSystemName(p->Name()));
  EXPECT_EQ(p->Parent(), m);
  EXPECT_EQ(p->DrawX(), 30);
  EXPECT_EQ(r.Shown(1), "MENU\\n.zar");
  EXPECT_TRUE(p->BoolProp(PR_REPEAT));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(m->ItemEnabled(i));
    EXPECT_TRUE(m->ItemVisible(i));
    EXPECT_FALSE(m->ItemSelected(i));
  }
  // The same source again changes nothing; the items are not made again.
  const uint64_t serial = p->Serial();
  const std::string itemName = p->Name();
  m->SetProp(PR_SOURCE, TPropValue::OfStr("MENU\\g.pmn"));
  EXPECT_EQ(m->ItemPicture(1)->Serial(), serial);
  // A missing file: an empty menu of size 0; a refused file raises with the menu empty.
  m->SetProp(PR_SOURCE, TPropValue::OfStr("none.pmn"));
  EXPECT_EQ(m->ItemCount(), 0);
  EXPECT_EQ(m->Width(), 0);
  EXPECT_EQ(r.list.FindRegistered(itemName), nullptr);
  r.PutBytes("bad.pmn", {'K', 'e', 's', 't'});
  EXPECT_THROW(m->SetProp(PR_SOURCE, TPropValue::OfStr("bad.pmn")), EKest);
  EXPECT_EQ(m->ReadProp(PR_SOURCE).Str, "bad.pmn");
  EXPECT_EQ(m->ItemCount(), 0);
}

TEST(PrevMenu, AChoiceAnimatesThenEndsOnceWhenItsLastOneShotEnds) {
  TMenuRig r;
  r.MoveTo(32, 12);  // over "middle"
  EXPECT_EQ(r.menu->HoverIndex(), 1);
  EXPECT_EQ(r.Shown(1), "MENU\\h.zar");
  EXPECT_EQ(r.Take(PR_ONMAPIN), (Events{"middle,1"}));
  r.MoveTo(52, 12);
  EXPECT_EQ(r.Take(PR_ONMAPOUT), (Events{"middle,1"}));
  EXPECT_EQ(r.Shown(1), "MENU\\n.zar");
  r.ClearEvents();
  r.Click();
  // The click animation (90 ms) and the click overlay (120 ms) both run.
  EXPECT_EQ(r.Shown(2), "MENU\\c.zar");
  ASSERT_NE(r.menu->ItemOverlay(2), nullptr);
  EXPECT_EQ(r.menu->Pending(), 2);
  EXPECT_EQ(r.Take(PR_ONSELECT), (Events{"right,2"}));
  EXPECT_EQ(r.vars.SelStr, "right");
  EXPECT_EQ(r.vars.SelIndex, 2);
  // Animating: the pointer over another item changes nothing.
  r.MoveTo(12, 12);
  EXPECT_EQ(r.menu->HoverIndex(), 2);
  // The click animation ends first: it counts once, however long it rests at its end.
  for (int i = 0; i < 5; ++i) r.Frame();
  EXPECT_EQ(r.menu->Pending(), 1);
  EXPECT_TRUE(r.Take(PR_ONPLAYEND).empty());
  for (int i = 0; i < 5; ++i) r.Frame();
  EXPECT_EQ(r.menu->Pending(), 0);
  EXPECT_EQ(r.Take(PR_ONPLAYEND), (Events{"right,2"}));
  EXPECT_EQ(r.menu->ItemOverlay(2), nullptr);
  // The pointer is still over the menu: the hover stays; off it, the hover would end.
  EXPECT_EQ(r.menu->HoverIndex(), 2);
  r.MoveTo(13, 12);
  EXPECT_EQ(r.menu->HoverIndex(), 0);
}

TEST(PrevMenu, WithAutoScrapTheMenuGoesWhenTheChoiceHasPlayed) {
  TMenuRig r;
  r.menu->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.MoveTo(12, 12);
  r.Click();
  EXPECT_EQ(r.Take(PR_ONSELECT), (Events{"left,0"}));
  for (int i = 0; i < 12 && r.list.FindObject("menu"); ++i) r.Frame();
  EXPECT_EQ(r.list.FindObject("menu"), nullptr);
  for (int32_t i = 0; i < r.list.GetObjectCount(); ++i) EXPECT_FALSE(IsSystemName(r.list.GetObject(i)->Name()));
  EXPECT_TRUE(r.Take(PR_ONPLAYEND).empty());
}

TEST(PrevMenu, GroupsKeepTheirSelection) {
  // Items 0 and 1 form radio group 2; item 2 is alone in group -1.
  TMenuRig r(kPrevMenuVersion, {2, 2, -1});
  EXPECT_TRUE(r.menu->ItemSelected(0));  // the group's first visible item by default
  EXPECT_EQ(r.Shown(0), "MENU\\s.zar");
  EXPECT_FALSE(r.menu->ItemSelected(2));
  r.MoveTo(32, 12);
  r.Click();
  EXPECT_TRUE(r.menu->ItemSelected(1));
  EXPECT_FALSE(r.menu->ItemSelected(0));
  EXPECT_EQ(r.Shown(0), "MENU\\n.zar");
  EXPECT_EQ(r.Take(PR_ONSELECT), (Events{"middle,1"}));
  for (int i = 0; i < 12; ++i) r.Frame();
  r.ClearEvents();
  // A click on a radio group's selected item does nothing at all.
  r.Click();
  EXPECT_TRUE(r.Take(PR_ONSELECT).empty());
  EXPECT_EQ(r.menu->Pending(), 0);
  // The negative group: a click selects, a second unselects and is still a choice.
  r.MoveTo(52, 12);
  r.Click();
  EXPECT_TRUE(r.menu->ItemSelected(2));
  for (int i = 0; i < 12; ++i) r.Frame();
  r.ClearEvents();
  r.Click();
  EXPECT_FALSE(r.menu->ItemSelected(2));
  EXPECT_EQ(r.Take(PR_ONSELECT), (Events{"right,2"}));
  // Hiding the radio group's choice moves it to the first visible item.
  r.menu->SetItemVisible(1, false);
  EXPECT_EQ(r.Shown(1), "");
  EXPECT_TRUE(r.menu->ItemSelected(0));
  EXPECT_EQ(r.Shown(0), "MENU\\s.zar");
  r.menu->SetItemVisible(1, true);
  EXPECT_TRUE(r.menu->ItemSelected(1));
  EXPECT_EQ(r.Shown(1), "MENU\\s.zar");
}

TEST(PrevMenu, ArrowKeysGoRoundTheVisibleItemsAndEnterChooses) {
  struct Case {
    int32_t from, key, to;
    bool middleHidden;
  };
  const Case cases[] = {{-1, 39, 0, false}, {-1, 37, 2, false}, {2, 39, 0, false}, {0, 38, 2, false},
                        {1, 40, 2, false},  {0, 39, 2, true},   {2, 37, 0, true}};
  for (const Case& c : cases) {
    TMenuRig r;
    r.menu->SetHandleKey(true);
    if (c.middleHidden) r.menu->SetItemVisible(1, false);
    r.Frame();
    r.menu->SetHover(c.from);
    r.Key(c.key);
    EXPECT_EQ(r.menu->HoverIndex(), c.to) << c.from << " key " << c.key;
  }
  TMenuRig r;
  r.menu->SetHandleKey(true);
  r.Frame();
  r.Key(13);  // nothing hovered: nothing chosen
  EXPECT_TRUE(r.Take(PR_ONSELECT).empty());
  r.Key(39);
  r.menu->SetItemEnabled(0, false);
  EXPECT_EQ(r.Shown(0), "MENU\\d.zar");
  r.Key(13);  // a disabled item is not chosen
  EXPECT_TRUE(r.Take(PR_ONSELECT).empty());
  r.menu->SetItemEnabled(0, true);
  r.Key(32);
  EXPECT_EQ(r.Take(PR_ONSELECT), (Events{"left,0"}));
  // Not queued twice while one is still waiting (the choice's animation skipped first).
  r.menu->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(false));
  for (int i = 0; i < 12; ++i) r.Frame();
  r.Key(32);
  EXPECT_EQ(r.Take(PR_ONSELECT).size(), 1u);
}

TEST(PrevMenu, TheItemFunctionsReachTheItemsByNumberOrName) {
  TMenuRig r(kPrevMenuVersion, {0, 5, -1});
  RegisterObjectFunctions(r.funcs, r.list);
  auto run = [&](const std::string& statement) {
    if (!r.vars.FindItem("x")) r.vars.SetItemName(r.vars.AddItem(PT_STR), "x");
    TBuildKestParser bp;
    bp.Compile(statement);
    TMemoryStream s;
    bp.WriteTo(s);
    s.SetPosition(0);
    TKestParser p;
    p.LoadFromStream(s);
    p.Execute(r.funcs);
    return p.LastError().empty() ? r.vars.FindItem("x")->Value()->GetStr() : "error";
  };
  EXPECT_EQ(run("x = GetGroupIndex(\"menu\", 1)"), "5");
  EXPECT_EQ(run("x = GetGroupIndex(\"menu\", \"right\")"), "-1");
  EXPECT_EQ(run("x = GetEnabled(\"menu\", \"nobody\")"), "FALSE");
  run("x = SetEnabled(\"menu\", \"left\", FALSE)");
  EXPECT_FALSE(r.menu->ItemEnabled(0));
  EXPECT_EQ(r.Shown(0), "MENU\\d.zar");
  EXPECT_EQ(run("x = GetEnabled(\"menu\", 0)"), "FALSE");
  run("x = SetVisible(\"menu\", 2, FALSE)");
  EXPECT_EQ(run("x = GetVisible(\"menu\", \"right\")"), "FALSE");
  EXPECT_FALSE(r.menu->ItemPicture(2)->IsVisible());
  EXPECT_EQ(r.Shown(2), "");
  run("x = SetVisible(\"menu\", 2, TRUE)");
  run("x = SetSelected(\"menu\", 2, TRUE)");
  EXPECT_EQ(run("x = GetSelected(\"menu\", 2)"), "TRUE");
  EXPECT_EQ(r.Shown(2), "MENU\\s.zar");
  // Item 1, alone in its radio group, counts as selected; ungrouped items never do.
  EXPECT_EQ(run("x = GetSelected(\"menu\", 1)"), "TRUE");
  run("x = SetSelected(\"menu\", 0, TRUE)");
  EXPECT_EQ(run("x = GetSelected(\"menu\", 0)"), "FALSE");
  // Out of range: the getters answer false or 0, the setters do nothing.
  EXPECT_EQ(run("x = GetVisible(\"menu\", 7)"), "FALSE");
  EXPECT_EQ(run("x = GetGroupIndex(\"menu\", -1)"), "0");
  run("x = SetEnabled(\"menu\", 9, FALSE)");
}

TEST(PrevMenu, TheStreamReadsTheFileAgainAndKeepsTheFlags) {
  TMenuRig r(kPrevMenuVersion, {0, 0, -1});
  r.menu->SetItemEnabled(0, false);
  r.menu->SetItemVisible(1, false);
  r.menu->SetItemSelected(2, true);
  r.menu->SetProp(PR_RCLICKSCRAP, TPropValue::OfBool(true));
  TMemoryStream s;
  r.list.SaveToStream(s);
  s.SetPosition(0);
  TMenuRig back(kPrevMenuVersion, {0, 0, -1});
  back.list.Reset();
  back.list.LoadFromStream(s, kObjectStreamVersion);
  auto* m = dynamic_cast<TKestPrevMenu*>(back.list.FindObject("menu"));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->ItemCount(), 3);
  EXPECT_TRUE(m->BoolProp(PR_RCLICKSCRAP));
  EXPECT_EQ(m->ReadProp(PR_ONSELECT).Str, "on.kss");
  EXPECT_FALSE(m->ItemEnabled(0));
  EXPECT_EQ(m->ItemPicture(0)->Source(), "MENU\\d.zar");
  EXPECT_FALSE(m->ItemVisible(1));
  EXPECT_TRUE(m->ItemSelected(2));
  EXPECT_EQ(m->ItemPicture(2)->Source(), "MENU\\s.zar");
  // Only the menu was saved: its pictures came back from the file, once.
  int32_t systemObjects = 0;
  for (int32_t i = 0; i < back.list.GetObjectCount(); ++i) systemObjects += IsSystemName(back.list.GetObject(i)->Name());
  EXPECT_EQ(systemObjects, 3);
  // A flag count beyond the data is damage.
  TMemoryStream bad;
  r.menu->SaveToStream(bad);
  std::vector<uint8_t> bytes = bad.TakeBytes();
  PutU32LE(bytes.data() + bytes.size() - 7, 0x7FFFFFFF);  // the selected flags' count
  TMemoryStream in(bytes);
  TMenuRig third;
  EXPECT_THROW(third.menu->LoadFromStream(in, kObjectStreamVersion), EKest);
}


TEST(PrevMenu, AnItemMayBeAMotionFileAndKeepsItsOwnCaptureMask) {
  TMenuRig r;
  // An item whose picture is a motion file: its picture tracks' pictures are preloaded, and
  // the motion does not switch the item's capture mask on.
  TMotionFile m;
  m.FilmWidth = 10;
  m.FilmHeight = 10;
  TTrackRecord t = ImageTrack("s.zar", 0, 30);
  t.EndPos = {0, 4};
  m.Tracks = {t};
  r.PutBytes("MENU\\spin.kmt", WriteMotionFile(m));
  TContSelList l;
  l.Width = 20;
  l.Height = 20;
  TContSelButton b;
  b.Name = "spin";
  b.Files[PM_NORMAL] = "spin.kmt";
  b.CaptureMask = false;
  l.Buttons = {b};
  r.PutBytes("MENU\\one.pmn", MenuBytes(l));
  r.menu->SetProp(PR_SOURCE, TPropValue::OfStr("MENU\\one.pmn"));
  ASSERT_EQ(r.menu->ItemCount(), 1);
  EXPECT_EQ(r.menu->PreloadedNames(), (std::vector<std::string>{"MENU\\S.ZAR"}));
  for (int i = 0; i < 4; ++i) r.Frame();
  TKestPrevImages* p = r.menu->ItemPicture(0);
  ASSERT_NE(p->GetMotion(), nullptr);
  EXPECT_NE(p->Picture(), nullptr);
  EXPECT_FALSE(p->BoolProp(PR_CAPTUREMASK));
}

TEST(PrevMenu, ARightClickCancelsTheMenuAndTheChoice) {
  TMenuRig r;
  r.vars.SelIndex = 4;
  r.menu->SetProp(PR_RCLICKSCRAP, TPropValue::OfBool(true));
  r.menu->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_RCLICK));
  r.list.Input().ButtonDown(TMouseButton::Right);
  r.Frame();
  r.list.Input().ButtonUp();
  EXPECT_NE(r.list.FindObject("menu"), nullptr);  // it ignores right clicks
  EXPECT_EQ(r.vars.SelIndex, 4);
  r.menu->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_NONE));
  r.list.Input().ButtonDown(TMouseButton::Right);
  r.Frame();
  EXPECT_EQ(r.vars.SelIndex, -1);
  EXPECT_EQ(r.vars.SelStr, "");
  EXPECT_EQ(r.list.FindObject("menu"), nullptr);
  for (int32_t i = 0; i < r.list.GetObjectCount(); ++i) EXPECT_FALSE(IsSystemName(r.list.GetObject(i)->Name()));
}

}  // namespace
}  // namespace kest
