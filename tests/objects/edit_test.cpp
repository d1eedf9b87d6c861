// Edit boxes and memos: the editing model (double-byte safe caret, selection and deletion,
// what each box takes in), typing and the input method's composition, the notify event on
// keys, read-only boxes, the focus between boxes by Tab and by the mouse, the clipboard,
// when a box shows (covered, back screen, hidden parent), a memo's lines and scrolling,
// drawing, and the streams.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/piccodecs.h"
#include "image_rig.h"
#include "objects/litemex_edit.h"
#include "objects/textbox.h"
#include "platform/font/fake_font_service.h"
#include "text/fontpixels.h"
#include "vfs/streams.h"

namespace kest {
namespace {

using test::TImageRig;

constexpr int32_t kVkBack = 8, kVkTab = 9, kVkReturn = 13, kVkShift = 16, kVkControl = 17, kVkEscape = 27;
constexpr int32_t kVkEnd = 35, kVkHome = 36, kVkLeft = 37, kVkDown = 40;

// "あいう" and "日本" in Shift-JIS.
const std::string kAiu = "\x82\xA0\x82\xA2\x82\xA4";
const std::string kNihon = "\x93\xFA\x96\x7B";

TEST(TextBoxModel, CaretAndDeletionNeverSplitACharacter) {
  TTextBoxModel m(false);
  m.SetText("a" + kAiu + "b");  // a あ い う b: bytes 0, 1, 3, 5, 7
  EXPECT_EQ(m.Snap(2), 1u);
  EXPECT_EQ(m.Snap(4), 3u);
  EXPECT_EQ(m.Next(1), 3u);
  EXPECT_EQ(m.Prev(7), 5u);
  EXPECT_EQ(m.Prev(4), 1u);  // from inside い: the character before it
  m.MoveTo(5, false);
  ASSERT_TRUE(m.Backspace());
  EXPECT_EQ(m.Text(), "a\x82\xA0\x82\xA4" "b");
  EXPECT_EQ(m.Caret(), 3u);
  ASSERT_TRUE(m.Delete());
  EXPECT_EQ(m.Text(), "a\x82\xA0" "b");
  // A selection made inside characters widens to whole ones and goes as one.
  m.Select(2, 3);
  EXPECT_EQ(m.SelStart(), 1u);
  EXPECT_EQ(m.SelEnd(), 3u);
  EXPECT_EQ(m.SelectedText(), "\x82\xA0");
  ASSERT_TRUE(m.Insert("xy"));
  EXPECT_EQ(m.Text(), "axyb");
  EXPECT_EQ(m.Caret(), 3u);
  m.MoveTo(0, false);
  EXPECT_FALSE(m.Backspace());
  // A trailing lone lead byte (damaged text) is a character of its own.
  m.SetText("a\x82");
  EXPECT_EQ(m.Next(1), 2u);
}

TEST(TextBoxModel, WhatEachBoxTakesIn) {
  struct Case {
    bool memo;
    std::string typed, expected;
  };
  const Case cases[] = {
      {false, "ab\tc\x1B" "d", "abcd"},             // Tab and Esc are never text
      {false, "one\r\ntwo", "one"},                  // an edit takes the first line only
      {true, "one\rtwo\nthree\r\nfour", "one\r\ntwo\r\nthree\r\nfour"},  // a memo's breaks become CR LF
      {false, "x\x82", "x"},                         // a lead byte without its partner goes
      {false, "\x82\x0D" "y", "y"},                  // nor with a control character as partner
      {false, kNihon, kNihon},
  };
  for (const Case& c : cases) {
    TTextBoxModel m(c.memo);
    m.Insert(c.typed);
    EXPECT_EQ(m.Text(), c.expected) << c.typed;
  }
  // In a memo a line break is one character: the caret never stands between CR and LF.
  TTextBoxModel memo(true);
  memo.SetText("a\r\nb");
  EXPECT_EQ(memo.Next(1), 3u);
  EXPECT_EQ(memo.Snap(2), 1u);
  EXPECT_EQ(memo.LineStart(3), 3u);
  EXPECT_EQ(memo.LineEnd(0), 1u);
  memo.MoveTo(3, false);
  memo.Backspace();
  EXPECT_EQ(memo.Text(), "ab");
  // The size limit cuts at a character's start.
  TTextBoxModel full(false);
  full.SetText(std::string(TTextBoxModel::kMaxBytes - 1, 'a'));
  full.MoveTo(full.Text().size(), false);
  EXPECT_FALSE(full.Insert(kNihon));
  EXPECT_EQ(full.Text().size(), TTextBoxModel::kMaxBytes - 1);
  EXPECT_TRUE(full.Insert("bc"));
  EXPECT_EQ(full.Text().size(), TTextBoxModel::kMaxBytes);
}

// A 200 x 120 scene with glyphs of full coverage: "A" 4 wide, one column in, advance 6;
// "あ" 8 wide, advance 8; every other character advances 4 without ink.
struct TEditRig : TImageRig {
  TFakeFontService fonts;
  std::unique_ptr<TFontPixelManager> glyphs;

  TEditRig() : TImageRig(200, 120) {
    RegisterEditKinds();
    auto& face = fonts.AddFace(kDefaultFaceName);
    face.Metrics = {8, 2, 1, -1, 1, 4};
    face.DefaultAdvance = 4;
    face.Glyphs[0x41] = {4, 8, 1, 8, 6, std::vector<uint8_t>(32, 255), {1, 4, 1}};
    face.Glyphs[0x82A0] = {8, 8, 0, 8, 8, std::vector<uint8_t>(64, 255), {0, 8, 0}};
    glyphs = std::make_unique<TFontPixelManager>(fonts);
    TFontPixelManager::SetInstance(glyphs.get());
  }
  ~TEditRig() { TFontPixelManager::SetInstance(nullptr); }

  template <class T = TKestEdit>
  T* Field(int32_t kind, const std::string& name, TRect r, TKestControl* parent = nullptr) {
    auto* e = Make<T>(kind, name, parent);
    e->SetProp(PR_FONTNAME, TPropValue::OfStr(kDefaultFaceName));
    e->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(10));
    e->SetProp(PR_ONNOTIFY, TPropValue::OfStr("notify"));
    e->SetBounds(r.Left, r.Top, r.Width(), r.Height());
    return e;
  }
  // One frame: the input phase, then the update pass.
  void Frame() {
    list.Input().ProcessInput(16);
    Step(16);
  }
  void Key(int32_t vk) {
    list.Input().KeyMessageDown(vk, false);
    Frame();
    list.Input().KeyMessageUp(vk);
    Frame();
  }
  void Chord(int32_t modifier, int32_t vk) {
    list.Input().KeyMessageDown(modifier, false);
    Key(vk);
    list.Input().KeyMessageUp(modifier);
    Frame();
  }
  void Type(const std::string& text) {
    list.Input().TypeText(text);
    Frame();
  }
  void Click(int32_t x, int32_t y) {
    list.Input().PointerMoved(x, y);
    list.Input().ButtonDown(TMouseButton::Left);
    Frame();
    list.Input().ButtonUp();
    Frame();
  }
  // The notify events queued so far as "code|text"; the queue is emptied.
  std::vector<std::string> Notified() {
    std::vector<std::string> out;
    TTimerList& q = list.EventQueue();
    for (int32_t i = 0; i < q.Count(); ++i)
      if (q.At(i).id == PR_ONNOTIFY && q.At(i).args.size() == 2) out.push_back(q.At(i).args[0] + "|" + q.At(i).args[1]);
    q.Clear();
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST(EditBox, TypingAndTheInputMethodsCompositionGoIntoTheFocusedBox) {
  TEditRig r;
  TKestEdit* e = r.Field(LT_EDIT, "name", TRect{10, 10, 110, 30});
  TKestEdit* other = r.Field(LT_EDIT, "other", TRect{10, 40, 110, 60});
  r.Frame();
  ASSERT_TRUE(e->Shown());
  // Typed text goes to the focused box only.
  r.list.Input().SetFocus(other);
  r.Type("elsewhere");
  EXPECT_EQ(e->Model().Text(), "");
  EXPECT_EQ(other->Model().Text(), "elsewhere");
  // Nothing focused: typing goes nowhere and the input method is off.
  other->SetProp(PR_VISIBLE, TPropValue::OfBool(false));
  e->SetProp(PR_VISIBLE, TPropValue::OfBool(false));
  r.Frame();
  r.Type("lost");
  EXPECT_EQ(r.list.Input().FocusedControl(), nullptr);
  EXPECT_FALSE(r.list.Input().TextHost().TextInputActive());
  e->SetProp(PR_VISIBLE, TPropValue::OfBool(true));
  r.Frame();
  r.list.Input().SetFocus(e);
  r.Frame();
  EXPECT_TRUE(r.list.Input().TextHost().TextInputActive());
  r.Type("Taro");
  EXPECT_EQ(e->Model().Text(), "Taro");
  // A composition shows at the caret without being text; the commit replaces it.
  r.list.Input().Compose(kAiu, int32_t(kAiu.size()));
  r.Frame();
  EXPECT_EQ(e->Composition(), kAiu);
  EXPECT_EQ(e->Model().Text(), "Taro");
  // The caret stands where the input method puts it inside the composition: after "Taro"
  // (4 x 4 pixels from x = 12) and "あ" (8).
  EXPECT_EQ(e->TextInputRect().Left, 12 + 16 + 8 + 4 + 4);
  r.list.Input().Compose(kAiu, 2);
  r.Frame();
  EXPECT_EQ(e->TextInputRect().Left, 12 + 16 + 8);
  // Keys while composing belong to the input method: told as 229, and they do not edit.
  r.Key(kVkBack);
  EXPECT_EQ(r.Notified(), (Strings{"229|Taro"}));
  EXPECT_EQ(e->Model().Text(), "Taro");
  r.Type(kNihon);
  EXPECT_EQ(e->Model().Text(), "Taro" + kNihon);
  EXPECT_EQ(e->Composition(), "");
  // The caret rectangle goes to the input method (its candidates open beside it).
  const TRect caret = e->TextInputRect();
  EXPECT_EQ(r.list.Input().TextHost().TextInputRect().x, caret.Left);
  // Back to the first character and a selection with Shift: typing replaces it.
  r.Key(kVkHome);
  r.list.Input().KeyMessageDown(kVkShift, false);
  r.Key(39);  // right
  r.Key(39);
  r.list.Input().KeyMessageUp(kVkShift);
  r.Frame();
  EXPECT_EQ(e->Model().SelectedText(), "Ta");
  r.Type("Ji");
  EXPECT_EQ(e->Model().Text(), "Jiro" + kNihon);
  r.Key(kVkEnd);
  r.Key(kVkBack);
  EXPECT_EQ(e->Model().Text(), "Jiro\x93\xFA");
  // Undo brings the character back.
  r.Chord(kVkControl, 'Z');
  EXPECT_EQ(e->Model().Text(), "Jiro" + kNihon);
  // Losing the focus switches the input method off.
  r.list.Input().SetFocus(nullptr);
  r.Frame();
  EXPECT_FALSE(r.list.Input().TextHost().TextInputActive());
}

TEST(EditBox, KeysAreNotifiedWithTheTextBeforeTheyAct) {
  TEditRig r;
  TKestEdit* e = r.Field(LT_EDIT, "e", TRect{10, 10, 110, 30});
  auto* memo = r.Field(LT_MEMO, "m", TRect{10, 40, 110, 100});
  r.Frame();
  e->SetProp(PR_TEXT, TPropValue::OfStr("ab"));
  memo->SetProp(PR_TEXT, TPropValue::OfStr("ab"));
  // An edit's new text is selected whole, a memo's is not.
  EXPECT_EQ(e->Model().SelectedText(), "ab");
  EXPECT_FALSE(memo->Model().HasSelection());
  r.list.Input().SetFocus(e);
  r.Key(kVkEnd);
  r.Notified();
  // Enter and Esc in an edit: told, and the text stays.
  r.Key(kVkReturn);
  r.Key(kVkEscape);
  EXPECT_EQ(r.Notified(), (Strings{"13|ab", "27|ab"}));
  EXPECT_EQ(e->Model().Text(), "ab");
  // Backspace is told with the text before it.
  r.Key(kVkBack);
  EXPECT_EQ(r.Notified(), (Strings{"8|ab"}));
  EXPECT_EQ(e->Model().Text(), "a");
  // Enter in a memo: told, and the line breaks.
  r.list.Input().SetFocus(memo);
  r.Key(kVkEnd);
  r.Notified();
  r.Key(kVkReturn);
  EXPECT_EQ(r.Notified(), (Strings{"13|ab"}));
  EXPECT_EQ(memo->Model().Text(), "ab\r\n");
  // Without a handler nothing is queued; a box that does not show takes no keys.
  memo->SetProp(PR_ONNOTIFY, TPropValue::OfStr(""));
  r.Key(kVkBack);
  EXPECT_EQ(r.Notified(), Strings{});
  EXPECT_EQ(memo->Model().Text(), "ab");
  memo->SetProp(PR_VISIBLE, TPropValue::OfBool(false));
  EXPECT_FALSE(memo->Shown());
  EXPECT_TRUE(e->BoolProp(PR_HANDLEKEY));
}

TEST(EditBox, ReadOnlyBoxesMoveTheCaretAndCopyButNeverChange) {
  TEditRig r;
  TKestEdit* e = r.Field(LT_EDIT, "e", TRect{10, 10, 110, 30});
  e->SetProp(PR_TEXT, TPropValue::OfStr("fixed"));
  e->SetProp(PR_READONLY, TPropValue::OfBool(true));
  r.Frame();
  r.list.Input().SetFocus(e);
  r.Chord(kVkControl, 'C');
  EXPECT_EQ(r.list.Input().TextHost().ClipboardText(), "fixed");
  r.Type("x");
  r.Key(kVkBack);
  r.Chord(kVkControl, 'X');
  r.Chord(kVkControl, 'V');
  EXPECT_EQ(e->Model().Text(), "fixed");
  r.Key(kVkLeft);
  EXPECT_EQ(e->Model().Caret(), 0u);
  EXPECT_EQ(e->BoolProp(PR_READONLY), true);
  // Writable again: the clipboard pastes over the selection.
  e->SetProp(PR_READONLY, TPropValue::OfBool(false));
  r.list.Input().TextHost().SetClipboardText("new " + kNihon);
  r.Chord(kVkControl, 'A');
  r.Chord(kVkControl, 'V');
  EXPECT_EQ(e->Model().Text(), "new " + kNihon);
}

TEST(EditBox, TabAndTheMouseMoveTheFocusBetweenBoxes) {
  TEditRig r;
  TKestEdit* a = r.Field(LT_EDIT, "a", TRect{10, 10, 110, 30});
  TKestEdit* b = r.Field(LT_EDIT, "b", TRect{10, 40, 110, 60});
  r.Frame();
  r.Click(50, 20);
  EXPECT_TRUE(r.list.Input().IsFocused(*a));
  r.Type("1");
  r.Key(kVkTab);
  EXPECT_TRUE(r.list.Input().IsFocused(*b));
  r.Type("2");
  // Shift+Tab goes back; Tab from the last box goes round to the first.
  r.Chord(kVkShift, kVkTab);
  EXPECT_TRUE(r.list.Input().IsFocused(*a));
  r.Key(kVkTab);
  r.Key(kVkTab);
  EXPECT_TRUE(r.list.Input().IsFocused(*a));
  // A click in the other box takes the focus and puts the caret where it was clicked.
  b->SetProp(PR_TEXT, TPropValue::OfStr("AAAA"));  // 6 pixels a character from x = 12
  r.Click(12 + 6 * 2 + 1, 50);
  EXPECT_TRUE(r.list.Input().IsFocused(*b));
  EXPECT_EQ(b->Model().Caret(), 2u);
  EXPECT_EQ(a->Model().Text(), "1");
  // Tab is never text, and its notify event is told.
  EXPECT_EQ(b->Model().Text().find('\t'), std::string::npos);
  // A disabled box cannot take the focus: Tab passes it by, and disabling lets the focus go.
  TKestEdit* c = r.Field(LT_EDIT, "c", TRect{10, 70, 110, 90});
  c->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  r.Frame();
  r.list.Input().SetFocus(b);
  r.Key(kVkTab);
  EXPECT_TRUE(r.list.Input().IsFocused(*a));
  a->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  EXPECT_EQ(r.list.Input().FocusedControl(), nullptr);
}

TEST(EditBox, ABoxShowsOnlyWhenVisibleOnTheActiveScreenAndUncovered) {
  TEditRig r;
  TKestEdit* e = r.Field(LT_EDIT, "e", TRect{10, 10, 110, 30});
  r.Frame();
  EXPECT_TRUE(e->Shown());
  // A box over the edit's centre hides it; moved away, the edit shows at the next update.
  TKestBox* cover = r.Box("cover", TRect{50, 15, 70, 25}, MakeColorRef(255, 0, 0));
  cover->SetPriority(5);
  r.Frame();
  EXPECT_FALSE(e->Shown());
  cover->SetLeft(150);
  r.Frame();
  EXPECT_TRUE(e->Shown());
  // An invisible parent hides it.
  TKestBox* holder = r.Box("holder", TRect{0, 40, 200, 100}, MakeColorRef(0, 0, 255));
  TKestEdit* inner = r.Field(LT_EDIT, "inner", TRect{10, 10, 110, 30}, holder);
  r.Frame();
  EXPECT_TRUE(inner->Shown());
  holder->SetVisible(false);
  r.Frame();
  EXPECT_FALSE(inner->Shown());
  // On the back screen it stays hidden until that screen is active.
  TKestEdit* back = r.Field(LT_EDIT, "back", TRect{10, 10, 110, 30}, r.list.BackScreen());
  r.Frame();
  EXPECT_FALSE(back->Shown());
  r.list.SetActiveIndex(1);
  r.Frame();
  EXPECT_TRUE(back->Shown());
  EXPECT_FALSE(e->Shown());
}

TEST(EditBox, TheBoxIsDrawnIntoThePageWithItsTextAndCaret) {
  TEditRig r;
  TKestEdit* e = r.Field(LT_EDIT, "e", TRect{10, 10, 110, 30});
  e->SetProp(PR_COLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 255, 255))));
  e->SetProp(PR_FONTCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(0, 0, 0))));
  e->SetProp(PR_TEXT, TPropValue::OfStr("A"));
  // The only box takes the focus by itself; End ends the selection of the new text.
  r.Frame();
  ASSERT_TRUE(r.list.Input().IsFocused(*e));
  r.Key(kVkEnd);
  r.Draw();
  EXPECT_EQ(r.Px(10, 10), 0xFFFFFFu);  // the background
  EXPECT_EQ(r.Px(9, 10), test::kBackPixel);
  // "A" from x = 12 + 1, 4 x 8 pixels; the caret after it (x = 18), as high as the font
  // (10), centred in the box's 20 rows.
  int ink = 0, caret = 0;
  for (int32_t y = 10; y < 30; ++y) {
    for (int32_t x = 12; x < 18; ++x) ink += r.Px(x, y) == 0 ? 1 : 0;
    caret += r.Px(18, y) == 0 ? 1 : 0;
  }
  EXPECT_EQ(ink, 32);
  EXPECT_EQ(caret, 10);
  EXPECT_EQ(r.Px(18, 15), 0u);
  // The caret blinks: gone after half a second, back after the next.
  for (int i = 0; i < 32; ++i) r.Step(16);
  r.Draw();
  EXPECT_EQ(r.Px(18, 15), 0xFFFFFFu);
  for (int i = 0; i < 32; ++i) r.Step(16);
  r.Draw();
  EXPECT_EQ(r.Px(18, 15), 0u);
  // Selected text shows light on the selection's colour.
  r.Chord(kVkControl, 'A');
  r.Draw();
  EXPECT_EQ(r.Px(12, 15), 0x0078D7u);
  EXPECT_EQ(r.Px(13, 16), 0xFFFFFFu);
  // Covered, the box is not drawn at all.
  e->SetProp(PR_VISIBLE, TPropValue::OfBool(false));
  r.Draw();
  EXPECT_EQ(r.Px(10, 10), test::kBackPixel);
}

TEST(Memo, LinesWrapAndScrollWithTheCaretAndTheWheel) {
  TEditRig r;
  // Lines of 12 pixels; the box is 2 + 5 x 12 + 2 high, so five lines show.
  auto* m = r.Field<TKestMemo>(LT_MEMO, "m", TRect{10, 10, 80, 74});
  std::string text;
  for (int i = 0; i < 12; ++i) text += "line " + std::to_string(i) + "\r\n";
  m->SetProp(PR_TEXT, TPropValue::OfStr(text));
  r.Frame();
  EXPECT_EQ(m->LineCount(), 13);
  EXPECT_EQ(m->VisibleLines(), 5);
  r.list.Input().SetFocus(m);
  for (int i = 0; i < 6; ++i) r.Key(kVkDown);
  EXPECT_EQ(m->TopLine(), 2);  // the caret on line 6, the last one shown
  r.list.Input().PointerMoved(30, 30);
  r.list.Input().WheelDown();
  r.Frame();
  EXPECT_EQ(m->TopLine(), 5);
  r.Chord(kVkControl, kVkEnd);
  EXPECT_EQ(m->TopLine(), 8);
  // A line wider than the text area (80 - 4 - 12 = 54 pixels: nine "A") wraps.
  m->SetProp(PR_TEXT, TPropValue::OfStr(std::string(20, 'A')));
  EXPECT_EQ(m->LineCount(), 3);
  // A click on the scroll bar's track below the thumb pages down.
  m->SetProp(PR_TEXT, TPropValue::OfStr(text));
  r.Frame();
  r.Click(10 + 70 - 4, 70);
  EXPECT_EQ(m->TopLine(), 5);
}

TEST(EditBox, StreamsKeepTextLookAndHandler) {
  TEditRig r;
  auto* m = r.Field<TKestMemo>(LT_MEMO, "m", TRect{10, 10, 110, 70});
  m->SetProp(PR_TEXT, TPropValue::OfStr("one\r\n" + kNihon));
  m->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(-12));
  m->SetProp(PR_FONTSTYLE, TPropValue::OfInt(5));
  m->SetProp(PR_FONTCOLOR, TPropValue::OfInt(0x123456));
  m->SetProp(PR_COLOR, TPropValue::OfInt(0x654321));
  m->SetProp(PR_READONLY, TPropValue::OfBool(true));
  m->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  m->SetProp(PR_HALIGN, TPropValue::OfInt(2));
  EXPECT_EQ(m->IntProp(PR_FONTHEIGHT), 12);  // the height reads as a size
  TMemoryStream s;
  m->SaveToStream(s);
  auto* copy = r.Make<TKestMemo>(LT_MEMO, "copy");
  s.SetPosition(0);
  copy->LoadFromStream(s, kObjectStreamVersion);
  EXPECT_EQ(s.Position(), s.Size());
  for (int32_t id : {PR_TEXT, PR_FONTNAME, PR_FONTHEIGHT, PR_FONTSTYLE, PR_FONTCOLOR, PR_COLOR, PR_READONLY, PR_PAUSED,
                     PR_HALIGN, PR_ONNOTIFY, PR_LEFT, PR_WIDTH}) {
    EXPECT_EQ(copy->ReadProp(id).Str, m->ReadProp(id).Str) << id;
    EXPECT_EQ(copy->ReadProp(id).Int, m->ReadProp(id).Int) << id;
    EXPECT_EQ(copy->ReadProp(id).Flag, m->ReadProp(id).Flag) << id;
  }
  // An edit has no alignment in its stream, and a damaged one ends without harm.
  TKestEdit* e = r.Field(LT_EDIT, "e", TRect{10, 80, 110, 100});
  e->SetProp(PR_TEXT, TPropValue::OfStr("abc"));
  TMemoryStream es;
  e->SaveToStream(es);
  EXPECT_EQ(e->IntProp(PR_HALIGN), 0);
  std::vector<uint8_t> bytes = es.TakeBytes();
  bytes.resize(bytes.size() - 3);
  TMemoryStream cut;
  cut.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  cut.SetPosition(0);
  auto* broken = r.Make<TKestEdit>(LT_EDIT, "broken");
  EXPECT_ANY_THROW(broken->LoadFromStream(cut, kObjectStreamVersion));
  // KEST_WRITE_FUZZ_SEEDS=1: the scene (an edit and two memos) is a seed of the fuzz target
  // of saved scenes.
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    TMemoryStream ms;
    r.list.SaveToStream(ms);
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), ms.Memory(), ms.Memory() + ms.Size());
    WriteWholeFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_picture_kinds/edits140", seed);
  }
}

TEST(EditBox, DestroyingTheFocusedBoxLetsTheFocusGo) {
  TEditRig r;
  TKestEdit* e = r.Field(LT_EDIT, "e", TRect{10, 10, 110, 30});
  r.Frame();
  r.list.Input().SetFocus(e);
  r.Frame();
  EXPECT_TRUE(r.list.Input().TextHost().TextInputActive());
  r.list.Delete(e);
  EXPECT_EQ(r.list.Input().FocusedControl(), nullptr);
  EXPECT_TRUE(r.list.Input().RefocusRequested());
  r.Type("x");  // nobody takes it
  EXPECT_FALSE(r.list.Input().TextHost().TextInputActive());
}

}  // namespace
}  // namespace kest
