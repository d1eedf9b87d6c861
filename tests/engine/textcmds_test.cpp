// The text commands run from pages with real message windows: the text placed and recorded
// under its page and command, the wait held while the window shows text (also across an
// event handler) and let go when the text is done or the window is gone, the clear command,
// and the markup form of the page text.
#include <gtest/gtest.h>

#include <memory>

#include "common/sjis.h"
#include "engine/callman.h"
#include "engine/modules/histcmds.h"
#include "engine/pagetext.h"
#include "history/readlist.h"
#include "objects/litemex_mes.h"
#include "tests/engine/script_env.h"
#include "text/tpwords.h"
#include "vfs/vrmanager.h"

namespace kest {
namespace {

std::unique_ptr<TKestObject> MakeMes(TKestBaseList* o) { return std::make_unique<TKestMes>(o); }

struct Rig {
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  test::Host host;
  TVrFileManager files;
  TScenarioPages pages{files, &funcs};
  TKestHistoryFormatManager formats{&pages};
  TKestReadList reads;
  TKestBaseList objects;
  test::Senders senders;
  std::unique_ptr<TCallMan> cm;
  TKindFactory saved;
  Rig() {
    files.AddArchive("");
    saved = RegisterKind(LT_MES, MakeMes);
    objects.SetHistory(&formats, &reads);
    objects.SetWidth(320);
    objects.SetHeight(240);
    cm = std::make_unique<TCallMan>(funcs, host, &objects.EventQueue(), &objects.Senders());
    cm->Objects = &objects;
    cm->HistoryFormats = &formats;
    cm->ReadList = &reads;
    pages.Interpreter = cm.get();
    for (const char* n : {"a", "b"}) vars.SetItemName(vars.AddItem(PT_INT), n);
  }
  ~Rig() {
    objects.DestroyAll();
    RegisterKind(LT_MES, saved);
  }
  // A page of the title: where the interpreter and the history read it.
  void Put(const std::string& name, const std::string& text) {
    const std::vector<uint8_t> bytes = test::PageBytes(text);
    files.MemoryCollection().DeleteEntry(name);
    files.MemoryCollection().AddMemoryEntry(name)->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    host.files[name] = bytes;
  }
  void Start(const std::string& name) { cm->Start(name); }
  void Step() { cm->Step(); }
  int32_t Var(const char* n) { return vars.FindItem(n)->Value()->GetInt(); }
  TKestMes* Window(const char* n) { return dynamic_cast<TKestMes*>(objects.FindObject(n)); }
};

std::string J(const char* utf8) { return Utf8ToCp932(utf8); }

// The text command's text, recorded under its page and its own index; with its wait the
// script stays while the window shows text, and goes on when the text is cleared.
TEST(TextCommands, TextIsPlacedRecordedAndWaitedFor) {
  Rig r;
  r.Put("scene.ksb",
        "chain on\n"
        "MesNew PR_NAME={\"mes\"} PR_WIDTH={300} PR_HEIGHT={60}\n"
        "TextIns markup \"一頁目<CLEAR>二頁目\" {\"mes\"} {TRUE} {TRUE}\n"
        "Calc {a = 1}\n"
        "TextIns markup \"記録しない\" {\"mes\"} {FALSE} {FALSE}\n"
        "Calc {b = 1}\n");
  r.Start("scene.ksb");
  r.Step();
  TKestMes* m = r.Window("mes");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(r.Var("a"), 0);
  EXPECT_EQ(m->PageCount(), 2);
  EXPECT_EQ(m->PageIndex(), 0);
  EXPECT_EQ(m->SourceMode(), TKestMes::kSourceScenario);
  EXPECT_EQ(m->SourcePage(), "scene.ksb");
  EXPECT_EQ(m->SourcePosition(), 1);
  EXPECT_EQ(m->GetText(), J("一頁目") + "\r");
  EXPECT_EQ(r.formats.DefaultFormat()->History().Pending().CommandIndex, 1);
  for (int i = 0; i < 5; ++i) r.Step();
  EXPECT_EQ(r.Var("a"), 0) << "the window still shows text";
  m->SetProp(PR_INDEX, TPropValue::OfInt(1));
  r.Step();
  EXPECT_EQ(r.Var("a"), 0);
  m->ClearScenarioText();
  r.Step();
  EXPECT_EQ(r.Var("a"), 1);
  EXPECT_EQ(r.Var("b"), 1) << "no wait: the script goes on";
  EXPECT_EQ(m->SourceMode(), TKestMes::kSourceNone);
  EXPECT_EQ(m->SourcePage(), "");
  EXPECT_EQ(m->GetText(), J("記録しない"));
  EXPECT_EQ(r.formats.DefaultFormat()->History().HistoryCount(), 2);
}

// A window that does not exist, is no message window, or goes while the command waits: the
// script goes on; the clear command empties a window and stops its recording.
TEST(TextCommands, WithoutItsWindowTheScriptGoesOn) {
  Rig r;
  r.Put("scene.ksb",
        "chain on\n"
        "TextIns markup \"文\" {\"nowhere\"} {TRUE} {TRUE}\n"
        "BoxNew PR_NAME={\"box\"}\n"
        "TextIns markup \"文\" {\"box\"} {TRUE} {TRUE}\n"
        "Calc {a = 1}\n"
        "MesNew PR_NAME={\"mes\"} PR_WIDTH={300} PR_HEIGHT={60}\n"
        "TextIns markup \"文\" {\"mes\"} {TRUE} {TRUE}\n"
        "Calc {b = 1}\n"
        "MesNew PR_NAME={\"other\"} PR_WIDTH={300} PR_HEIGHT={60}\n"
        "TextIns markup \"文\" {\"other\"} {TRUE} {FALSE}\n"
        "TextClr {\"other\"}\n"
        "TextClr {\"box\"}\n");
  r.Start("scene.ksb");
  r.Step();
  EXPECT_EQ(r.Var("a"), 1);
  EXPECT_EQ(r.Var("b"), 0);
  r.objects.FindObject("mes")->Scrap();
  r.Step();
  EXPECT_EQ(r.Var("b"), 1);
  TKestMes* other = r.Window("other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->PageCount(), 0);
  EXPECT_EQ(other->SourceMode(), TKestMes::kSourceNone);
}

// While the text command waits, an event handler runs and comes back to it (its state is
// kept and read back); holding events, none runs.
TEST(TextCommands, EventHandlersRunWhileItWaitsUnlessItHoldsThem) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "holding events" : "events run");
    Rig r;
    r.Put("scene.ksb", std::string("chain on\n"
                                   "MesNew PR_NAME={\"mes\"} PR_WIDTH={300} PR_HEIGHT={60} "
                                   "PR_ONPLAYSTART={\"events.kss\"}\n"
                                   "TextIns markup \"文\" {\"mes\"} {TRUE} {TRUE} {") +
                               (hold ? "TRUE" : "FALSE") + "}\nCalc {b = 1}\n");
    r.Put("events.ksb", "chain on\nCalc {a = a + 1}\nExit\n");
    r.Start("scene.ksb");
    for (int i = 0; i < 4; ++i) r.Step();
    EXPECT_EQ(r.Var("a"), hold ? 0 : 1);
    EXPECT_EQ(r.Var("b"), 0);
    r.Window("mes")->ClearScenarioText();
    r.Step();
    r.Step();
    EXPECT_EQ(r.Var("b"), 1);
  }
}

// The markup form of the page text: the glyph stream of the typesetter, characters outside
// WAIT elements waiting the text delay a title starts with; markup the typesetter refuses
// is an error on its line.
TEST(TextCommands, MarkupInThePageTextBecomesTheGlyphStream) {
  TPage p;
  AssemblePage("TextIns markup \"あ<WAIT VALUE=10>い</WAIT>\" {\"mes\"} {TRUE} {FALSE}\n", p);
  ASSERT_EQ(p.Count(), 1);
  const std::string& glyphs = p.At(0)->Fields[0].str;
  EXPECT_EQ(glyphs, MarkupGlyphs(J("あ<WAIT VALUE=10>い</WAIT>")));
  TTpWord t;
  t.LoadGlyphs(reinterpret_cast<const uint8_t*>(glyphs.data()), glyphs.size());
  ASSERT_EQ(t.GlyphCount(), 2);
  EXPECT_EQ(static_cast<TWdChar*>(t.Glyph(0))->Wait, kMarkupCharacterWait);
  EXPECT_EQ(static_cast<TWdChar*>(t.Glyph(1))->Wait, 10);
  // The listing shows the stream's bytes, which read back the same.
  TPage q;
  AssemblePage(DisassemblePage(p), q);
  EXPECT_EQ(q.At(0)->Fields[0].str, glyphs);
  try {
    AssemblePage("Calc {a = 1}\nTextIns markup \"<A>x</A>\" {\"mes\"} {TRUE} {FALSE}\n", q);
    ADD_FAILURE() << "a link without HREF was taken";
  } catch (const EKest& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kest
