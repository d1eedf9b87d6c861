// Message windows through the update pass and the input phase: the reveal on the frame
// clock, the start of a page and its handler, completion and read marks, the history fed
// page by page, pause, links and the mouse, text changed while a page reveals, the kept
// picture against drawing the page afresh, and the saved window going on as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/sjis.h"
#include "gfx/piccodecs.h"
#include "mes_rig.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {
namespace {

using test::TMesRig;

std::string J(const char* utf8) { return Utf8ToCp932(utf8); }

const TRect kBox{10, 150, 310, 230};

const TWdGlyph* FirstLink(const TKestMes& m) {
  for (const TWdGlyph* g : m.ShownPage()->Glyphs)
    if (g->IsReal() && !static_cast<const TWdReal*>(g)->Link.empty()) return g;
  ADD_FAILURE() << "no link";
  return m.ShownPage()->Glyphs[0];
}

// --- the reveal on the frame clock -----------------------------------------------------------

// After the text is set, the first frame is the start delay; the next reveals the first
// character and every character after it waits the text delay (scaled by the window's
// PR_TEXTDELAY / 256), counted on the 15 ms frames.
TEST(MesReveal, CharactersFollowTheTextDelayOnTheFrameClock) {
  struct Case {
    const char* name;
    int32_t textDelay;   // @TextDelay when the text is set
    int32_t speed;       // PR_TEXTDELAY
    int32_t charDelay;   // PR_DELAY written after the text, -1 none
    int32_t msPerChar;   // what the reveal must show
  };
  const Case cases[] = {
      {"text delay 50", 50, 256, -1, 50},
      {"text delay 0", 0, 256, -1, 0},
      {"window at half the delay", 50, 128, -1, 25},
      {"window at twice the delay", 30, 512, -1, 60},
      {"character delay of the window", 50, 256, 20, 20},
      {"window speed 0", 50, 0, -1, 0},
  };
  const std::string text = J("あいうえおかきくけこさしすせそ");  // 15 characters
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMesRig r;
    r.vars.TextDelay = c.textDelay;
    TKestMes* m = r.Window("m", kBox);
    m->SetProp(PR_TEXTDELAY, TPropValue::OfInt(c.speed));
    m->SetProp(PR_TEXT, TPropValue::OfStr(text));
    // @TextDelay counts when the text is set, not later.
    r.vars.TextDelay = 999;
    if (c.charDelay >= 0) m->SetProp(PR_DELAY, TPropValue::OfInt(c.charDelay));
    for (int frame = 1; frame <= 40; ++frame) {
      r.Frame();
      size_t want = 0;
      if (frame >= 2) want = c.msPerChar == 0 ? 15 : std::min<size_t>(15, 1 + size_t(15 * (frame - 2) / c.msPerChar));
      ASSERT_EQ(TMesRig::Revealed(*m), want) << "frame " << frame;
    }
  }
}

// Text a text command placed carries the waits it was written with; the window's
// PR_TEXTDELAY scales them.
TEST(MesReveal, ScenarioTextKeepsItsStoredWaits) {
  TMesRig r;
  r.Scenario("scene.ksb", {J("<WAIT VALUE=30>あいうえお</WAIT>")});
  TKestMes* m = r.Window("m", kBox);
  m->SetProp(PR_TEXTDELAY, TPropValue::OfInt(512));
  r.vars.TextDelay = 0;  // counts only for text parsed now
  m->ShowScenarioText(true, "scene.ksb", 0);
  std::vector<size_t> seen;
  for (int f = 0; f < 12; ++f) {
    r.Frame();
    seen.push_back(TMesRig::Revealed(*m));
  }
  // 60 ms a character: frames 2, 6, 10.
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3}));
}

// --- the start of a page, completion and read marks -----------------------------------------

// A page waits one frame and for its start handler; the handler's argument says whether
// the page was read before. A page revealed to its end is marked read and raises play-end
// once; a page left before that stays unread.
TEST(MesPages, StartWaitsForItsHandlerAndCompletionMarksRead) {
  TMesRig r;
  r.Scenario("scene.ksb", {J("Start"), J("<WAIT VALUE=50>一頁目<CLEAR>二頁目</WAIT>")});
  TKestMes* m = r.Window("m", kBox);
  m->SetProp(PR_ONPLAYSTART, TPropValue::OfStr("start.kss"));
  m->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
  m->SetProp(PR_TEXTDELAY, TPropValue::OfInt(0));
  m->ShowScenarioText(true, "scene.ksb", 1);
  ASSERT_EQ(m->PageCount(), 2);
  EXPECT_EQ(m->PageIndex(), 0);
  EXPECT_TRUE(m->IsPlaying());
  r.Frames(5);
  EXPECT_EQ(TMesRig::Revealed(*m), 0u) << "not a character while the start handler waits";
  EXPECT_EQ(r.Handle(PR_ONPLAYSTART), (std::vector<std::string>{"m:0"}));
  r.Frame();
  EXPECT_EQ(m->MediaState(), 2);
  EXPECT_TRUE(m->PageComplete());
  EXPECT_TRUE(r.reads.IsRead("scene.ksb", 1, 0));
  EXPECT_FALSE(r.reads.IsRead("scene.ksb", 1, 1));
  r.Frames(3);
  EXPECT_EQ(r.Handle(PR_ONPLAYEND), (std::vector<std::string>{"m:"}));
  EXPECT_TRUE(m->IsPlaying()) << "the last page is still to come";

  // Page 1 is left after one frame of its reveal: not read.
  m->SetProp(PR_TEXTDELAY, TPropValue::OfInt(256));
  m->SetProp(PR_INDEX, TPropValue::OfInt(1));
  EXPECT_EQ(r.Handle(PR_ONPLAYSTART), (std::vector<std::string>{"m:0"}));
  r.Frames(2);
  EXPECT_FALSE(m->PageComplete());
  EXPECT_EQ(m->MediaState(), 0);
  m->ShowScenarioText(true, "scene.ksb", 1);
  EXPECT_EQ(r.Handle(PR_ONPLAYSTART), (std::vector<std::string>{"m:1"})) << "page 0 was read";
  m->SetProp(PR_INDEX, TPropValue::OfInt(1));
  EXPECT_EQ(r.Handle(PR_ONPLAYSTART), (std::vector<std::string>{"m:0"})) << "page 1 was left unread";
  EXPECT_FALSE(r.reads.IsRead("scene.ksb", 1, 1));

  // Text that is not recorded neither asks nor marks.
  m->ShowScenarioText(false, "scene.ksb", 1);
  EXPECT_EQ(r.Handle(PR_ONPLAYSTART), (std::vector<std::string>{"m:0"}));
  m->SetProp(PR_TEXTDELAY, TPropValue::OfInt(0));
  m->SetProp(PR_INDEX, TPropValue::OfInt(1));
  r.Handle();
  r.Frames(3);
  EXPECT_TRUE(m->PageComplete());
  EXPECT_FALSE(m->IsPlaying());
  EXPECT_FALSE(r.reads.IsRead("scene.ksb", 1, 1));
}

// Edge cases of text and index: empty text, indexes out of range or unchanged.
TEST(MesPages, EmptyTextAndIndexesThatChangeNothing) {
  TMesRig r;
  TKestMes* m = r.Window("m", kBox);
  m->SetProp(PR_ONPLAYSTART, TPropValue::OfStr("start.kss"));
  m->SetProp(PR_TEXT, TPropValue::OfStr(""));
  EXPECT_EQ(m->IntProp(PR_COUNT), 0);
  EXPECT_EQ(m->IntProp(PR_INDEX), 0);
  EXPECT_EQ(m->ReadProp(PR_TEXT).Str, "");
  EXPECT_FALSE(m->BoolProp(PR_PLAYING));
  EXPECT_EQ(r.Queued(PR_ONPLAYSTART), 0);
  r.Frames(2);
  r.Present();
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("あ<CLEAR>い<CLEAR>う")));
  EXPECT_EQ(r.Handle(PR_ONPLAYSTART).size(), 1u);
  for (int32_t i : {0, -1, 3, 99}) {
    m->SetProp(PR_INDEX, TPropValue::OfInt(i));
    EXPECT_EQ(m->IntProp(PR_INDEX), 0);
  }
  EXPECT_EQ(r.Queued(PR_ONPLAYSTART), 0);
  m->SetProp(PR_INDEX, TPropValue::OfInt(2));
  EXPECT_EQ(m->ReadProp(PR_TEXT).Str, J("う"));
  EXPECT_EQ(r.Queued(PR_ONPLAYSTART), 1);
}

// --- the history fed page by page -----------------------------------------------------------

// Three pages of a recorded text: each enters the history when the reader leaves it (the
// page on screen is still pending); text the script writes through PR_TEXT never does,
// even when the window showed recorded text before.
TEST(MesHistory, PagesEnterTheHistoryWhenLeftAndScriptTextNever) {
  TMesRig r;
  r.Scenario("scene.ksb", {J("一<CLEAR>二<CLEAR>三")});
  TKestHistoryFormat& log = r.formats.FindOrAddFormat("log");
  log.Settings = THistorySettings{16, 0, 0, 300, 200, 0};
  TKestMes* m = r.Window("m", kBox);
  m->ShowScenarioText(true, "scene.ksb", 0);
  TKestNewHistory& entries = r.formats.DefaultFormat()->History();
  EXPECT_EQ(entries.HistoryCount(), 0);
  m->SetProp(PR_INDEX, TPropValue::OfInt(1));
  m->SetProp(PR_INDEX, TPropValue::OfInt(2));
  EXPECT_EQ(entries.HistoryCount(), 2);
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("台本ではない")));
  ASSERT_EQ(entries.HistoryCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries.Entries().EffectiveName(i), "scene.ksb");
    EXPECT_EQ(entries.Entries()[i].CommandIndex, 0);
    EXPECT_EQ(entries.Entries()[i].PageIndex, i);
    EXPECT_EQ(entries.Entries()[i].Width, kBox.Width());
  }
  // The format with a width packs the three pages' text into its pages.
  EXPECT_EQ(log.History().Pages().Count(), 1);
  EXPECT_GT(log.History().HistoryCount(), 0);
  // Script text, then recorded text again: only the recorded text enters.
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("これも")));
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("")));
  EXPECT_EQ(entries.HistoryCount(), 3);
  m->ShowScenarioText(true, "scene.ksb", 0);
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("SetProp")));
  EXPECT_EQ(entries.HistoryCount(), 4);
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("")));
  EXPECT_EQ(entries.HistoryCount(), 4);
}

// Text placed again over a page being shown: the page left is noted with the source it was
// shown with (not the new text's) and enters the history once.
TEST(MesHistory, ThePageReplacedEntersOnceUnderItsOwnSource) {
  TMesRig r;
  r.Scenario("a.ksb", {J("甲")});
  r.Scenario("b.ksb", {J("x"), J("乙")});
  TKestMes* m = r.Window("m", kBox);
  m->ShowScenarioText(true, "a.ksb", 0);
  m->ShowScenarioText(true, "b.ksb", 1);
  TKestNewHistory& h = r.formats.DefaultFormat()->History();
  ASSERT_EQ(h.HistoryCount(), 1);
  EXPECT_EQ(h.Entries().EffectiveName(0), "a.ksb");
  EXPECT_EQ(h.Entries()[0].CommandIndex, 0);
  EXPECT_EQ(h.Pending().PageName, "b.ksb");
  // A text command whose text makes no page leaves nothing pending to enter twice.
  r.Scenario("c.ksb", {J("")});
  m->ShowScenarioText(true, "c.ksb", 0);
  EXPECT_EQ(m->PageCount(), 0);
  EXPECT_EQ(h.HistoryCount(), 2);
  m->ClearScenarioText();
  EXPECT_EQ(h.HistoryCount(), 2);
}

// The history shown in a window: its pages come from the history, are not recorded again,
// and completing them marks nothing read.
TEST(MesHistory, HistoryShownIsNotRecordedAgain) {
  TMesRig r;
  r.Scenario("scene.ksb", {J("一<CLEAR>二")});
  TKestMes* m = r.Window("m", kBox);
  TKestMes* view = r.Window("view", TRect{0, 0, 320, 140});
  view->SetProp(PR_TEXTDELAY, TPropValue::OfInt(0));
  m->ShowScenarioText(true, "scene.ksb", 0);
  m->SetProp(PR_INDEX, TPropValue::OfInt(1));
  TKestNewHistory& h = r.formats.DefaultFormat()->History();
  ASSERT_EQ(h.HistoryCount(), 1);
  h.ShowRange(0, 1, view);
  EXPECT_EQ(view->SourceMode(), THistoryWindow::kSourceHistoryView);
  ASSERT_EQ(view->PageCount(), 1);
  EXPECT_EQ(view->GetText(), J("一") + "\r");  // the page's text ends with its page break
  r.Frames(3);
  EXPECT_TRUE(view->PageComplete());
  view->SetProp(PR_TEXT, TPropValue::OfStr(""));
  EXPECT_EQ(h.HistoryCount(), 1);
  EXPECT_EQ(h.Pending().WindowName, "m");
}

// --- pause, events, links ------------------------------------------------------------------

// Paused (the window, or only its text) the reveal stands; unpaused it goes on from there.
TEST(MesEvents, PauseStopsTheRevealAndItGoesOnAfter) {
  for (const int32_t prop : {int32_t(PR_PAUSED), int32_t(PR_TEXTPAUSED)}) {
    TMesRig r;
    TKestMes* m = r.Window("m", kBox);
    m->SetProp(PR_TEXT, TPropValue::OfStr(J("あいうえおかきくけこ")));
    r.Frames(9);  // 50 ms a character: 3 shown
    ASSERT_EQ(TMesRig::Revealed(*m), 3u);
    m->SetProp(prop, TPropValue::OfBool(true));
    r.Frames(20);
    EXPECT_EQ(TMesRig::Revealed(*m), 3u);
    m->SetProp(prop, TPropValue::OfBool(false));
    r.Frame();  // a fresh clock: the next character at once
    EXPECT_EQ(TMesRig::Revealed(*m), 4u);
    r.Frames(4);
    EXPECT_EQ(TMesRig::Revealed(*m), 5u);
  }
}

// EVENT elements: the playing event when the reveal reaches them, the notify event once the
// text before them has faded in.
TEST(MesEvents, EventElementsRaisePlayingAndNotify) {
  TMesRig r;
  TKestMes* m = r.Window("m", kBox);
  m->SetProp(PR_ONPLAYING, TPropValue::OfStr("playing.kss"));
  m->SetProp(PR_ONNOTIFY, TPropValue::OfStr("notify.kss"));
  m->SetProp(PR_TEXTDELAY, TPropValue::OfInt(0));
  m->Typesetter().S.FadeTime = 30;
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("あ<EVENT VALUE=voice01>い")));
  r.Frame();
  r.Frame();
  EXPECT_EQ(r.Handle(), (std::vector<std::string>{"m:voice01"}));
  r.Frame();
  EXPECT_EQ(r.Handle(), (std::vector<std::string>{"m:voice01"}));
  EXPECT_EQ(r.Queued(PR_ONNOTIFY), 0);
}

// A click on a link raises the link event (target, then the lines of its parameter text)
// and takes the click; while that event waits a second click falls through to the ordinary
// press. With capture link, plain text lets the pointer through to what lies behind.
TEST(MesEvents, LinksTakeClicksAndCaptureLinkLetsPlainTextThrough) {
  TMesRig r;
  TKestBox* behind = r.Box("behind", kBox, MakeColorRef(0, 0, 90));
  behind->SetProp(PR_ONLBTNDOWN, TPropValue::OfStr("behind.kss"));
  TKestMes* m = r.Window("m", kBox);
  m->SetPriority(5);
  m->SetProp(PR_ONLINK, TPropValue::OfStr("link.kss"));
  m->SetProp(PR_ONLBTNDOWN, TPropValue::OfStr("down.kss"));
  m->SetProp(PR_TEXTDELAY, TPropValue::OfInt(0));
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("ふつう<A HREF=next>次へ</A>")));
  r.Frames(3);
  const TWdGlyph* link = FirstLink(*m);
  const int32_t lx = m->DrawX() + link->Row->X + link->X + 4, ly = m->DrawY() + link->Row->Y + link->Y + 4;
  const int32_t px = m->DrawX() + 4, py = ly;
  auto click = [&](int32_t x, int32_t y) {
    r.list.Input().PointerMoved(x, y);
    r.list.Input().ButtonDown(TMouseButton::Left);
    r.Frame();
    r.list.Input().ButtonUp();
    r.Frame();
  };
  click(lx, ly);
  ASSERT_EQ(r.Queued(PR_ONLINK), 1);
  EXPECT_EQ(r.Queued(PR_ONLBTNDOWN), 0);
  EXPECT_FALSE(r.list.ActiveScreen()->Mouse.SeenLeft);
  click(lx, ly);
  EXPECT_EQ(r.Queued(PR_ONLINK), 1);
  EXPECT_EQ(r.Handle(PR_ONLBTNDOWN), (std::vector<std::string>{"m:" + std::to_string(lx - m->DrawX()) + "," +
                                                                 std::to_string(ly - m->DrawY())}));
  click(lx, ly);
  EXPECT_EQ(r.Handle(PR_ONLINK), (std::vector<std::string>{"m:next,next"}));
  // Plain text takes the press without capture link, lets it through with it.
  click(px, py);
  EXPECT_EQ(r.Handle(PR_ONLBTNDOWN), (std::vector<std::string>{"m:4," + std::to_string(py - m->DrawY())}));
  m->SetProp(PR_CAPTURELINK, TPropValue::OfBool(true));
  click(px, py);
  EXPECT_EQ(r.Handle(PR_ONLBTNDOWN), (std::vector<std::string>{"behind:4," + std::to_string(py - kBox.Top)}));
  click(lx, ly);
  EXPECT_EQ(r.Handle(PR_ONLINK), (std::vector<std::string>{"m:next,next"}));
}

// New text, a rebuild or another page while glyphs fade in and a link is hovered: nothing
// of the old text is read again (the sanitizers watch), and the new text reveals.
TEST(MesEvents, TextChangedWhileAPageRevealsReadsNothingStale) {
  TMesRig r;
  r.Scenario("scene.ksb", {J("<A HREF=x>長いリンクの文</A><CLEAR>次")});
  TKestMes* m = r.Window("m", kBox);
  m->Typesetter().S.FadeTime = 200;
  for (int round = 0; round < 3; ++round) {
    m->ShowScenarioText(true, "scene.ksb", 0);
    r.Frames(6);
    r.list.Input().PointerMoved(m->DrawX() + 3, m->DrawY() + 8);
    r.Frame();
    r.Present();
    if (round == 0) m->SetProp(PR_TEXT, TPropValue::OfStr(J("別の文")));
    if (round == 1) m->SetProp(PR_INDEX, TPropValue::OfInt(1));
    if (round == 2) m->ClearScenarioText();
    r.Frames(2);
    r.Present();
  }
  m->SetProp(PR_TEXT, TPropValue::OfStr(J("最後")));
  r.Frames(3);
  EXPECT_EQ(TMesRig::Revealed(*m), 1u);
}

// --- the kept picture ------------------------------------------------------------------------

// Two identical scenes, one window drawing its page afresh at every draw, the other from its
// kept picture: the composed frames are the same byte for byte at every frame of a reveal,
// a hover, a page change, a scroll and a change of colour.
TEST(MesPicture, KeptPictureGivesTheSameFramesAsDrawingAfresh) {
  TMesRig a, b;
  TKestMes* ma = nullptr;
  TKestMes* mb = nullptr;
  for (auto [rig, win] : {std::pair{&a, &ma}, std::pair{&b, &mb}}) {
    rig->Box("panel", TRect{0, 140, 320, 240}, MakeColorRef(20, 30, 80));
    *win = rig->Window("m", kBox);
    (*win)->SetPriority(5);
    (*win)->SetProp(PR_FONTBORDER, TPropValue::OfInt(2));
    (*win)->SetProp(PR_FONTSHADOW, TPropValue::OfInt(2));
    (*win)->SetProp(PR_TEXTDELAY, TPropValue::OfInt(64));
    (*win)->Typesetter().S.FadeTime = 45;
    (*win)->SetProp(PR_TEXT, TPropValue::OfStr(J("<RUBY VALUE=\"とうだい\">灯台</RUBY>の<font color=#FF8000>灯り</font>が、"
                                                   "今夜も<A HREF=next>海</A>を照らす。<b>bold</b><CLEAR>二頁目の文。")));
    rig->Draw();
  }
  mb->KeepPicture = false;
  auto same = [&](const char* what, int frame) {
    TCustomDIBX& x = a.Out();
    TCustomDIBX& y = b.Out();
    for (int32_t row = 0; row < x.Height(); ++row)
      ASSERT_EQ(std::memcmp(x.Lock(0, row), y.Lock(0, row), size_t(x.Width()) * 4), 0)
          << what << " frame " << frame << " row " << row;
  };
  auto both = [&](auto&& f) {
    f(a, ma);
    f(b, mb);
  };
  int frame = 0;
  auto step = [&](const char* what) {
    both([](TMesRig& r, TKestMes*) {
      r.Frame();
      r.Present();
    });
    same(what, ++frame);
  };
  for (int i = 0; i < 60; ++i) step("reveal");
  const TWdGlyph* link = FirstLink(*ma);
  const int32_t lx = ma->DrawX() + link->Row->X + link->X + 3, ly = ma->DrawY() + link->Row->Y + link->Y + 3;
  both([&](TMesRig& r, TKestMes*) { r.list.Input().PointerMoved(lx, ly); });
  step("hover");
  both([&](TMesRig& r, TKestMes*) { r.list.Input().PointerMoved(1, 1); });
  step("hover left");
  both([](TMesRig&, TKestMes* m) { m->SetProp(PR_FONTCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 255, 0)))); });
  step("colour");
  both([](TMesRig&, TKestMes* m) { m->SetProp(PR_SCROLLY, TPropValue::OfInt(7)); });
  step("scroll");
  both([](TMesRig&, TKestMes* m) { m->SetProp(PR_INDEX, TPropValue::OfInt(1)); });
  for (int i = 0; i < 20; ++i) step("second page");
}

// --- the game save -------------------------------------------------------------------------

// A scene saved while a page reveals (a glyph fading in, a link hovered, the history pending
// the page) loads into a new scene that goes on identically: the same frames, the same
// reveal state, the same events and history.
TEST(MesSave, SavedMidRevealGoesOnIdentically) {
  auto build = [](TMesRig& r) {
    r.Scenario("scene.ksb", {J("前"), J("<WAIT VALUE=40><A HREF=x>リンク</A>の後に続く長い文です。<CLEAR>二頁目</WAIT>")});
  };
  TMesRig a;
  build(a);
  TKestMes* m = a.Window("m", kBox);
  m->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
  m->SetProp(PR_FONTSHADOW, TPropValue::OfInt(2));
  m->Typesetter().S.FadeTime = 60;
  m->ShowScenarioText(true, "scene.ksb", 1);
  a.Draw();
  for (int i = 0; i < 9; ++i) {
    a.Frame();
    a.Present();
  }
  ASSERT_GT(TMesRig::Revealed(*m), 1u);
  ASSERT_FALSE(m->PageComplete());

  TMemoryStream saved;
  a.list.SaveToStream(saved);
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    // The picture kinds' fuzz target: a version byte (33 selects 140), then the scene.
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), saved.Memory(), saved.Memory() + saved.Size());
    WriteWholeFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_picture_kinds/mes140", seed);
  }
  TMesRig b;
  build(b);
  saved.SetPosition(0);
  b.list.LoadFromStream(saved, kObjectStreamVersion);
  b.list.RestoreAfterLoad();
  auto* n = dynamic_cast<TKestMes*>(b.list.FindObject("m"));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->PageIndex(), 0);
  EXPECT_EQ(n->PageCount(), m->PageCount());
  EXPECT_EQ(n->SourcePage(), "scene.ksb");
  EXPECT_EQ(n->SourcePosition(), 1);
  EXPECT_EQ(b.Queued(PR_ONPLAYSTART), 0) << "no start event after a load";
  a.Draw();
  b.Draw();
  auto states = [](TKestMes* w) {
    TMemoryStream out;
    w->SaveToStream(out);
    return out.TakeBytes();
  };
  for (int f = 0; f < 40; ++f) {
    a.Frame();
    b.Frame();
    a.Present();
    b.Present();
    ASSERT_EQ(states(m), states(n)) << "frame " << f;
    for (int32_t row = 0; row < a.Out().Height(); ++row)
      ASSERT_EQ(std::memcmp(a.Out().Lock(0, row), b.Out().Lock(0, row), size_t(a.Out().Width()) * 4), 0)
          << "frame " << f << " row " << row;
    ASSERT_EQ(a.Handle(), b.Handle()) << "frame " << f;
  }
  EXPECT_TRUE(n->PageComplete());
  EXPECT_TRUE(a.reads.IsRead("scene.ksb", 1, 0));
}

// A damaged window record: every count and length is checked, and the scene does not load.
TEST(MesSave, DamagedRecordsAreRefused) {
  TMesRig a;
  a.Scenario("scene.ksb", {J("文")});
  TKestMes* m = a.Window("m", kBox);
  m->ShowScenarioText(true, "scene.ksb", 0);
  a.Frames(3);
  TMemoryStream saved;
  a.list.SaveToStream(saved);
  const std::vector<uint8_t> good = saved.TakeBytes();
  // Cut anywhere, the load raises instead of reading beyond the end.
  for (size_t cut = good.size() / 2; cut < good.size(); cut += 7) {
    TMesRig b;
    TMemoryStream s(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
    EXPECT_ANY_THROW(b.list.LoadFromStream(s, kObjectStreamVersion)) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace kest
