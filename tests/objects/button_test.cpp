// Buttons through the input phase and the update pass: their looks under the pointer, a
// press dragged off and back, clicks, the clicked animation with and without auto scrap,
// Enter and Space, radio groups, the caption and the stream.
#include <gtest/gtest.h>

#include "image_rig.h"
#include "objects/litemex_button.h"
#include "platform/font/fake_font_service.h"
#include "text/fontpixels.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::Rgb;
using test::Solid;
using test::TImageRig;

// The looks: solid 10 x 10 pictures of red 1 (normal), 2 (hover), 3 (pressed); the clicked
// animation two frames of red 4 and 5, 30 ms each.
struct TButtonRig : TImageRig {
  TButtonRig() : TImageRig(100, 50) {
    RegisterButtonKind();
    Put("n.zar", {Solid(10, 10, Rgb(1, 0, 0))});
    Put("h.zar", {Solid(10, 10, Rgb(2, 0, 0))});
    Put("p.zar", {Solid(10, 10, Rgb(3, 0, 0))});
    Put("c.zar", {Solid(10, 10, Rgb(4, 0, 0), 30), Solid(10, 10, Rgb(5, 0, 0), 30)});
  }
  TKestButton* Button(const std::string& name, int32_t x, const std::string& hover = "h.zar",
                      const std::string& clicked = "c.zar", TKestControl* parent = nullptr) {
    auto* b = Make<TKestButton>(LT_BUTTON, name, parent);
    b->SetProp(PR_SOURCE, TPropValue::OfStr("n.zar"));
    b->SetProp(PR_HOVERSOURCE, TPropValue::OfStr(hover));
    b->SetProp(PR_PRESSEDSOURCE, TPropValue::OfStr("p.zar"));
    b->SetProp(PR_CLICKEDSOURCE, TPropValue::OfStr(clicked));
    b->SetProp(PR_ONNOTIFY, TPropValue::OfStr(name + ".kss"));
    b->SetProp(PR_ONPLAYEND, TPropValue::OfStr(name + "_end.kss"));
    b->SetLeft(x);
    b->SetTop(10);
    return b;
  }
  // One frame: the input phase, then the update pass.
  void Frame() {
    list.Input().ProcessInput(15);
    Step(15);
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
  // The events of an id queued so far, by sender; they are taken off the queue.
  std::vector<std::string> Take(int32_t id) {
    std::vector<std::string> out;
    TTimerList& q = list.EventQueue();
    for (int32_t i = 0; i < q.Count(); ++i)
      if (q.At(i).id == id) out.push_back(q.At(i).sender.name);
    q.Clear();
    return out;
  }
  // The red level of the button's picture: which look shows.
  uint32_t Look(TKestButton* b) {
    Draw();
    return Px(b->DrawX() + 5, b->DrawY() + 5) >> 16;
  }
};

TEST(Button, LooksFollowThePointerAndAMissingHoverPictureKeepsTheNormalOne) {
  TButtonRig r;
  TKestButton* a = r.Button("a", 0);
  TKestButton* plain = r.Button("plain", 30, "");
  EXPECT_EQ(r.Look(a), 1u);
  r.MoveTo(5, 15);
  EXPECT_EQ(a->State(), TKestButton::kHover);
  EXPECT_EQ(r.Look(a), 2u);
  r.MoveTo(35, 15);
  EXPECT_EQ(a->State(), TKestButton::kNormal);  // left: the normal look again
  EXPECT_EQ(plain->State(), TKestButton::kNormal);  // no hover picture: it stays
  EXPECT_EQ(r.Look(plain), 1u);
}

TEST(Button, APressDraggedOffAndReleasedClicksNothingDraggedBackItClicks) {
  TButtonRig r;
  TKestButton* a = r.Button("a", 0);
  r.MoveTo(5, 15);
  r.Down();
  EXPECT_EQ(a->State(), TKestButton::kPressed);
  EXPECT_EQ(a->PressState(), 1);
  EXPECT_FALSE(r.list.ActiveScreen()->Mouse.SeenLeft);  // consumed, no left-down event
  EXPECT_EQ(r.list.ActiveScreen()->Mouse.Capture, TScreenMouse::kCaptureLeft);
  EXPECT_TRUE(r.Take(PR_ONLBTNDOWN).empty());
  r.MoveTo(60, 15);  // dragged off
  EXPECT_EQ(a->State(), TKestButton::kNormal);
  r.Up();
  EXPECT_TRUE(r.Take(PR_ONNOTIFY).empty());
  EXPECT_EQ(a->PressState(), 0);
  EXPECT_EQ(r.list.ActiveScreen()->Mouse.Capture, 0);
  // Pressed again, dragged off and back before the release: pressed, then a click.
  r.MoveTo(5, 15);
  r.Down();
  r.MoveTo(60, 15);
  EXPECT_EQ(a->State(), TKestButton::kNormal);
  r.MoveTo(6, 16);
  EXPECT_EQ(a->State(), TKestButton::kPressed);
  EXPECT_EQ(r.Look(a), 3u);
  r.Up();
  EXPECT_EQ(r.Take(PR_ONNOTIFY), std::vector<std::string>{"a"});
  EXPECT_EQ(a->State(), TKestButton::kClicked);
}

TEST(Button, TheClickedAnimationPlaysThenTheRememberedLookReturns) {
  TButtonRig r;
  TKestButton* a = r.Button("a", 0);
  r.MoveTo(5, 15);
  r.Down();
  r.Up();
  EXPECT_EQ(r.Take(PR_ONNOTIFY), std::vector<std::string>{"a"});
  EXPECT_EQ(a->State(), TKestButton::kClicked);
  EXPECT_EQ(r.Look(a), 4u);
  EXPECT_FALSE(a->BoolProp(PR_REPEAT));
  // The pointer moves meanwhile: the hover look is remembered for afterwards.
  r.MoveTo(6, 15);
  EXPECT_EQ(a->State(), TKestButton::kClicked);
  EXPECT_EQ(a->ReturnState(), TKestButton::kHover);
  EXPECT_EQ(r.Look(a), 5u);  // 30 ms of the first frame are over
  r.Frame();
  r.Frame();
  EXPECT_EQ(a->State(), TKestButton::kHover);
  EXPECT_TRUE(a->BoolProp(PR_REPEAT));
  EXPECT_EQ(r.Take(PR_ONPLAYEND), std::vector<std::string>{"a"});
}

TEST(Button, WithAutoScrapTheButtonGoesWhenItsClickedAnimationEnds) {
  // The press state "finished" marks the button; it is destroyed when the clicked
  // animation has played, not before it shows (the purpose of that animation).
  TButtonRig r;
  TKestButton* a = r.Button("a", 0);
  a->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.MoveTo(5, 15);
  r.Down();
  r.Up();
  EXPECT_EQ(a->PressState(), -1);
  ASSERT_NE(r.list.FindObject("a"), nullptr);
  EXPECT_EQ(r.Look(a), 4u);
  r.Down();  // a finished button takes no more presses
  r.Up();
  EXPECT_EQ(r.Take(PR_ONNOTIFY), std::vector<std::string>{"a"});
  r.Frame();
  r.Frame();
  EXPECT_EQ(r.list.FindObject("a"), nullptr);
  EXPECT_TRUE(r.Take(PR_ONPLAYEND).empty());
  // Without a clicked picture there is no animation to wait for: it goes at once.
  TKestButton* b = r.Button("b", 40, "h.zar", "");
  b->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  r.MoveTo(45, 15);
  r.Down();
  r.Up();
  EXPECT_EQ(b->PressState(), 0);  // no clicked look: nothing finished
  EXPECT_NE(r.list.FindObject("b"), nullptr);
}

TEST(Button, APausedButtonTakesThePressWithoutCapture) {
  TButtonRig r;
  TKestButton* a = r.Button("a", 0);
  a->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  r.MoveTo(5, 15);
  EXPECT_EQ(a->State(), TKestButton::kNormal);
  r.Down();
  EXPECT_EQ(a->PressState(), 0);
  EXPECT_EQ(r.list.ActiveScreen()->Mouse.Capture, 0);
  EXPECT_FALSE(r.list.ActiveScreen()->Mouse.SeenLeft);
  r.Up();
  EXPECT_TRUE(r.Take(PR_ONNOTIFY).empty());
}

TEST(Button, EnterAndSpaceClickTheFocusedButton) {
  TButtonRig r;
  TKestButton* a = r.Button("a", 0);
  a->SetHandleKey(true);
  r.Frame();  // the refocus finds it
  ASSERT_EQ(r.list.Input().FocusedControl(), a);
  r.Take(PR_ONNOTIFY);
  r.list.Input().KeyMessageDown(65, false);  // another key: nothing
  r.Frame();
  EXPECT_TRUE(r.Take(PR_ONNOTIFY).empty());
  r.list.Input().KeyMessageUp(65);
  r.list.Input().KeyMessageDown(13, false);
  r.Frame();
  EXPECT_EQ(r.Take(PR_ONNOTIFY), std::vector<std::string>{"a"});
  EXPECT_EQ(a->State(), TKestButton::kClicked);
  r.list.Input().KeyMessageUp(13);
  for (int i = 0; i < 5; ++i) r.Frame();
  r.Take(PR_ONNOTIFY);
  // Space held: a click at once and again when the key repeats 300 ms later.
  r.list.Input().KeyMessageDown(32, false);
  int clicks = 0;
  for (int i = 0; i < 21; ++i) {
    r.Frame();
    clicks += int(r.Take(PR_ONNOTIFY).size());
  }
  EXPECT_EQ(clicks, 2);
}

TEST(Button, RadioGroups) {
  struct TCase {
    const char* what;
    bool allowAllUp;
    int click;                      // which button is clicked (0 ... 2)
    std::vector<bool> before, after;
  } cases[] = {
      {"the selected one stays selected", false, 0, {true, false, false}, {true, false, false}},
      {"another takes the selection", false, 2, {true, false, false}, {false, false, true}},
      {"with all up allowed the selected one lets go", true, 0, {true, false, false}, {false, false, false}},
      {"with all up allowed another takes it", true, 1, {true, false, false}, {false, true, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TButtonRig r;
    TKestBox* panel = r.Box("panel", {0, 0, 100, 50}, MakeColorRef(0, 0, 0));
    std::vector<TKestButton*> bs;
    for (int i = 0; i < 3; ++i) {
      bs.push_back(r.Button("g" + std::to_string(i), i * 20, "h.zar", "c.zar", panel));
      bs.back()->SetProp(PR_GROUPINDEX, TPropValue::OfInt(1));
    }
    // Joining a group without all-up selects its first button.
    EXPECT_TRUE(bs[0]->Selected());
    for (TKestButton* b : bs) b->SetProp(PR_ALLOWALLUP, TPropValue::OfBool(c.allowAllUp));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(bs[size_t(i)]->Selected(), c.before[size_t(i)]) << i;
    r.MoveTo(c.click * 20 + 5, 15);
    r.Down();
    r.Up();
    EXPECT_EQ(r.Take(PR_ONNOTIFY), std::vector<std::string>{"g" + std::to_string(c.click)});
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(bs[size_t(i)]->Selected(), c.after[size_t(i)]) << i;
      // Selected buttons show the pressed look; in a group no clicked animation plays.
      EXPECT_EQ(bs[size_t(i)]->State() == TKestButton::kPressed, bool(c.after[size_t(i)])) << i;
    }
  }
}

TEST(Button, SelectingNeedsAGroup) {
  TButtonRig r;
  TKestButton* a = r.Button("a", 0);
  a->SetProp(PR_SELECTED, TPropValue::OfBool(true));
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(a->State(), TKestButton::kNormal);
  // All-up is a group setting: a button without a parent keeps nothing of it.
  auto* loose = static_cast<TKestButton*>(r.list.CreateByKind(LT_BUTTON));
  loose->SetProp(PR_ALLOWALLUP, TPropValue::OfBool(true));
  EXPECT_FALSE(loose->AllowAllUp());
  // Selecting one of a group by script deselects the others.
  a->SetProp(PR_GROUPINDEX, TPropValue::OfInt(4));
  TKestButton* b = r.Button("b", 20);
  b->SetProp(PR_GROUPINDEX, TPropValue::OfInt(4));
  EXPECT_TRUE(a->Selected());
  b->SetProp(PR_SELECTED, TPropValue::OfBool(true));
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(a->State(), TKestButton::kNormal);
  EXPECT_EQ(b->State(), TKestButton::kPressed);
}

TEST(Button, TheCaptionIsCentredAndSinksWhenPressed) {
  TFakeFontService fonts;
  auto& face = fonts.AddFace(kDefaultFaceName);
  face.Metrics = {8, 2, 1, -1, 1, 4};
  // "A": a 4 x 4 block of full coverage in an advance of 6.
  face.Glyphs[0x41] = {4, 4, 0, 4, 6, std::vector<uint8_t>(16, 255), {0, 4, 2}};
  TFontPixelManager cache(fonts);
  TButtonRig r;
  r.Put("big.zar", {Solid(30, 20, Rgb(1, 0, 0))});
  r.Put("bigp.zar", {Solid(30, 20, Rgb(3, 0, 0))});
  auto* b = r.Make<TKestButton>(LT_BUTTON, "b");
  b->Caption().Fonts = &cache;
  b->SetProp(PR_SOURCE, TPropValue::OfStr("big.zar"));
  b->SetProp(PR_PRESSEDSOURCE, TPropValue::OfStr("bigp.zar"));
  b->SetProp(PR_FONTNAME, TPropValue::OfStr(std::string(kDefaultFaceName)));
  b->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(8));
  b->SetProp(PR_FONTCOLOR, TPropValue::OfInt(MakeColorRef(255, 255, 255)));
  b->SetProp(PR_TEXT, TPropValue::OfStr("A"));
  b->SetLeft(10);
  b->SetTop(10);
  const int32_t w = b->Caption().Width(0), h = b->Caption().Height();
  ASSERT_GT(w, 0);
  // Where the label's ink is: find the white pixels of the picture.
  auto ink = [&](int32_t dx) {
    r.Draw();
    TRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 10; y < 30; ++y)
      for (int32_t x = 10; x < 40; ++x)
        if (r.Px(x, y) == 0xFFFFFF) {
          box.Left = std::min(box.Left, x - dx);
          box.Top = std::min(box.Top, y - dx);
          box.Right = std::max(box.Right, x + 1 - dx);
          box.Bottom = std::max(box.Bottom, y + 1 - dx);
        }
    return box;
  };
  const TRect normal = ink(0);
  ASSERT_FALSE(normal.IsEmpty());
  // The label's own surfaces start at the centred place.
  const int32_t x0 = 10 + (30 - w) / 2, y0 = 10 + (20 - h) / 2;
  EXPECT_GE(normal.Left, x0);
  EXPECT_GE(normal.Top, y0);
  EXPECT_LE(normal.Right, x0 + w);
  EXPECT_LE(normal.Bottom, y0 + h);
  b->SetState(TKestButton::kPressed);
  EXPECT_EQ(ink(1), normal);  // one pixel right and down
  EXPECT_EQ(b->ReadProp(PR_TEXT).Str, "A");
  b->SetProp(PR_ANTIALIAS, TPropValue::OfBool(false));
  EXPECT_FALSE(b->BoolProp(PR_ANTIALIAS));
  EXPECT_EQ(b->Caption().Quality, 0);
}

TEST(Button, TheStreamKeepsLooksGroupAndCaption) {
  TButtonRig r;
  TKestBox* panel = r.Box("panel", {0, 0, 100, 50}, MakeColorRef(0, 0, 0));
  TKestButton* a = r.Button("a", 0, "h.zar", "c.zar", panel);
  TKestButton* b = r.Button("b", 20, "h.zar", "c.zar", panel);
  for (TKestButton* x : {a, b}) x->SetProp(PR_GROUPINDEX, TPropValue::OfInt(2));
  b->SetProp(PR_SELECTED, TPropValue::OfBool(true));
  a->SetProp(PR_TEXT, TPropValue::OfStr("OK"));
  a->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(20));
  a->SetProp(PR_ONIDLE, TPropValue::OfStr("idle.kss"));
  {
    const int32_t version = kObjectStreamVersion;
    TMemoryStream ms;
    r.list.SaveToStream(ms);
    const std::vector<uint8_t> bytes = ms.Bytes();
    TButtonRig back;
    TMemoryStream in(bytes);
    back.list.LoadFromStream(in, version);
    EXPECT_EQ(in.Position(), in.Size());
    auto* a2 = dynamic_cast<TKestButton*>(back.list.FindObject("a"));
    auto* b2 = dynamic_cast<TKestButton*>(back.list.FindObject("b"));
    ASSERT_TRUE(a2 && b2);
    EXPECT_EQ(a2->StateSource(TKestButton::kHover), "h.zar");
    EXPECT_EQ(a2->StateSource(TKestButton::kClicked), "c.zar");
    EXPECT_EQ(a2->GroupIndex(), 2);
    EXPECT_TRUE(b2->Selected());
    EXPECT_FALSE(a2->Selected());
    EXPECT_EQ(b2->State(), TKestButton::kPressed);
    EXPECT_EQ(a2->ReadProp(PR_ONNOTIFY).Str, "a.kss");
    EXPECT_EQ(a2->ReadProp(PR_ONIDLE).Str, "idle.kss");
    EXPECT_EQ(a2->PressState(), 0);
    EXPECT_EQ(a2->CaptionText(), "OK");
    EXPECT_EQ(a2->Caption().FontSize, 20);
  }
  // A caption that claims more bytes than there are is damage.
  TMemoryStream one;
  a->SaveToStream(one);
  std::vector<uint8_t> bad = one.Bytes();
  std::vector<uint8_t> label;
  a->Caption().Save(label);
  PutU32LE(bad.data() + bad.size() - label.size() - 4, 0x7FFFFFFF);
  TMemoryStream in(bad);
  auto* c = static_cast<TKestButton*>(r.list.CreateByKind(LT_BUTTON));
  EXPECT_THROW(c->LoadFromStream(in, kObjectStreamVersion), EKestBadData);
}

TEST(Button, ALookWithoutPicturesKeepsTheSizeItHadThroughTheStream) {
  // A button whose normal source names no pictures, selected (the pressed look sizes it), then
  // let go when another one of its group is selected: the normal look keeps the pressed size.
  TButtonRig r;
  TKestBox* panel = r.Box("panel", {0, 0, 100, 50}, MakeColorRef(0, 0, 0));
  TKestButton* a = r.Button("a", 0, "h.zar", "c.zar", panel);
  TKestButton* b = r.Button("b", 20, "h.zar", "c.zar", panel);
  a->SetProp(PR_SOURCE, TPropValue::OfStr("plain"));
  for (TKestButton* x : {a, b}) x->SetProp(PR_GROUPINDEX, TPropValue::OfInt(2));
  ASSERT_EQ(a->State(), TKestButton::kPressed);
  b->SetProp(PR_SELECTED, TPropValue::OfBool(true));
  ASSERT_EQ(a->State(), TKestButton::kNormal);
  ASSERT_EQ(a->Width(), 10);
  TMemoryStream once;
  r.list.SaveToStream(once);
  TButtonRig back;
  TMemoryStream in(once.Bytes());
  back.list.LoadFromStream(in, kObjectStreamVersion);
  auto* a2 = dynamic_cast<TKestButton*>(back.list.FindObject("a"));
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->State(), TKestButton::kNormal);
  EXPECT_EQ(a2->Width(), 10);
  EXPECT_EQ(a2->Height(), 10);
  TMemoryStream again;
  back.list.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), once.Bytes());
}

TEST(Button, ThePlayersCreationCommandMakesButtons) {
  // The kind factory answers buttons for kind 3 (the creation command's path).
  TButtonRig r;
  TKestObject* o = r.list.CreateByKind(LT_BUTTON);
  ASSERT_NE(dynamic_cast<TKestButton*>(o), nullptr);
  EXPECT_EQ(o->IntProp(PR_COMPOTYPE), LT_BUTTON);
}

}  // namespace
}  // namespace kest
