// The history and read commands run from pages, with a stand-in message window that shows
// history the way the message window kind does (it is found by name and answers for the
// history's window), and scenario pages read through the file manager and the
// interpreter's loaded pages.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "engine/callman.h"
#include "engine/modules/histcmds.h"
#include "history/histfuncs.h"
#include "history/mesdata.h"
#include "history/readlist.h"
#include "objects/litems.h"
#include "tests/engine/script_env.h"
#include "text/tpwords.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {
namespace {

const THistoryEnv* gEnv = nullptr;

class TStandInWindow : public TKestControl, public THistoryWindow {
 public:
  explicit TStandInWindow(TKestBaseList* o) : TKestControl(o), data(gEnv) {}
  int32_t Kind() const override { return LT_MES; }
  bool GetProp(int32_t id, TPropValue& out) const override {
    auto it = props.find(id);
    if (it != props.end()) return out = it->second, true;
    return TKestControl::GetProp(id, out);
  }
  void SetProp(int32_t id, const TPropValue& v) override {
    props[id] = v;
    TKestControl::SetProp(id, v);
  }
  std::string WindowName() const override { return Name(); }
  int32_t WindowWidth() const override { return Width(); }
  int32_t WindowHeight() const override { return Height(); }
  TKestNewMesData& MessageData() override { return data; }
  void SetHistoryViewFlag(bool f) override { viewFlag = f; }
  void SetSourceMode(uint8_t m) override { sourceMode = m; }
  void SetOffsetY(int32_t) override {}
  void SetRebuildValue(int32_t v) override { rebuildValue = v; }
  void RebuildPages(bool, bool) override {}
  void ShowFirstPage() override { ++shown; }

  std::map<int32_t, TPropValue> props;
  TKestNewMesData data;
  bool viewFlag = false;
  uint8_t sourceMode = 0;
  int32_t rebuildValue = 1;
  int shown = 0;
};

std::unique_ptr<TKestObject> MakeStandIn(TKestBaseList* o) { return std::make_unique<TStandInWindow>(o); }

// A string field of the page text form holding any bytes.
std::string Quoted(const std::string& bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string s = "\"";
  for (unsigned char c : bytes) s += std::string("\\x") + hex[c >> 4] + hex[c & 15];
  return s + "\"";
}

// n hiragana, as a text command's glyph stream.
std::string TextGlyphs(int n) {
  std::string kana;
  for (int i = 0; i < n; ++i) kana += "\x82\xA0";
  TTpWord w;
  w.SetText(kana);
  const std::vector<uint8_t> b = w.SaveGlyphs();
  return std::string(b.begin(), b.end());
}

struct Rig {
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  test::Host host;
  TKestBaseList objects;
  TVrFileManager files;
  TScenarioPages pages{files, &funcs};
  TKestHistoryFormatManager formats{&pages};
  TKestReadList reads;
  std::unique_ptr<TCallMan> cm = std::make_unique<TCallMan>(funcs, host);
  TKindFactory saved;
  std::vector<std::string> notes;
  Rig() {
    files.AddArchive("");
    gEnv = formats.EnvPtr();
    saved = RegisterKind(LT_MES, MakeStandIn);
    cm->Objects = &objects;
    cm->HistoryFormats = &formats;
    cm->ReadList = &reads;
    cm->Diagnostic = [this](const std::string& n) { notes.push_back(n); };
    pages.Interpreter = cm.get();
    objects.SetWidth(640);
    objects.SetHeight(480);
    RegisterHistoryFunctions(funcs, formats);
    for (const char* n : {"a", "b"}) vars.SetItemName(vars.AddItem(PT_INT), n);
    // A scenario page: text commands of 50 and 10 glyphs around another command.
    Put("scene.ksb", "TextIns " + Quoted(TextGlyphs(50)) + " {\"mes\"} {TRUE} {FALSE}\nCalc {a = 1}\nTextIns " +
                         Quoted(TextGlyphs(10)) + " {\"mes\"} {TRUE} {FALSE}\n");
  }
  ~Rig() { RegisterKind(LT_MES, saved); }
  // A page file in the file manager and where the interpreter reads pages.
  void Put(const std::string& name, const std::string& text) { PutBytes(name, test::PageBytes(text)); }
  void PutBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    files.MemoryCollection().DeleteEntry(name);
    TVrFile* e = files.MemoryCollection().AddMemoryEntry(name);
    e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    host.files[name] = bytes;
  }
  // Runs commands from a page of their own (pages stay loaded under their names).
  void Run(const std::string& page) {
    const std::string name = "main" + std::to_string(runs++) + ".ksb";
    host.Add(name, "chain on\n" + page);
    cm->Start(name);
    cm->Step();
  }
  int runs = 0;
  int32_t Var(const char* n) { return vars.FindItem(n)->Value()->GetInt(); }
  TStandInWindow* Window(const char* name) { return dynamic_cast<TStandInWindow*>(objects.FindObject(name)); }
  // The window shows a page of a text command and leaves it.
  void Page(const std::string& window, const std::string& page, int32_t command) {
    formats.BeginEntry(*Window(window.c_str()), page, "", 0, 0, -1, command);
    formats.EndEntry(window);
  }
};

TEST(HistoryCommands, FormatsTakeAWindowsSettingsAndHistoryIsShownInAWindow) {
  Rig r;
  r.Run("MesNew PR_NAME={\"mes\"} PR_WIDTH={320} PR_HEIGHT={240} PR_FONTHEIGHT={16} PR_LINESPACE={4}\n"
        "MesNew PR_NAME={\"view\"} PR_WIDTH={400} PR_HEIGHT={100}\n"
        "EntryHist {\"mes\"} {\"log\"}\n"
        "EntryHist {\"nothing\"} {\"plain\"}\n"
        "Calc {a = GetHistoryMaxCount(\"log\")}\n"
        "Calc {b = GetHistoryMaxCount(\"LOG\")}\n");
  ASSERT_EQ(r.formats.Count(), 3);
  EXPECT_EQ(r.formats.Format(1).Name, "log");
  EXPECT_EQ(r.formats.Format(1).Settings, (THistorySettings{16, 0, 0, 320, 240, 4}));
  EXPECT_EQ(r.formats.Format(2).Settings, THistorySettings{});  // no such object: the defaults
  EXPECT_EQ(r.Var("a"), 0);
  EXPECT_EQ(r.Var("b"), -1);

  // Pages of the scenario enter the history: read from the page file ...
  r.Page("mes", "scene.ksb", 0);
  r.Page("mes", "Scene.ksb", 2);
  TKestNewHistory& log = r.formats.Format(1).History();
  EXPECT_EQ(log.HistoryCount(), 60 + 20);
  // ... a command that is not a text command stays pending ...
  r.Page("mes", "scene.ksb", 1);
  EXPECT_EQ(log.Pending().PageName, "scene.ksb");
  // ... and a page the interpreter holds is read from there (here the file on disc is no
  // longer the one loaded).
  r.cm->GetPage("scene.ksb", false);
  r.Put("scene.ksb", "Calc {a = 2}\n");
  r.Page("mes", "scene.ksb", 0);
  EXPECT_EQ(log.HistoryCount(), 140);

  struct Case {
    std::string line;
    bool shown;
    bool flag;
    int32_t items;  // items handed to the window
  } cases[] = {
      {"CallHist {\"view\"} {70} {20} {TRUE} {\"log\"}", true, true, 2},
      {"CallHist {\"view\"} {0} {} {FALSE} {\"log\"}", true, false, 1},     // a count of 1
      {"CallHist {\"view\"} {-50} {1} {FALSE} {\"log\"}", true, false, 1},  // from 0
      {"CallHist {\"view\"} {139} {500} {FALSE} {\"log\"}", true, false, 1},  // clipped to the end
      {"CallHist {\"view\"} {140} {5} {FALSE} {\"log\"}", false, false, 0},   // nothing there
      {"CallHist {\"view\"} {} {5} {FALSE} {\"log\"}", false, false, 0},      // no first entry
      {"CallHist {\"view\"} {0} {5} {FALSE} {\"none\"}", false, false, 0},    // no such format
      {"CallHist {\"\"} {0} {5} {FALSE} {\"log\"}", false, false, 0},         // not a message window
  };
  for (const Case& c : cases) {
    TStandInWindow* view = r.Window("view");
    view->shown = 0;
    view->data.Items().ClearItems();
    r.Run(c.line + "\n");
    EXPECT_EQ(view->shown, c.shown ? 1 : 0) << c.line;
    EXPECT_EQ(view->data.Items().Count(), c.items) << c.line;
    if (c.shown) {
      EXPECT_EQ(view->viewFlag, c.flag) << c.line;
      EXPECT_EQ(view->sourceMode, THistoryWindow::kSourceHistoryView);
    }
  }
  // Pages made before formats had names show the default format: its entries (each page
  // the window left, whatever command it came from).
  r.host.Add("old.ksb", "version 110\nCallHist {\"view\"} {1} {2} {FALSE}\n");
  r.cm->Start("old.ksb");
  r.cm->Step();
  const auto& entries = r.Window("view")->data.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "scene.ksb");
  EXPECT_EQ(entries[0].CommandIndex, 2);
  EXPECT_EQ(entries[0].Width, 320);

  // The clear commands.
  r.reads.NoteShown("mes", "scene.ksb", 0, 0);
  r.reads.MarkRead("mes");
  r.Run("ClrHist\nClrRead\n");
  EXPECT_EQ(r.formats.Count(), 3);
  EXPECT_EQ(log.HistoryCount(), 0);
  EXPECT_EQ(r.formats.Format(1).Settings.Width, 320);
  EXPECT_FALSE(r.reads.IsRead("scene.ksb", 0, 0));
  EXPECT_TRUE(r.notes.empty());
}

TEST(HistoryCommands, WithoutAHistoryTheyAreNotes) {
  Rig r;
  r.cm->HistoryFormats = nullptr;
  r.cm->ReadList = nullptr;
  r.Run("ClrHist\nClrHist\nClrRead\nCalc {a = 1}\n");
  EXPECT_EQ(r.Var("a"), 1);
  EXPECT_EQ(r.notes.size(), 2u);
}

TEST(HistoryPages, FilesAndTheInterpretersPages) {
  Rig r;
  EXPECT_TRUE(r.pages.Exists("SCENE.KSB"));
  EXPECT_FALSE(r.pages.Exists("gone.ksb"));
  EXPECT_FALSE(r.pages.Exists(""));
  auto page = r.pages.LoadPage("scene.ksb");
  ASSERT_EQ(page->CommandCount(), 3);
  ASSERT_NE(page->TextGlyphs(0), nullptr);
  EXPECT_EQ(*page->TextGlyphs(0), TextGlyphs(50));
  EXPECT_EQ(page->TextGlyphs(1), nullptr);
  EXPECT_EQ(page->TextGlyphs(3), nullptr);
  EXPECT_EQ(page->TextGlyphs(-1), nullptr);
  EXPECT_THROW(r.pages.LoadPage("gone.ksb"), EKest);
  EXPECT_EQ(r.pages.CachedPage("scene.ksb"), nullptr);
  r.cm->GetPage("scene.ksb", false);
  const THistPageText* cached = r.pages.CachedPage("Scene.KSB");
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->CommandCount(), 3);
  // A page newer than the readable versions holds nothing to show.
  r.Put("new.ksb", "version 115\nCalc {a = 1}\n");
  std::vector<uint8_t> bytes = r.host.files["new.ksb"];
  bytes[0] = 116;
  r.PutBytes("new.ksb", bytes);
  EXPECT_EQ(r.pages.LoadPage("new.ksb")->CommandCount(), 0);
}

}  // namespace
}  // namespace kest
