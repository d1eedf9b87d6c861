// Menus through the input phase and the update pass: their size from items, fonts, frame
// pictures and margins; the frame cells and their alignments; hovering by the pointer, the
// arrow keys and the wheel; choosing by a click, Enter and Space; cancelling by Esc and a
// right click; check marks and the functions that read them; opening and closing; the
// scroll bar; the stream.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/piccodecs.h"
#include "image_rig.h"
#include "objects/litemex_listbox.h"
#include "platform/font/fake_font_service.h"
#include "script/parser.h"
#include "text/fontpixels.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::Rgb;
using test::Solid;
using test::TImageRig;
using test::TPic;

constexpr int32_t kWhite = 0xFFFFFF;
constexpr TColorRef kPanel = MakeColorRef(0, 0, 80);
constexpr TColorRef kHoverFill = MakeColorRef(0, 90, 0);

// A picture whose pixel at (x, y) is red x, green y: where a pattern starts shows in its
// first pixel.
TPic Ramp(int32_t w, int32_t h) {
  TPic p = Solid(w, h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.rows[size_t(y)][size_t(x)] = Rgb(uint8_t(x + 1), uint8_t(y + 1), 7);
  return p;
}

// A strip of n parts of w x h, part k in blue 10 (k + 1).
TPic Strip(int32_t n, int32_t w, int32_t h) {
  TPic p = Solid(n * w, h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < n * w; ++x) p.rows[size_t(y)][size_t(x)] = Rgb(0, 0, uint8_t(10 * (x / w + 1)));
  return p;
}

// Capitals are 4 x 6 blocks in cells 6 wide; a font of size 8 makes labels 6 a letter wide
// and 8 high.
struct TMenuRig : TImageRig {
  TFakeFontService fonts;
  std::unique_ptr<TFontPixelManager> glyphs;

  TMenuRig() : TImageRig(200, 160) {
    auto& face = fonts.AddFace(kDefaultFaceName);
    face.Metrics = {7, 1, 1, -1, 1, 4};
    face.DefaultAdvance = 6;
    for (uint16_t c = 'A'; c <= 'Z'; ++c) face.Glyphs[c] = {4, 6, 1, 6, 6, std::vector<uint8_t>(24, 255), {1, 4, 1}};
    glyphs = std::make_unique<TFontPixelManager>(fonts);
    TFontPixelManager::SetInstance(glyphs.get());
    RegisterMenuKind();
    RegisterListBoxFunctions(funcs, list);
    vars.SelStr = "before";
    vars.SelIndex = 99;
  }
  ~TMenuRig() {
    list.DestroyAll();
    TFontPixelManager::SetInstance(nullptr);
  }

  // An open menu at (10, 10): items of 8-pixel capitals, margins 2, line space 4 (rows 12
  // apart, the first 2 below the top), a handler for every event.
  TKestMenu* Menu(const std::string& name, const std::string& text, int32_t rows,
                  int32_t state = TKestMenu::kOpen) {
    auto* m = Make<TKestMenu>(LT_MENU, name);
    auto set = [m](int32_t id, int32_t v) { m->SetProp(id, TPropValue::OfInt(v)); };
    set(PR_FONTHEIGHT, 8);
    set(PR_FONTCOLOR, kWhite);
    set(PR_FONTHOVERCOLOR, int32_t(MakeColorRef(255, 255, 0)));
    set(PR_COLOR, int32_t(kPanel));
    set(PR_HOVERCOLOR, int32_t(kHoverFill));
    set(PR_MARGINX, 2);
    set(PR_MARGINY, 2);
    set(PR_LINESPACE, 4);
    set(PR_ROWCOUNT, rows);
    m->SetProp(PR_TEXT, TPropValue::OfStr(text));
    for (int32_t id : {PR_ONSELECT, PR_ONMAPIN, PR_ONMAPOUT, PR_ONOPENING, PR_ONOPENED, PR_ONCLOSING, PR_ONCLOSED,
                       PR_ONRBTNDOWN, PR_ONWHEELDOWN, PR_ONLBTNDOWN, PR_ONLBTNUP})
      m->SetProp(id, TPropValue::OfStr(name + "_" + std::to_string(id)));
    m->SetProp(PR_HANDLEKEY, TPropValue::OfBool(true));
    m->SetLeft(10);
    m->SetTop(10);
    m->SetPlayState(state);
    return m;
  }
  void Frame() {
    list.Input().ProcessInput(15);
    Step(15);
  }
  void MoveTo(int32_t x, int32_t y) {
    list.Input().PointerMoved(x, y);
    Frame();
  }
  void Click(int32_t x, int32_t y) {
    list.Input().PointerMoved(x, y);
    list.Input().ButtonDown(TMouseButton::Left);
    Frame();
    list.Input().ButtonUp();
    Frame();
  }
  void RightClick(int32_t x, int32_t y) {
    list.Input().PointerMoved(x, y);
    list.Input().ButtonDown(TMouseButton::Right);
    Frame();
    list.Input().ButtonUp();
    Frame();
  }
  void Press(int32_t key) {
    list.Input().KeyMessageDown(key, false);
    Frame();
    list.Input().KeyMessageUp(key);
    Frame();
  }
  // The events queued so far as "id:arg,arg"; the queue is emptied (they were handled).
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    TTimerList& q = list.EventQueue();
    for (int32_t i = 0; i < q.Count(); ++i) {
      std::string e = std::to_string(q.At(i).id) + ":";
      for (size_t k = 0; k < q.At(i).args.size(); ++k) e += (k ? "," : "") + q.At(i).args[k];
      out.push_back(e);
    }
    q.Clear();
    return out;
  }
  // Runs "s = <expr>" and answers s as text.
  std::string Eval(const std::string& expr) {
    if (!vars.FindItem("s")) vars.SetItemName(vars.AddItem(PT_STR), "s");
    TBuildKestParser b;
    b.Compile("s = " + expr);
    TMemoryStream ms;
    b.WriteTo(ms);
    ms.SetPosition(0);
    TKestParser p;
    p.LoadFromStream(ms);
    p.Execute(funcs);
    return p.LastError().empty() ? vars.FindItem("s")->Value()->GetStr() : "error";
  }
};

using Events = std::vector<std::string>;

// --- size and frame --------------------------------------------------------------------------

TEST(Menu, SizesItselfFromItemsFramesBorderMarginsAndStrips) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, std::pair<int32_t, int32_t>>> frames;  // cell, picture size
    int32_t border, rows;
    const char* text;
    bool check, scroll;
    int32_t width, height;
  };
  // The widest label is 3 letters (18); a row is 8 high and rows are 4 apart; margins 2.
  const Case cases[] = {
      {"bare", {}, 0, 3, "ONE\nTWO\nSIX", false, false, 18 + 4, 3 * 8 + 2 * 4 + 4},
      {"border", {}, 3, 3, "ONE\nTWO\nSIX", false, false, 18 + 4 + 6, 3 * 8 + 2 * 4 + 4 + 6},
      // The widest cell of a side sets it: left 4, right 6, top 4, bottom 6.
      {"frames",
       {{0, {4, 3}}, {1, {2, 3}}, {2, {5, 4}}, {3, {3, 2}}, {4, {9, 9}}, {5, {6, 2}}, {6, {4, 6}}, {7, {1, 5}},
        {8, {2, 2}}},
       0, 3, "ONE\nTWO\nSIX", false, false, 18 + 4 + 4 + 6, 3 * 8 + 2 * 4 + 4 + 4 + 6},
      {"corners only", {{0, {7, 2}}, {8, {3, 5}}}, 1, 3, "ONE\nTWO\nSIX", false, false, 18 + 4 + 2 + 7 + 3,
       3 * 8 + 2 * 4 + 4 + 2 + 2 + 5},
      // A check column 5 wide; five items in three rows keep a scroll column 6 wide.
      {"check", {}, 0, 3, "ONE\nTWO\nSIX", true, false, 18 + 4 + 5, 3 * 8 + 2 * 4 + 4},
      {"scrolls", {}, 0, 3, "ONE\nTWO\nSIX\nTEN\nA", false, true, 18 + 4 + 6, 3 * 8 + 2 * 4 + 4},
      {"all rows", {}, 0, 5, "ONE\nTWO\nSIX\nTEN\nA", false, true, 18 + 4, 5 * 8 + 4 * 4 + 4},
      // No rows: the scroll column is kept, but without a strip it has no width.
      {"no rows", {}, 0, 0, "ONE", false, false, 18 + 4, 4},
      {"no items", {}, 2, 3, "", false, false, 4 + 4, 4 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMenuRig r;
    r.Put("check.zar", {Strip(2, 5, 5)});
    r.Put("scroll.zar", {Strip(7, 6, 5)});
    TKestMenu* m = r.Menu("m", c.text, c.rows);
    m->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(c.border));
    for (const auto& [cell, size] : c.frames) {
      const std::string name = "f" + std::to_string(cell) + ".zar";
      r.Put(name, {Solid(size.first, size.second, Rgb(uint8_t(cell + 1), 0, 0))});
      m->SetProp(PR_BORDERSOURCETL + cell, TPropValue::OfStr(name));
    }
    if (c.check) m->SetProp(PR_CHECKSOURCE, TPropValue::OfStr("check.zar"));
    if (c.scroll) m->SetProp(PR_SCROLLSOURCE, TPropValue::OfStr("scroll.zar"));
    r.Step(15);
    EXPECT_EQ(m->Width(), c.width);
    EXPECT_EQ(m->Height(), c.height);
  }
}

// Nine cells of distinct colours around three items: each shows in its place, the corners
// at the corners, the edges between them, the middle behind the items; the border frames
// the whole.
TEST(Menu, TheFrameCellsLieAroundTheItemsInsideTheBorder) {
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "ONE\nTWO\nSIX", 3);
  m->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(1));
  m->SetProp(PR_BORDERCOLOR, TPropValue::OfInt(kWhite));
  const int32_t w[9] = {4, 2, 5, 4, 3, 5, 4, 2, 5}, h[9] = {3, 3, 3, 2, 3, 2, 6, 6, 6};
  for (int32_t c = 0; c < 9; ++c) {
    const std::string name = "f" + std::to_string(c) + ".zar";
    r.Put(name, {Solid(w[c], h[c], Rgb(uint8_t(10 * (c + 1)), 0, 0))});
    m->SetProp(PR_BORDERSOURCETL + c, TPropValue::OfStr(name));
  }
  r.Step(15);
  // Inside the border (10, 10) + 1: left 4, right 5, top 3, bottom 6.
  const int32_t l = 11, t = 11, rr = 10 + m->Width() - 1, b = 10 + m->Height() - 1;
  r.Draw();
  auto red = [&](int32_t x, int32_t y) { return int32_t(r.Px(x, y) >> 16); };
  EXPECT_EQ(r.Px(10, 10), 0xFFFFFFu);
  EXPECT_EQ(r.Px(10 + m->Width() - 1, 10 + m->Height() - 1), 0xFFFFFFu);
  EXPECT_EQ(red(l, t), 10);
  EXPECT_EQ(red(l + 4, t), 20);
  EXPECT_EQ(red(rr - 6, t + 2), 20);
  EXPECT_EQ(red(rr - 1, t), 30);
  EXPECT_EQ(red(l, t + 3), 40);
  EXPECT_EQ(red(l + 3, b - 7), 40);
  EXPECT_EQ(red(l + 4, t + 3), 50);  // the middle, where no letter is
  EXPECT_EQ(red(rr - 1, t + 3), 60);
  EXPECT_EQ(red(l, b - 1), 70);
  EXPECT_EQ(red(l + 4, b - 6), 80);
  EXPECT_EQ(red(rr - 1, b - 1), 90);
}

// The pattern of an edge or of the middle starts where its alignment puts it: tiles from
// the start, centred with the leftover split, or flush with the end; a picture wider than
// its span shows its start, its middle or its end.
TEST(Menu, FrameAlignmentsPlaceThePatternAlongItsSpan) {
  struct Case {
    int32_t align, pictureWidth, firstColumn;  // the picture column at the cell's left edge
  };
  // The middle cell spans 22 pixels (the widest label 18 and the margins).
  const Case cases[] = {
      {0, 4, 0}, {1, 4, 3},  // 22 mod 4 = 2: one column to each side, so the pattern starts at column 3
      {2, 4, 2},             // flush with the end: 2 columns over
      {0, 30, 0}, {1, 30, 4}, {2, 30, 8},  // wider than the span: its start, middle, end
      {7, 4, 0},                           // an alignment it does not know: the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.align) + " " + std::to_string(c.pictureWidth));
    TMenuRig r;
    r.Put("mid.zar", {Ramp(c.pictureWidth, 3)});
    TKestMenu* m = r.Menu("m", "ONE\nTWO\nSIX", 3);
    m->SetProp(PR_BORDERSOURCECC, TPropValue::OfStr("mid.zar"));
    m->SetProp(PR_BORDERHALIGNC, TPropValue::OfInt(c.align));
    m->SetProp(PR_BORDERVALIGNC, TPropValue::OfInt(c.align));
    r.Step(15);
    ASSERT_EQ(m->Width(), 22);
    r.Draw();
    EXPECT_EQ(int32_t(r.Px(10, 10) >> 16) - 1, c.firstColumn);
  }
  // Down the span: 36 rows of a picture 5 high flush with the bottom: 36 mod 5 = 1 row over.
  TMenuRig r;
  r.Put("mid.zar", {Ramp(4, 5)});
  TKestMenu* m = r.Menu("m", "ONE\nTWO\nSIX", 3);
  m->SetProp(PR_BORDERSOURCECC, TPropValue::OfStr("mid.zar"));
  m->SetProp(PR_BORDERVALIGNC, TPropValue::OfInt(2));
  r.Step(15);
  ASSERT_EQ(m->Height(), 36);
  r.Draw();
  EXPECT_EQ(int32_t((r.Px(10, 10) >> 8) & 0xFF) - 1, 4);  // flush with the bottom: row 5 - 1
}

// --- hover ---------------------------------------------------------------------------------------

// Rows are 8 high and 4 apart, the first 2 below the top: half the spacing belongs to the
// row above and half to the row below, so row k covers y = 10 + 12 k ... 21 + 12 k.
TEST(Menu, ThePointerHoversTheItemUnderItAcrossTheSpacing) {
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "AA\nBB\nCC\nDD\nEE", 5);
  r.Step(15);
  r.Take();
  // Entering an item tells its text and index; leaving the items tells the one left.
  const struct {
    int32_t y, hover;
    Events events;
  } steps[] = {{11, 0, {"104:AA,0"}},  {21, 0, {}},  {22, 1, {"104:BB,1"}}, {33, 1, {}},
               {34, 2, {"104:CC,2"}},  {69, 4, {"104:EE,4"}}, {70, -1, {"105:EE,4"}}, {40, 2, {"104:CC,2"}},
               {10, 0, {"104:AA,0"}},  {9, -1, {"105:AA,0"}}};
  for (const auto& s : steps) {
    r.MoveTo(15, s.y);
    EXPECT_EQ(m->HoverIndex(), s.hover) << s.y;
    EXPECT_EQ(r.Take(), s.events) << s.y;
  }
  // A paused menu follows nothing, and takes a click as any paused control does: it is
  // consumed, with no button event and no choice.
  m->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  r.MoveTo(15, 40);
  EXPECT_EQ(m->HoverIndex(), -1);
  r.Take();
  r.Click(15, 40);
  EXPECT_EQ(r.Take(), Events{});
  EXPECT_EQ(r.vars.SelIndex, 99);
}

// Up and Down step through the items, leaving them after the last (or before the first) and
// coming in again at the other end; Page Up and Page Down move a page and stop at the ends;
// the rows follow the hovered item.
TEST(Menu, TheArrowKeysMoveTheHoverAndTheRowsFollow) {
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "AA\nBB\nCC\nDD\nEE", 3);
  r.Step(15);
  ASSERT_EQ(r.list.Input().FocusedControl(), m);
  const struct {
    int32_t key, hover, top;
  } steps[] = {{40, 0, 0}, {40, 1, 0}, {40, 2, 0}, {40, 3, 1}, {40, 4, 2}, {40, -1, 2}, {40, 0, 0},
               {38, -1, 0}, {38, 4, 2}, {33, 1, 1}, {33, 0, 0}, {33, 0, 0}, {34, 3, 1}, {34, 4, 2},
               {38, 3, 2}, {38, 2, 2}, {38, 1, 1}};
  for (const auto& s : steps) {
    r.Press(s.key);
    EXPECT_EQ(m->HoverIndex(), s.hover) << s.key;
    EXPECT_EQ(m->TopIndex(), s.top) << s.key;
  }
  // No items: the keys hover nothing.
  m->SetProp(PR_TEXT, TPropValue::OfStr(""));
  r.Press(40);
  EXPECT_EQ(m->HoverIndex(), -1);
}

TEST(Menu, TheWheelScrollsARowAndTheItemUnderThePointerIsHovered) {
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "AA\nBB\nCC\nDD\nEE", 3);
  r.Step(15);
  r.MoveTo(15, 15);
  ASSERT_EQ(m->HoverIndex(), 0);
  r.Take();
  const struct {
    bool down;
    int32_t top, hover;
  } steps[] = {{true, 1, 1}, {true, 2, 2}, {true, 2, 2}, {false, 1, 1}, {false, 0, 0}, {false, 0, 0}};
  int32_t wheelEvents = 0;
  for (const auto& s : steps) {
    if (s.down) r.list.Input().WheelDown();
    else r.list.Input().WheelUp();
    r.Frame();
    EXPECT_EQ(m->TopIndex(), s.top);
    EXPECT_EQ(m->HoverIndex(), s.hover);
    const Events e = r.Take();
    wheelEvents += int32_t(std::count(e.begin(), e.end(), "40:"));
  }
  // The wheel's own event is raised as for any control (its handler is set for down only).
  EXPECT_EQ(wheelEvents, 3);
  // All items shown: nothing to scroll.
  m->SetProp(PR_ROWCOUNT, TPropValue::OfInt(5));
  r.list.Input().WheelDown();
  r.Frame();
  EXPECT_EQ(m->TopIndex(), 0);
}

// --- choices -------------------------------------------------------------------------------------

TEST(Menu, AClickEnterOrSpaceChoosesTheHoveredItem) {
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "AA\nBB\nCC\nDD", 4);
  r.Step(15);
  r.Take();
  // A click: the release on an item chooses it; no button events.
  r.Click(15, 36);
  EXPECT_EQ(r.vars.SelStr, "CC");
  EXPECT_EQ(r.vars.SelIndex, 2);
  EXPECT_EQ(m->IntProp(PR_INDEX), 2);
  Events e = r.Take();
  EXPECT_NE(std::find(e.begin(), e.end(), "72:CC,2"), e.end());
  for (const std::string& x : e) EXPECT_TRUE(x.rfind("36:", 0) != 0 && x.rfind("37:", 0) != 0) << x;
  // A press dragged off the items chooses nothing.
  r.vars.SelIndex = 99;
  r.list.Input().PointerMoved(15, 48);
  r.list.Input().ButtonDown(TMouseButton::Left);
  r.Frame();
  r.MoveTo(100, 100);
  r.list.Input().ButtonUp();
  r.Frame();
  EXPECT_EQ(r.vars.SelIndex, 99);
  EXPECT_EQ(m->IntProp(PR_INDEX), -1);
  // Enter and Space choose the item the keys hover.
  r.Take();
  r.Press(40);
  r.Press(13);
  EXPECT_EQ(r.vars.SelStr, "AA");
  EXPECT_EQ(r.vars.SelIndex, 0);
  e = r.Take();
  EXPECT_NE(std::find(e.begin(), e.end(), "72:AA,0"), e.end());
  r.Press(40);
  r.Press(32);
  EXPECT_EQ(r.vars.SelStr, "BB");
  EXPECT_EQ(r.vars.SelIndex, 1);
  e = r.Take();
  EXPECT_NE(std::find(e.begin(), e.end(), "72:BB,1"), e.end());
  // Nothing hovered: Enter chooses nothing.
  r.Press(38);
  r.Press(38);
  r.Press(13);
  EXPECT_EQ(r.vars.SelIndex, 1);
}

// With auto scrap a choice closes the menu at once; it goes once its closing and closed
// events have been handled.
TEST(Menu, AutoScrapEndsTheMenuAfterItsClosingEvents) {
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "AA\nBB", 2);
  m->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.Step(15);
  r.Take();
  r.Click(15, 24);
  EXPECT_TRUE(m->IsClosing());
  EXPECT_EQ(r.vars.SelIndex, 1);
  for (int i = 0; i < 5; ++i) r.Step(15);
  ASSERT_NE(r.list.FindObject("m"), nullptr);
  const Events e = r.Take();
  EXPECT_NE(std::find(e.begin(), e.end(), "76:"), e.end());
  EXPECT_NE(std::find(e.begin(), e.end(), "77:"), e.end());
  r.Step(15);
  EXPECT_EQ(r.list.FindObject("m"), nullptr);
}

// A right click anywhere cancels an open menu that allows it: the selection variables are
// cleared, no right-button event is raised, and the menu closes and goes. Esc does the same
// for the focused menu. Without right-click scrap neither cancels.
TEST(Menu, EscAndARightClickCancelAMenuThatAllowsIt) {
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Esc" : "right click");
    TMenuRig r;
    TKestMenu* m = r.Menu("m", "AA\nBB", 2);
    m->SetProp(PR_RCLICKSCRAP, TPropValue::OfBool(true));
    r.Step(15);
    r.Take();
    if (byKey) r.Press(27);
    else r.RightClick(15, 15);
    EXPECT_EQ(r.vars.SelStr, "");
    EXPECT_EQ(r.vars.SelIndex, -1);
    for (int i = 0; i < 3; ++i) r.Step(15);
    EXPECT_TRUE(m->IsClosing());
    const Events e = r.Take();
    EXPECT_NE(std::find(e.begin(), e.end(), "76:"), e.end());
    EXPECT_NE(std::find(e.begin(), e.end(), "77:"), e.end());
    for (const std::string& x : e) EXPECT_TRUE(x.rfind("38:", 0) != 0) << x;
    r.Step(15);
    EXPECT_EQ(r.list.FindObject("m"), nullptr);
  }
  // A right click on a menu closing after a choice leaves the choice as it was.
  {
    TMenuRig r;
    TKestMenu* m = r.Menu("m", "AA\nBB", 2);
    m->SetProp(PR_RCLICKSCRAP, TPropValue::OfBool(true));
    m->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
    r.Step(15);
    r.Click(15, 24);
    ASSERT_TRUE(m->IsClosing());
    r.RightClick(15, 24);
    r.Press(27);
    EXPECT_EQ(r.vars.SelStr, "BB");
    EXPECT_EQ(r.vars.SelIndex, 1);
  }
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "AA\nBB", 2);
  r.Step(15);
  r.Take();
  r.RightClick(15, 15);
  r.Press(27);
  for (int i = 0; i < 3; ++i) r.Step(15);
  EXPECT_FALSE(m->IsClosing());
  EXPECT_EQ(r.vars.SelIndex, 99);
  const Events e = r.Take();
  EXPECT_NE(std::find(e.begin(), e.end(), "38:5,5"), e.end());
}

// --- check marks ---------------------------------------------------------------------------------

TEST(Menu, CheckMarksAreSetAndReadByTheFunctionsAndDrawnBesideTheirItems) {
  TMenuRig r;
  r.Put("check.zar", {Strip(2, 5, 4)});
  TKestMenu* m = r.Menu("m", "AA\nBB\nCC", 3);
  m->SetProp(PR_CHECKSOURCE, TPropValue::OfStr("check.zar"));
  r.Step(15);
  r.Box("box", {150, 10, 160, 20}, kPanel);
  EXPECT_EQ(r.Eval("SetCheck(\"m\", 1, TRUE)"), "0");
  EXPECT_EQ(r.Eval("GetCheck(\"m\", 1)"), "TRUE");
  EXPECT_EQ(r.Eval("GetCheck(\"m\", 0)"), "FALSE");
  // Items that are not there, objects that are not list boxes or not there.
  EXPECT_EQ(r.Eval("SetCheck(\"m\", 3, TRUE)"), "0");
  EXPECT_EQ(r.Eval("GetCheck(\"m\", 3)"), "FALSE");
  EXPECT_EQ(r.Eval("GetCheck(\"m\", -1)"), "FALSE");
  EXPECT_EQ(r.Eval("GetCheck(\"box\", 0)"), "FALSE");
  EXPECT_EQ(r.Eval("GetCheck(\"nobody\", 0)"), "FALSE");
  EXPECT_TRUE(m->GetCheck(1));
  // The mark lies in the check column left of its row (row 1 starts at y 24, the mark 4
  // high in the middle of the 8 rows): part 0, or part 1 while the item is hovered.
  r.Draw();
  EXPECT_EQ(r.Px(12, 26) & 0xFF, 10u);
  EXPECT_EQ(r.Px(12, 14) & 0xFFFFFF, 0x000050u);  // item 0 has none: the panel
  r.MoveTo(20, 27);
  r.Draw();
  EXPECT_EQ(r.Px(12, 26) & 0xFF, 20u);
  // A new text clears the marks.
  m->SetProp(PR_TEXT, TPropValue::OfStr("AA\nBB\nCC\nDD"));
  EXPECT_EQ(r.Eval("GetCheck(\"m\", 1)"), "FALSE");
}

TEST(Menu, IndexOfMenuFindsALineOfAnObjectsTextWithoutRegardToCase) {
  TMenuRig r;
  r.Menu("m", "\r\n Alpha\r\nbeta\r\nGamma \r\n", 3);
  EXPECT_EQ(r.Eval("IndexOfMenu(\"m\", \"BETA\")"), "1");
  EXPECT_EQ(r.Eval("IndexOfMenu(\"m\", \"alpha\")"), "0");  // the text's leading space is trimmed
  EXPECT_EQ(r.Eval("IndexOfMenu(\"m\", \"gamma\")"), "2");
  EXPECT_EQ(r.Eval("IndexOfMenu(\"m\", \"gam\")"), "-1");
  EXPECT_EQ(r.Eval("IndexOfMenu(\"nobody\", \"beta\")"), "-1");
}

// --- opening and closing -------------------------------------------------------------------------

// Opened with a delay of 200 ms the menu grows from nothing to its height in a straight line
// (the clock starts the update after the opening event) and tells that it is open once;
// closed by the command's request it shrinks the same way and then goes.
TEST(Menu, OpeningAndClosingGrowAndShrinkOverTheDelay) {
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "AA\nBB", 2, TKestMenu::kOpening);
  m->SetProp(PR_DELAY, TPropValue::OfInt(200));
  const int32_t full = 2 * 8 + 4 + 4;
  r.Step(15);  // laid out, the opening event, height 0
  EXPECT_EQ(m->Height(), 0);
  EXPECT_EQ(m->IntProp(PR_ORIGHEIGHT), full);
  r.Step(15);  // the clock starts
  for (int32_t t = 15; t < 200; t += 15) {
    r.Step(15);
    EXPECT_EQ(m->Height(), t * full / 200) << t;
  }
  r.Step(15);
  EXPECT_EQ(m->Height(), full);
  EXPECT_EQ(m->OpenState(), TKestMenu::kOpen);
  EXPECT_EQ(m->IntProp(PR_ORIGHEIGHT), full);
  for (int i = 0; i < 3; ++i) r.Step(15);
  EXPECT_EQ(r.Take(), (Events{"74:", "75:"}));
  // A second open request does nothing.
  m->SetPlayState(TKestMenu::kOpening);
  r.Step(15);
  EXPECT_EQ(m->Height(), full);
  // Closing: the closing event, the height shrinks, the closed event, then the menu goes
  // once its events were handled. A second close request changes nothing.
  m->SetPlayState(TKestMenu::kClosing);
  r.Step(15);
  EXPECT_TRUE(m->IsClosing());
  for (int32_t t = 15; t < 200; t += 15) {
    r.Step(15);
    EXPECT_EQ(m->Height(), full - t * full / 200) << t;
  }
  m->SetPlayState(TKestMenu::kClosing);
  r.Step(15);
  r.Step(15);
  ASSERT_NE(r.list.FindObject("m"), nullptr);
  EXPECT_EQ(r.Take(), (Events{"76:", "77:"}));
  r.Step(15);
  EXPECT_EQ(r.list.FindObject("m"), nullptr);
}

// --- the scroll bar ------------------------------------------------------------------------------

// Ten items in three rows with a scroll strip of parts 6 x 5: the arrows step once when
// pressed, again 300 ms later, then every 50 ms; the track pages by the rows; the thumb
// drags the rows along.
TEST(Menu, TheScrollBarStepsPagesAndDrags) {
  TMenuRig r;
  r.Put("scroll.zar", {Strip(7, 6, 5)});
  TKestMenu* m = r.Menu("m", "A\nB\nC\nD\nE\nF\nG\nH\nI\nJ", 3);
  m->SetProp(PR_SCROLLSOURCE, TPropValue::OfStr("scroll.zar"));
  r.Step(15);
  TKestCustomListBox::TGeometry g = m->Geometry();
  ASSERT_EQ(g.Up, (TRect{10 + m->Width() - 6, 10, 10 + m->Width(), 15}));
  ASSERT_EQ(g.Down.Bottom, 10 + m->Height());
  // The parts are drawn from the strip: up arrow, track, thumb, down arrow.
  r.Draw();
  EXPECT_EQ(r.Px(g.Up.Left, g.Up.Top) & 0xFF, 10u);
  EXPECT_EQ(r.Px(g.Thumb.Left, g.Thumb.Top) & 0xFF, 70u);
  EXPECT_EQ(r.Px(g.TrackBelow.Left, g.TrackBelow.Top) & 0xFF, 50u);
  EXPECT_EQ(r.Px(g.Down.Left, g.Down.Top) & 0xFF, 30u);
  // Holding the down arrow: one step now, the next at 300 ms, then one every 50 ms.
  r.list.Input().PointerMoved(g.Down.Left + 1, g.Down.Top + 1);
  r.list.Input().ButtonDown(TMouseButton::Left);
  r.Frame();
  EXPECT_EQ(m->TopIndex(), 1);
  r.Draw();
  EXPECT_EQ(r.Px(g.Down.Left, g.Down.Top) & 0xFF, 40u);  // lit
  // At 15 ms a frame the 50 ms beat comes out at the frames after 300, 360, 405 ms.
  std::vector<int32_t> at;
  for (int32_t ms = 15; ms <= 405; ms += 15) {
    r.Frame();
    if (m->TopIndex() != 1 + int32_t(at.size())) at.push_back(ms);
  }
  EXPECT_EQ(at, (std::vector<int32_t>{300, 360, 405}));
  r.list.Input().ButtonUp();
  r.Frame();
  EXPECT_EQ(m->PressMode(), TKestCustomListBox::kPressNone);
  // The track above the thumb pages up by the rows.
  ASSERT_EQ(m->TopIndex(), 4);
  g = m->Geometry();
  ASSERT_FALSE(g.TrackAbove.IsEmpty());
  r.Click(g.TrackAbove.Left + 1, g.TrackAbove.Top);
  EXPECT_EQ(m->TopIndex(), 1);
  // The thumb taken by its middle and dragged to the bottom of its track: the last rows.
  g = m->Geometry();
  r.list.Input().PointerMoved(g.Thumb.Left + 1, g.Thumb.Top + 2);
  r.list.Input().ButtonDown(TMouseButton::Left);
  r.Frame();
  EXPECT_EQ(m->PressMode(), TKestCustomListBox::kPressThumb);
  r.MoveTo(g.Thumb.Left + 1, g.Down.Top - 3);
  EXPECT_EQ(m->TopIndex(), 7);
  r.MoveTo(g.Thumb.Left + 1, g.Up.Bottom + 2);
  EXPECT_EQ(m->TopIndex(), 0);
  r.list.Input().ButtonUp();
  r.Frame();
  // Pressing the scroll bar chose nothing.
  EXPECT_EQ(r.vars.SelIndex, 99);
}

// --- the stream ----------------------------------------------------------------------------------

std::vector<uint8_t> SaveScene(const TKestBaseList& list) {
  TMemoryStream ms;
  list.SaveToStream(ms);
  return ms.Bytes();
}

// The pictures of a saved menu, under the names the picture kinds' fuzz target has too.
void PutStreamPictures(TMenuRig& r) {
  r.Put("m.zar", {Solid(3, 2, Rgb(9, 0, 0))});
  r.Put("tile.zar", {Ramp(3, 3)});
  r.Put("strip.zar", {Strip(7, 6, 5)});
  r.Put("anim.zar", {Strip(2, 5, 4)});
}

TEST(Menu, AnOpenMenuComesBackFromTheStreamAsItWas) {
  TMenuRig r;
  PutStreamPictures(r);
  TKestMenu* m = r.Menu("m", "AA\nBB\nCC\nDD\nEE", 3);
  for (int32_t c = 0; c < 9; ++c) m->SetProp(PR_BORDERSOURCETL + c, TPropValue::OfStr(c == 4 ? "tile.zar" : "m.zar"));
  m->SetProp(PR_SCROLLSOURCE, TPropValue::OfStr("strip.zar"));
  m->SetProp(PR_CHECKSOURCE, TPropValue::OfStr("anim.zar"));
  m->SetProp(PR_BORDERHALIGNC, TPropValue::OfInt(1));
  m->SetProp(PR_BORDERVALIGNR, TPropValue::OfInt(2));
  m->SetProp(PR_HALIGN, TPropValue::OfInt(2));
  m->SetProp(PR_FONTSHADOW, TPropValue::OfInt(1));
  m->SetProp(PR_FONTHOVERBORDER, TPropValue::OfInt(1));
  m->SetProp(PR_DELAY, TPropValue::OfInt(120));
  m->SetProp(PR_RCLICKSCRAP, TPropValue::OfBool(true));
  m->SetProp(PR_ONIDLE, TPropValue::OfStr("idle"));
  m->SetCheck(3, true);
  r.Step(15);
  for (int i = 0; i < 4; ++i) r.Press(40);
  r.Press(13);  // item 3 chosen, the rows moved down by one
  m->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.Take();
  const std::vector<uint8_t> saved = SaveScene(r.list);
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    // The picture kinds' fuzz target: a version byte (33 selects 140), then the scene.
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), saved.begin(), saved.end());
    WriteWholeFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_picture_kinds/menu140", seed);
  }

  TMenuRig again;
  PutStreamPictures(again);
  TMemoryStream in{saved};
  again.list.LoadFromStream(in, kObjectStreamVersion);
  auto* n = dynamic_cast<TKestMenu*>(again.list.FindObject("m"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(SaveScene(again.list), saved);
  for (int32_t id = 0; id < kPropCount; ++id) {
    if (id == PR_PLAYING) continue;
    const TPropValue a = m->ReadProp(id), b = n->ReadProp(id);
    EXPECT_TRUE(a.Int == b.Int && a.Flag == b.Flag && a.Str == b.Str) << id;
  }
  EXPECT_EQ(n->TopIndex(), 1);
  EXPECT_EQ(n->IntProp(PR_INDEX), 3);
  EXPECT_TRUE(n->GetCheck(3));
  EXPECT_EQ(n->OpenState(), TKestMenu::kOpen);
  // The hover is the pointer's, not the scene's; otherwise it looks the same.
  EXPECT_EQ(n->HoverIndex(), -1);
  m->HoverItem(-1);
  r.Draw();
  again.Draw();
  for (int32_t y = 0; y < 160; ++y)
    for (int32_t x = 0; x < 200; ++x) ASSERT_EQ(again.Px(x, y), r.Px(x, y)) << x << "," << y;
  // The loaded menu still takes a right click (it is a cancel candidate again).
  again.RightClick(150, 150);
  EXPECT_TRUE(n->IsClosing());
}

// The list box's part of a stream as a version of that number wrote it, by hand: three
// items, the second checked, rows 2 from the second on, right-aligned.
std::vector<uint8_t> OldListFields(int32_t version) {
  TMemoryStream s;
  TTpLabelList look;
  look.FontSize = 8;
  std::vector<uint8_t> bytes;
  look.Save(bytes);
  for (int k = 0; k < 2; ++k) {
    WriteInt(s, int32_t(bytes.size()));
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  WriteString(s, "AA\r\nBB\r\nCC");
  for (int32_t v : {4, 255, 2, 2, 0, -1, 2}) WriteInt(s, v);  // spacing, alpha, margins, border, rows
  for (int c = 0; c < 9; ++c) {
    WriteString(s, "");
    WriteByte(s, 1);
    WriteByte(s, 2);
  }
  WriteString(s, "");
  WriteString(s, "");
  WriteInt(s, 1);                         // top index
  if (version < 104) WriteByte(s, 0xEE);  // a byte of no use
  WriteByte(s, 2);                        // row alignment
  for (uint8_t c : {0, 1, 0}) WriteByte(s, c);
  WriteString(s, "in");
  WriteBool(s, false);
  WriteInt(s, 2);  // the choice
  WriteInt(s, 0);  // the phase
  if (version > 130) WriteString(s, "sel");
  if (version > 133) {
    WriteString(s, "out");
    WriteString(s, "idle");
  }
  return s.Bytes();
}

struct TOpenMenu : TKestMenu {
  using TKestMenu::TKestMenu;
  using TKestCustomListBox::LoadListFields;
};

// Older scenes lack the later fields: one spare byte before version 104, the select handler
// up to 130, the map-out and idle handlers up to 133.
TEST(Menu, OlderStreamsReadTheFieldsOfTheirVersion) {
  for (const int32_t version : {103, 104, 130, 131, 133, 134, 140}) {
    SCOPED_TRACE(version);
    TMenuRig r;
    auto* m = static_cast<TOpenMenu*>(r.list.Adopt(std::make_unique<TOpenMenu>(&r.list)));
    TMemoryStream in{OldListFields(version)};
    m->LoadListFields(in, version);
    EXPECT_EQ(in.Position(), in.Size());
    EXPECT_EQ(m->ItemCount(), 3);
    EXPECT_EQ(m->TopIndex(), 1);
    EXPECT_EQ(m->IntProp(PR_HALIGN), 2);
    EXPECT_EQ(m->IntProp(PR_BORDERHALIGNC), 1);
    EXPECT_EQ(m->IntProp(PR_BORDERVALIGNR), 2);
    EXPECT_TRUE(m->GetCheck(1));
    EXPECT_FALSE(m->GetCheck(0));
    EXPECT_EQ(m->IntProp(PR_INDEX), 2);
    EXPECT_EQ(m->ReadProp(PR_ONMAPIN).Str, "in");
    EXPECT_EQ(m->ReadProp(PR_ONSELECT).Str, version > 130 ? "sel" : "");
    EXPECT_EQ(m->ReadProp(PR_ONMAPOUT).Str, version > 133 ? "out" : "");
    EXPECT_EQ(m->ReadProp(PR_ONIDLE).Str, version > 133 ? "idle" : "");
    EXPECT_EQ(m->IntProp(PR_FONTHEIGHT), 8);
  }
}

TEST(Menu, DamagedStreamsEndTheLoadWithAnError) {
  TMenuRig r;
  TKestMenu* m = r.Menu("m", "AA\nBB", 2);
  r.Step(15);
  TMemoryStream full;
  m->SaveToStream(full);
  const std::vector<uint8_t> bytes = full.Bytes();
  // Cut anywhere: a read error or bad data, never a crash.
  for (size_t cut = 0; cut < bytes.size(); cut += 7) {
    TKestMenu* y = r.Make<TKestMenu>(LT_MENU, "y" + std::to_string(cut));
    TMemoryStream in{std::vector<uint8_t>(bytes.begin(), bytes.begin() + int64_t(cut))};
    EXPECT_THROW(y->LoadFromStream(in, kObjectStreamVersion), EKest) << cut;
  }
}

}  // namespace
}  // namespace kest
