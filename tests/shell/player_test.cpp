/*
 * Tests the player on a fake host. They cover game.ini parsing, the entry checks against a shared
 * instance lock and the frame step's update, draw and present cycle. They also cover game saves
 * and status records written to the save file and read back, full-screen switching, input sent to
 * the layers, cursors, the stream call-backs, and whether every script function and system
 * variable is connected. Most tests make a throwaway title folder with TTitle and a started player
 * with TRig, then drive it by calling Run with a step count and checking the host's fakes. Saves
 * and loads are asked for by setting the project's Pending fields before a Run, and the player
 * acts on them during the next frame step. TRig swaps the update and draw phases for counters, so
 * tests that need real script progress or pixels set those hooks to null first.
 */
#include <gtest/gtest.h>

#include "media/midiitems.h"
#include "script/paramcoll.h"
#include "script/parser.h"
#include "script/sysfuncs.h"
#include "script/sysvars.h"
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "platform/cursor_file.h"
#include "platform/fake/fake_services.h"
#include "platform/headless/headless_host.h"
#include "engine/filefuncs.h"
#include "engine/gamesave.h"
#include "engine/page.h"
#include "engine/pagetext.h"
#include "engine/savefile.h"
#include "engine/callman.h"
#include "engine/projectscript.h"
#include "history/histories.h"
#include "tables/dbs.h"
#include "tests/support/old_scene.h"
#include "gfx/zarnman.h"
#include "history/readlist.h"
#include "objects/litems.h"
#include "shell/gameini.h"
#include "shell/kestdll.h"
#include "shell/player.h"
#include "shell/startup.h"

using namespace kest;
namespace fs = std::filesystem;

namespace {

// Parses an input script for the fake host. A parse error fails the current test with the parser's
// message, but the partly filled script is still returned and used.
TInputScript Script(const char* text) {
  TInputScript s;
  std::string error;
  EXPECT_TRUE(ParseInputScript(text, s, &error)) << error;
  return s;
}

// A minimal title in a fresh folder: a 64x48 project naming start.ksb, and a start.ksb holding
// only the word page, which tests overwrite with assembled pages when they need a real script. The
// destructor removes the whole folder, and with it any save file the player wrote there.
struct TTitle {
  std::string dir;
  // pause becomes pauseWhenInactive, vars become the project's declared variables, and storeStatus
  // decides whether closing the title writes its status record, as the save-file tests below
  // check.
  explicit TTitle(bool pause = false, std::vector<TParamData> vars = {}, bool storeStatus = false) {
    // mkdtemp rewrites the Xs in place, so the template must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/kestplayer-XXXXXX";
    dir = mkdtemp(tmpl);
    TProjectSetting p;
    p.title = "Title";
    p.width = 64;
    p.height = 48;
    p.startPage = "start.ksb";
    p.pauseWhenInactive = pause;
    p.vars = std::move(vars);
    p.storeStatus = storeStatus;
    TMemoryStream m;
    p.SaveToStream(m);
    m.SaveToFile(dir + "/kest.kpb");
    std::ofstream(dir + "/start.ksb") << "page";
  }
  ~TTitle() { fs::remove_all(dir); }
};

// A started player over a fake host that is fed the given input script. Run then counts update and
// draw phases instead of running the title's own, until a test clears the hooks.
struct TRig {
  TFakeHost f;
  TPlayerClock clock;
  // Members are destroyed in reverse order, so the player goes before the clock and host it was
  // built from.
  std::unique_ptr<TPlayer> player;
  int updates = 0, draws = 0;
  TRig(const TTitle& t, const char* script = "") : f(MakeFakeHost(Script(script))) {
    // Points the data folder inside the title folder, so anything the player stores there is
    // removed with the title.
    f.folders->data = t.dir + "/data";
    TPlayerSetup s;
    s.titles = {t.dir};
    s.exePath = "/opt/kest/kestplay";
    player = std::make_unique<TPlayer>(*f.host, clock, s);
    // The counting hooks are installed only after Start, so start-up itself runs without them.
    EXPECT_TRUE(player->Start());
    player->phases.update = [this] { ++updates; };
    player->phases.draw = [this] { ++draws; };
  }
};

// Stands in for the player's layer input and logs each call as text, so a test can compare the
// whole sequence at once. Buttons and keys are logged as numbers: the left button shows as 1 and
// key A as 65 in the tests below.
class TLayerLog : public TLayerInput {
 public:
  std::vector<std::string> log;
  void MouseDown(TMouseButton b) override { log.push_back("down " + std::to_string(int(b))); }
  void MouseUp() override { log.push_back("up"); }
  void MouseMove(int x, int y) override { log.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }
  void Wheel(int n) override { log.push_back("wheel " + std::to_string(n)); }
  void KeyDown(int vk) override { log.push_back("key " + std::to_string(vk)); }
  void KeyUp(int vk) override { log.push_back("keyup " + std::to_string(vk)); }
  void ReleaseHeld() override { log.push_back("release"); }
};

}  // namespace

TEST(GameIni, DelayTimeIsTruncatedAndClamped) {
  struct TCase {
    const char* text;
    int32_t delay;
  };
  // The cases show how DelayTime is read. It is truncated to a multiple of 100 (250 gives 200) and
  // clamped to 100..500 (49 and -150 give 100, 1234 gives 500). It is 500 when missing,
  // unparsable, overflowing or in another section. Section and key match in any case and with
  // spaces around them, and $C8 reads as hex 200.
  const TCase cases[] = {
      {"[Sound]\nDelayTime=1234\n", 500}, {"[Sound]\nDelayTime=49\n", 100}, {"[Sound]\nDelayTime=250\n", 200},
      {"[sound]\r\n delaytime = 350 \r\n", 300}, {"[Sound]\nDelayTime=-150\n", 100}, {"[Sound]\nDelayTime=abc\n", 500},
      {"[Sound]\nDelayTime=99999999999\n", 500}, {"[Sound]\nDelayTime=$C8\n", 200}, {"[Video]\nDelayTime=100\n", 500},
      {"", 500},
  };
  // Each case prints its ini text when it fails, so a failing row is easy to find.
  for (const TCase& c : cases) EXPECT_EQ(ReadGameIni(c.text).DelayTime, c.delay) << c.text;
  // A comment line is skipped, DirectSound=0 turns it off, and UseWMP=2 counts as on because it is
  // not zero.
  const TGameIni g = ReadGameIni("; settings\n[Sound]\nDirectSound=0\n[Video]\nUseWMP=2\n");
  EXPECT_FALSE(g.DirectSound);
  EXPECT_TRUE(g.UseWMP);
  // An empty DirectSound value keeps the default of on; UseWMP defaults to off when absent.
  const TGameIni d = ReadGameIni("[Sound]\nDirectSound=\n");
  EXPECT_TRUE(d.DirectSound);
  EXPECT_FALSE(d.UseWMP);
  // Scale is kept as its text and not interpreted here.
  EXPECT_EQ(ReadGameIni("[Video]\nScale=integer\n").Scale, "integer");
}

// A title folder without game.ini takes the one beside the player.
TEST(GameIni, BesideThePlayerWhenTheTitleHasNone) {
  TTitle t;
  fs::create_directories(t.dir + "/bin");
  std::ofstream(t.dir + "/bin/game.ini") << "[Sound]\r\nDirectSound=0\r\nDelayTime=300\r\n";
  TFakeHost f = MakeFakeHost();
  f.folders->data = t.dir + "/data";
  TPlayerClock clock;
  TPlayerSetup s;
  s.titles = {t.dir};
  // The player's path puts it in bin, next to the only game.ini; the title folder has none, so the
  // one beside the player must be read.
  s.exePath = t.dir + "/bin/kestplay";
  TPlayer p(*f.host, clock, s);
  ASSERT_TRUE(p.Start());
  EXPECT_FALSE(p.Settings().DirectSound);
  EXPECT_EQ(p.Settings().DelayTime, 300);
  // Finish closes the player explicitly, because this test builds it without TRig.
  p.Finish();
}

TEST(Startup, CdRomSecondInstanceAndConfig) {
  // The instance name upper-cases the title path and turns each slash into a dash. With no title
  // it is made from the player's folder, so /opt/kest/kestplay gives -OPT-KEST-.
  EXPECT_EQ(InstanceName({"/home/u/My Title/"}, "/x/kestplay"), "-HOME-U-MY TITLE-");
  EXPECT_EQ(InstanceName({}, "/opt/kest/kestplay"), "-OPT-KEST-");
  TFakeHost a = MakeFakeHost();
  // A fixed root drive and a CD-ROM mount. A player started from the CD with no title quits, and
  // it quits before taking the lock, which leaves the shared table empty.
  a.drives->Add("/", TDriveKind::Fixed).Add("/media/cd", TDriveKind::CdRom);
  std::string note;
  EXPECT_EQ(EntryChecks(*a.host, {}, "/media/cd/kestplay", &note), TEntryResult::Quit);
  EXPECT_TRUE(a.instanceLock->Table()->empty());  // ended before the lock
  // A title on a fixed drive runs and takes its entry in the lock table.
  EXPECT_EQ(EntryChecks(*a.host, {"/games/one"}, "/usr/bin/kestplay", &note), TEntryResult::Run);
  // A second player sharing the lock table: the same title ends, another runs.
  TFakeHost b = MakeFakeHost();
  // Host b gets its own fake lock over a's table, handed over through reset, so both players see
  // the same held names.
  auto* lock = new TFakeInstanceLock(a.instanceLock->Table());
  b.host->instanceLock.reset(lock);
  // Case and a trailing slash differ, but the instance name is the same, so the second player
  // quits; a different title runs.
  EXPECT_EQ(EntryChecks(*b.host, {"/GAMES/ONE/"}, "/usr/bin/kestplay", &note), TEntryResult::Quit);
  EXPECT_EQ(EntryChecks(*b.host, {"/games/two"}, "/usr/bin/kestplay", &note), TEntryResult::Run);
  // The settings dialog of a title that plays opens (a lock of its own), once.
  TFakeHost d = MakeFakeHost(), e = MakeFakeHost();
  // d and e share the same lock table, just as b did.
  d.host->instanceLock = std::make_unique<TFakeInstanceLock>(a.instanceLock->Table());
  e.host->instanceLock = std::make_unique<TFakeInstanceLock>(a.instanceLock->Table());
  // A settings request for a title that is already playing still opens the settings, under a lock
  // of its own.
  EXPECT_EQ(EntryChecks(*d.host, {"/games/one", "/config"}, "/usr/bin/kestplay", &note), TEntryResult::Config);
  EXPECT_EQ(EntryChecks(*e.host, {"/games/one"}, "/usr/bin/kestplay", &note, true), TEntryResult::Quit);
  TFakeHost c = MakeFakeHost();
  // When the lock cannot even be created, /CONFIG in any case still opens the settings, and a note
  // says why.
  c.instanceLock->failToCreate = true;
  note.clear();
  EXPECT_EQ(EntryChecks(*c.host, {"/CONFIG"}, "/usr/bin/kestplay", &note), TEntryResult::Config);
  EXPECT_FALSE(note.empty());
}

TEST(Player, FpsDivisorThinsDrawingAndALoadSkipsOneDraw) {
  TTitle t;
  TRig r(t);
  // With FpsDivisor 4, twelve steps update twelve times but draw only on every fourth: 12 / 4 = 3
  // draws.
  r.clock.FpsDivisor = 4;
  EXPECT_EQ(r.player->Run(12), 12);
  EXPECT_EQ(r.updates, 12);
  EXPECT_EQ(r.draws, 3);
  EXPECT_EQ(r.clock.FrameCount, 12);
  r.clock.FpsDivisor = 1;
  // The load is taken in the next step and passes slot 2 to the hook. That step draws nothing, so
  // three more steps add 2 draws: 3 + 2 = 5.
  r.player->Project()->PendingLoad = 2;
  int loaded = -1;
  r.player->Project()->gameLoad = [&](int32_t slot) { loaded = slot; };
  r.player->Run(3);
  EXPECT_EQ(loaded, 2);
  EXPECT_EQ(r.draws, 5);  // the step of the load draws nothing
  EXPECT_EQ(r.player->Window()->LastFrame().width, 0);  // the draw hook presents, not the player
}

TEST(Player, TheStatusRecordSurvivesARestartOfTheTitle) {
  // One declared variable, and storeStatus on, so closing the title writes the status record.
  TTitle t(false, {TParamData::Int("seen", 0)}, true);
  std::string file;
  {
    TRig r(t);
    // The file name is taken while the player exists, to check the file after the rig is gone.
    file = r.player->Project()->SaveFileName();
    r.player->Params()->FindItem("seen")->Value()->SetInt(5);
    // Records a shown message for the page, then marks that message as read, so the status record
    // has a read mark to carry.
    r.player->ReadList()->NoteShown("mes", "scene.ksb", 2, 7);
    r.player->ReadList()->MarkRead("mes");
    // Image mode 1 is part of the status record too, and is checked after the restart.
    r.player->Images()->SetMode(1);
    r.player->Run(2);
  }  // closing the title writes the status record
  ASSERT_TRUE(fs::exists(file)) << file;
  TRig r(t);
  EXPECT_EQ(r.player->Params()->FindItem("seen")->Value()->GetInt(), 5);
  // IsRead takes the two numbers in the other order from NoteShown. With 8 in place of 7 the
  // message was never shown, so it reads as unread.
  EXPECT_TRUE(r.player->ReadList()->IsRead("scene.ksb", 7, 2));
  EXPECT_FALSE(r.player->ReadList()->IsRead("scene.ksb", 8, 2));
  EXPECT_EQ(r.player->Images()->ImageMode(), 1);
  EXPECT_TRUE(r.player->Project()->SaveTitles.empty());  // only the status record
}

// Asks for a game save of a slot with the given resume page, resume index 4 and title, then runs
// one step, because the player writes the save during a frame step.
void AskSave(TPlayer& p, int32_t slot, const std::string& title, const std::string& page = "resume.ksb") {
  p.Project()->PendingSave = slot;
  p.Project()->PendingSavePage = page;
  p.Project()->PendingSaveIndex = 4;
  p.Project()->PendingSaveTitle = title;
  p.Run(1);
}

TEST(Player, SavingASlotTwiceLeavesOneEntryAndOneTitle) {
  TTitle t(false, {}, true);
  std::string file;
  {
    TRig r(t);
    file = r.player->Project()->SaveFileName();
    AskSave(*r.player, 3, "First");
    AskSave(*r.player, 3, "Second");
    AskSave(*r.player, 4, "");                  // an empty title saves nothing
    AskSave(*r.player, kMaxSaveSlot + 1, "x");  // no entry name would read back as this slot
    // After four requests only slot 3 is listed, and its second title replaced the first instead
    // of adding a second entry.
    ASSERT_EQ(r.player->Project()->SaveTitles.size(), 1u);
    EXPECT_EQ(r.player->Project()->GetSaveTitle(3), "Second");
  }
  TVrFileCollection save;
  save.SetLooseFiles(false);
  save.LoadFromFile(file);
  std::vector<std::string> names;
  // Entry names starting with a backslash are skipped. The rest must be exactly the one slot entry
  // and the status entry.
  for (int i = 0; i < save.Count(); ++i)
    if (save.Item(i)->Name()[0] != '\\') names.push_back(save.Item(i)->Name());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GAMESAVEDATA3", "STATUSSAVEDATA"}));
  TMemoryStream m;
  save.ReadEntry(m, "GAMESAVEDATA3");
  // The slot's header holds the save version, the last title, and the resume page and index that
  // AskSave set.
  const TSaveHeader h = ReadSaveHeader(m);
  EXPECT_EQ(h.version, kGameSaveVersion);
  EXPECT_EQ(h.title, "Second");
  EXPECT_EQ(h.resumePage, "resume.ksb");
  EXPECT_EQ(h.resumeIndex, 4);
  // The next run of the title lists the slot; scripts read the list.
  TRig r(t);
  ASSERT_EQ(r.player->Project()->SaveTitles.size(), 1u);
  EXPECT_EQ(r.player->Project()->SaveTitles[0].slot, 3);
  EXPECT_EQ(r.player->Project()->SaveTitles[0].title, "Second");
  TParamCollection& vars = *r.player->Params();
  // The script variables are declared by hand, so that RunText has somewhere to store its results.
  for (const char* name : {"n", "slots"}) vars.SetItemName(vars.AddItem(PT_INT), name);
  for (const char* name : {"c", "none", "titles"}) vars.SetItemName(vars.AddItem(PT_STR), name);
  // A saved slot gives its caption; the unsaved slot 4 gives an empty string.
  ASSERT_TRUE(RunText(*r.player->Funcs(), "c = GetSaveCaption(3)"));
  ASSERT_TRUE(RunText(*r.player->Funcs(), "none = GetSaveCaption(4)"));
  // ListSaveCaption fills both arrays with one row per saved slot and returns the row count.
  ASSERT_TRUE(RunText(*r.player->Funcs(), "n = ListSaveCaption(titles, slots)"));
  EXPECT_EQ(vars.FindItem("c")->Value()->GetStr(), "Second");
  EXPECT_EQ(vars.FindItem("none")->Value()->GetStr(), "");
  EXPECT_EQ(vars.FindItem("n")->Value()->GetInt(), 1);
  EXPECT_EQ(vars.FindItem("titles")->Value()->GetCount(), 1);
  EXPECT_EQ(vars.FindItem("titles")->Value()->GetStrAt(0), "Second");
  EXPECT_EQ(vars.FindItem("slots")->Value()->GetIntAt(0), 3);
}

// A title that keeps no status record: a game save replaces its slot and leaves the status
// entry already in the file as it is.
TEST(Player, AGameSaveOfATitleThatKeepsNoStatusLeavesTheStatusEntryAlone) {
  TTitle t(false, {}, false);
  TRig r(t);
  const std::string file = r.player->Project()->SaveFileName();
  // Arbitrary bytes, stored as the status entry before the save. Reading them back unchanged shows
  // the game save rewrote the file without replacing that entry.
  const std::vector<uint8_t> old{'S', 't', 'a', 't', 'u', 's', '1', '0', '3', 0, 0, 0, 0};
  StoreSaveFileEntries(file, {{"STATUSSAVEDATA", old}});
  AskSave(*r.player, 2, "Two");
  TVrFileCollection save;
  save.SetLooseFiles(false);
  save.LoadFromFile(file);
  ASSERT_TRUE(save.FindEntry("GAMESAVEDATA2"));
  TMemoryStream m;
  save.ReadEntry(m, "STATUSSAVEDATA");
  EXPECT_EQ(m.TakeBytes(), old);
}

TEST(Player, ListSaveCaptionWithoutSavesAnswersZeroAndRefusesAnArray) {
  TTitle t;
  TRig r(t);
  TParamCollection& vars = *r.player->Params();
  vars.SetItemName(vars.AddItem(PT_INT), "n");
  vars.SetItemName(vars.AddItem(PT_STR), "titles");
  vars.FindItem("n")->Value()->SetInt(5);
  // With no saves the call answers 0, which overwrites the 5.
  ASSERT_TRUE(RunText(*r.player->Funcs(), "n = ListSaveCaption()"));
  EXPECT_EQ(vars.FindItem("n")->Value()->GetInt(), 0);
  // The run stops at the error: nothing is stored.
  vars.FindItem("n")->Value()->SetInt(5);
  // Given one array, the call is an error and the assignment never runs, so n keeps its 5.
  RunText(*r.player->Funcs(), "n = ListSaveCaption(titles)");
  EXPECT_EQ(vars.FindItem("n")->Value()->GetInt(), 5);
}

TEST(Player, ALoadRestoresTheVariablesAndAMissingSlotChangesNothing) {
  TTitle t(false, {}, true);
  TRig r(t);
  TParamCollection& vars = *r.player->Params();
  TParamCollectionItem* score = vars.AddItem(PT_INT);
  vars.SetItemName(score, "score");
  score->Value()->SetInt(7);
  // Slot 1 is saved with score 7 and no resume page; score then moves to 9 to show what a load
  // undoes.
  AskSave(*r.player, 1, "Chapter", "");
  score->Value()->SetInt(9);
  r.player->Project()->PendingLoad = 2;  // no such slot
  r.player->Run(1);
  // A load of a missing slot leaves the variables as they are and does not end the title.
  EXPECT_EQ(vars.FindItem("score")->Value()->GetInt(), 9);
  EXPECT_FALSE(r.clock.Terminating);
  r.player->Project()->PendingLoad = 1;
  r.player->Run(1);
  EXPECT_EQ(vars.FindItem("score")->Value()->GetInt(), 7);
  EXPECT_FALSE(r.clock.Terminating);
  // Every message box counts as a failure, so the missing slot must also stay silent.
  for (const auto& b : r.f.messageBoxes->shown) ADD_FAILURE() << Cp932ToUtf8(b.text);
}

TEST(Player, ADamagedSaveStopsTheTitleWithTheWarning) {
  TTitle t(false, {}, true);
  TRig r(t);
  const std::string file = r.player->Project()->SaveFileName();
  AskSave(*r.player, 1, "Chapter");
  // The same entry cut after its header and a few bytes of the objects.
  TVrFileCollection save;
  save.SetLooseFiles(false);
  save.LoadFromFile(file);
  TMemoryStream whole;
  save.ReadEntry(whole, "GAMESAVEDATA1");
  // Only the first 40 bytes of the saved entry are written back in place of the whole entry.
  std::vector<uint8_t> cut(whole.Memory(), whole.Memory() + 40);
  StoreSaveFileEntry(file, "GAMESAVEDATA1", cut);
  r.player->Project()->PendingLoad = 1;
  r.player->Run(1);
  // The damaged load ends the title, sets LoadFailed, and shows exactly one box with the
  // unusable-save text.
  EXPECT_TRUE(r.clock.Terminating);
  EXPECT_TRUE(r.player->Project()->LoadFailed);
  ASSERT_EQ(r.f.messageBoxes->shown.size(), 1u);
  EXPECT_EQ(r.f.messageBoxes->shown[0].text, kMsgSaveUnusable);
}

// What shows nothing says why: a slot of the save file that does not read (its caption is
// empty) and a picture that is not in the title (once a name, however often asked for).
TEST(Player, AnUnreadableSlotAndAMissingPictureAreNoted) {
  TTitle t(false, {}, true);
  std::vector<uint8_t> cut = {'K', 'e', 's', 't'};
  // A four-byte entry cannot be read as a game save, so start-up notes slot 3 exactly once and its
  // caption reads empty.
  StoreSaveFileEntries(t.dir + "/save.dat", {{"GAMESAVEDATA3", cut}});
  std::vector<std::string> notes;
  TFakeHost f = MakeFakeHost();
  f.folders->data = t.dir + "/data";
  TPlayerClock clock;
  TPlayerSetup s;
  s.titles = {t.dir};
  s.note = [&](const std::string& n) { notes.push_back(n); };
  TPlayer player(*f.host, clock, s);
  ASSERT_TRUE(player.Start());
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) { return n.find("slot 3 of the save file cannot be read") == 0; }),
            1);
  EXPECT_EQ(player.Project()->GetSaveTitle(3), "");
  notes.clear();
  // A 1x1 32-bit target surface; the reads must fail and leave nothing to show in it.
  TDIBX shown(1, 1, 32);
  // Four requests give two notes. Names compare without case, so neither LOST.ZAR nor the second
  // lost.zar adds a note.
  for (const char* name : {"lost.zar", "LOST.ZAR", "lost.zar", "gone.zar"}) EXPECT_FALSE(player.Images()->ReadFirstFrame(name, shown));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "picture lost.zar is not in the title");
  EXPECT_EQ(notes[1], "picture gone.zar is not in the title");
}

// A scene in the middle of a game: objects, a message window on the second of its three
// pages (the first in the history), a handler called from the start page waiting with a
// begun wait. Saved, then the game goes on (the window turns, objects come and go, the
// handler returns); the load brings the saved scene back: the same bytes when saved again,
// the same frame, and the handler's wait ends and goes on as it did the first time.
TEST(Player, ALoadBringsBackTheWholeSceneAndSavingAgainGivesTheSameBytes) {
  TTitle t(false, {}, true);
  auto page = [&](const std::string& name, const std::string& text) {
    TPage pg;
    AssemblePage(text, pg);
    TMemoryStream b;
    pg.SaveToStream(b);
    b.SaveToFile(t.dir + "/" + name);
  };
  // The start page makes the background and the message window and ties the window to the log
  // history. It declares three variables and calls scene.ksb. When that call returns it adds 1 to
  // back, then waits for a very long time.
  page("start.ksb",
       "chain on\n"
       "BoxNew PR_NAME={\"bg\"} PR_WIDTH={64} PR_HEIGHT={48} PR_COLOR={4727832}\n"
       "MesNew PR_NAME={\"main\"} PR_TOP={8} PR_WIDTH={64} PR_HEIGHT={32} PR_FONTHEIGHT={12} "
       "PR_FONTCOLOR={16777215} PR_TEXTDELAY={0} PR_PRIORITY={5}\n"
       "EntryHist {\"main\"} {\"log\"}\n"
       "VarNew \"score\" int {7}\n"
       "VarNew \"go\" int {0}\n"
       "VarNew \"back\" int {0}\n"
       "Call \"scene.ksb\" 0\n"
       "Calc {back = back + 1}\n"
       "Wait {} {600000}\n");
  // The scene puts three pages of text into the window and sets property 44 to 1, then waits while
  // go is 0. Once go is set, it sets property 44 to 2, adds a box, deletes the background and adds
  // 2 to score.
  page("scene.ksb",
       "chain on\n"
       "TextIns markup \"AB<CLEAR>CD<CLEAR>EF\" {\"main\"} {TRUE} {FALSE}\n"
       "SetProp {\"main\"} {44} {1}\n"
       "Wait {go == 0} {600000}\n"
       "SetProp {\"main\"} {44} {2}\n"
       "BoxNew PR_NAME={\"extra\"} PR_LEFT={4} PR_TOP={4} PR_WIDTH={8} PR_HEIGHT={8} PR_COLOR={255} PR_PRIORITY={9}\n"
       "ObjDel {\"bg\"}\n"
       "Calc {score = score + 2}\n");
  TRig r(t);
  // Both hooks are cleared, so the player runs the pages and draws real frames.
  r.player->phases.update = nullptr;
  r.player->phases.draw = nullptr;
  // Four steps bring the scene to its wait, with score still 7.
  r.player->Run(4);
  TParamCollection& vars = *r.player->Params();
  ASSERT_EQ(vars.FindItem("score")->Value()->GetInt(), 7);
  AskSave(*r.player, 1, "Scene", "");
  // The frame at the time of the save, to compare with the frame after the load.
  const std::vector<uint32_t> frame = r.player->Window()->LastFrame().pixels;
  ASSERT_FALSE(frame.empty());
  std::vector<uint8_t> saved;
  {
    TVrFileCollection save;
    save.SetLooseFiles(false);
    save.LoadFromFile(r.player->Project()->SaveFileName());
    TMemoryStream m;
    save.ReadEntry(m, "GAMESAVEDATA1");
    saved = m.TakeBytes();
  }
  // With go set, the scene runs on: score becomes 7 + 2 = 9, back becomes 1, and both the frame
  // and freshly built save bytes differ from the saved ones.
  vars.FindItem("go")->Value()->SetInt(1);
  r.player->Run(4);
  EXPECT_EQ(vars.FindItem("score")->Value()->GetInt(), 9);
  EXPECT_EQ(vars.FindItem("back")->Value()->GetInt(), 1);
  EXPECT_NE(r.player->Window()->LastFrame().pixels, frame);
  EXPECT_NE(r.player->Saves()->GameBytes("", "Scene", 0), saved);

  // Loads slot 1 back. The game must not end, because the entry is the one just written.
  r.player->Project()->PendingLoad = 1;
  r.player->Run(1);
  ASSERT_FALSE(r.clock.Terminating);
  {
    // Builds the save bytes again with resume index 4, the same as AskSave used, so the result
    // must match the stored entry byte for byte. The mismatch gives the first differing offset.
    const std::vector<uint8_t> again = r.player->Saves()->GameBytes("", "Scene", 4);
    const auto diff = std::mismatch(again.begin(), again.end(), saved.begin(), saved.end());
    EXPECT_TRUE(diff.first == again.end() && diff.second == saved.end())
        << "saved again, the game differs from byte " << (diff.first - again.begin());
  }
  // The load undid both changes: score is 7 again and back is 0, because the call had not returned
  // when the save was made.
  EXPECT_EQ(vars.FindItem("score")->Value()->GetInt(), 7);
  EXPECT_EQ(vars.FindItem("back")->Value()->GetInt(), 0);
  // Two steps let the restored scene draw, and its frame must equal the one taken at the save.
  r.player->Run(2);
  EXPECT_EQ(r.player->Window()->LastFrame().pixels, frame);
  // The handler is still waiting, and goes on as before once it may.
  EXPECT_EQ(vars.FindItem("score")->Value()->GetInt(), 7);
  // The restored wait behaves like the first one: setting go lets the scene finish and return to
  // the start page.
  vars.FindItem("go")->Value()->SetInt(1);
  r.player->Run(4);
  EXPECT_EQ(vars.FindItem("score")->Value()->GetInt(), 9);
  EXPECT_EQ(vars.FindItem("back")->Value()->GetInt(), 1);
  for (const auto& b : r.f.messageBoxes->shown) ADD_FAILURE() << Cp932ToUtf8(b.text);
  // Only when the environment variable is set, the saved game bytes and the current status bytes
  // are written as seed files, each with a leading mode byte.
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    // The fuzz target's first byte: 0 a game save, 1 a status record.
    const std::string seeds = std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_game_save/";
    fs::create_directories(seeds);
    for (auto [mode, name, bytes] : {std::tuple{0, "scene", saved}, std::tuple{1, "status", r.player->Saves()->StatusBytes()}}) {
      std::vector<uint8_t> seed{uint8_t(mode)};
      seed.insert(seed.end(), bytes.begin(), bytes.end());
      std::ofstream(seeds + name, std::ios::binary).write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
  }
}

// Saves of older players: the objects in the owner list's older forms, the one history of
// saves before 135 (its settings inside the variables from 113 to 134), the interpreter
// without its level before 116, the variables' older records, no tables before 123. Each
// loads into a running title, which goes on from the loaded position.
TEST(Player, SavesOfOlderVersionsLoadWithTheirOlderFormsAndPlayOn) {
  TTitle t(false, {}, true);
  auto page = [&](const std::string& name, const std::string& text) {
    TPage pg;
    AssemblePage(text, pg);
    TMemoryStream b;
    pg.SaveToStream(b);
    b.SaveToFile(t.dir + "/" + name);
  };
  page("start.ksb",
       "chain on\n"
       "MesNew PR_NAME={\"main\"} PR_TOP={8} PR_WIDTH={64} PR_HEIGHT={32} PR_FONTHEIGHT={12} "
       "PR_FONTCOLOR={16777215} PR_TEXTDELAY={0} PR_PRIORITY={5}\n"
       "VarNew \"score\" int {7}\n"
       "VarNew \"go\" int {0}\n"
       "VarNew \"back\" int {0}\n"
       "Call \"scene.ksb\" 0\n"
       "Calc {back = back + 1}\n"
       "Wait {} {600000}\n");
  // The same scene as the test above, without the box changes, so only the variables and the
  // interpreter show whether it plays on after a load.
  page("scene.ksb",
       "chain on\n"
       "TextIns markup \"AB<CLEAR>CD<CLEAR>EF\" {\"main\"} {TRUE} {FALSE}\n"
       "SetProp {\"main\"} {44} {1}\n"
       "Wait {go == 0} {600000}\n"
       "Calc {score = score + 2}\n");
  TRig r(t);
  r.player->phases.update = nullptr;
  r.player->phases.draw = nullptr;
  r.player->Run(4);
  TParamCollection& vars = *r.player->Params();
  TKestHistoryFormatManager& histories = *r.player->Histories();
  // The interpreter is reached through the project's script. dynamic_cast to a reference throws
  // std::bad_cast if the script is another kind.
  TCallMan& interpreter = dynamic_cast<TCallManScript*>(r.player->Project()->Script())->CallMan();
  ASSERT_NE(interpreter.Page, nullptr);
  // The program counter and the history count at the scene's wait; every fixture must restore
  // exactly these.
  const int32_t pc = interpreter.PC;
  const int32_t historyCount = histories.DefaultFormat()->History().HistoryCount();
  ASSERT_GT(historyCount, 0);
  const std::string file = r.player->Project()->SaveFileName();
  // Values passed to the old variable records. The first, 14, comes back as the history's font
  // size only for versions 113 to 134.
  const std::array<int32_t, 6> oldHistory{14, 1, 2, 0, 0, 3};
  // Every fixture is made from the scene as it stands now, each in a slot of its own.
  const int32_t versions[] = {107, 115, 120, 135};
  std::vector<TSaveFileEntry> entries;
  for (const int32_t version : versions) {
    TMemoryStream m;
    // Header with the fixture's version, the caption Old, no resume page and index 0.
    WriteSaveHeader(m, {version, "Old", "", 0});
    // The old scene is 64x48 with only a background and a lamp box, so the message window must
    // vanish after the load.
    test::WriteOldScene(m, version, 64, 48, {{"bg", 0, 0, 64, 48, 0x123456, 1}, {"lamp", 4, 4, 8, 8, 0x0000FF, 3}});
    if (version < 135) histories.SaveSingleHistory(m, version);
    else histories.SaveFormats(m);
    interpreter.SaveState(m, version);
    vars.SaveToStream(m, version, oldHistory);
    if (version > 122) r.player->Tables()->SaveTables(m, TDBManager::kGameMode);
    // The entry is named from the version, so each fixture sits in its own slot, and the load
    // below asks for it by the version number.
    entries.push_back({GameSaveEntryName(version), m.TakeBytes()});
  }
  StoreSaveFileEntries(file, entries);
  for (const int32_t version : versions) {
    SCOPED_TRACE(version);
    // The game goes elsewhere, then the old save is loaded.
    vars.FindItem("score")->Value()->SetInt(50);
    vars.FindItem("back")->Value()->SetInt(5);
    r.player->Project()->PendingLoad = version;
    r.player->Run(1);
    ASSERT_FALSE(r.clock.Terminating);
    for (const auto& b : r.f.messageBoxes->shown) ADD_FAILURE() << Cp932ToUtf8(b.text);
    EXPECT_EQ(vars.FindItem("score")->Value()->GetInt(), 7);
    EXPECT_EQ(vars.FindItem("back")->Value()->GetInt(), 0);
    const TKestObject* lamp = r.player->Objects()->FindObject("lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->Kind(), LT_BOX);
    EXPECT_EQ(lamp->Parent(), r.player->Objects()->Screen(0));
    EXPECT_EQ(r.player->Objects()->FindObject("main"), nullptr);
    EXPECT_EQ(histories.Count(), 1);
    EXPECT_EQ(histories.DefaultFormat()->History().HistoryCount(), historyCount);
    // Font size 14 from the old variable records for versions 113 to 134, otherwise 0.
    EXPECT_EQ(histories.DefaultFormat()->Settings.FontSize, version > 112 && version < 135 ? 14 : 0);
    ASSERT_NE(interpreter.Page, nullptr);
    EXPECT_EQ(interpreter.Page->Name, "scene.ksb");
    EXPECT_EQ(interpreter.PC, pc);
    // One stack entry: the scene was called from the start page and has not returned.
    EXPECT_EQ(interpreter.StackCount(), 1);
    // The frame shows the old scene: the lamp over the background (colours are stored
    // blue, green, red from the low byte).
    r.player->Run(2);
    const TFrame& frame = r.player->Window()->LastFrame();
    // The stored lamp colour 0x0000FF appears as 0xFF0000 and the background 0x123456 as 0x563412.
    // Point (6,6) lies inside the lamp at 4..12; (30,30) lies only on the background.
    EXPECT_EQ(frame.pixels[size_t(6 * frame.width + 6)] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(frame.pixels[size_t(30 * frame.width + 30)] & 0xFFFFFF, 0x563412u);
    // It plays on: the wait ends, the scene returns to the start page.
    vars.FindItem("go")->Value()->SetInt(1);
    // Setting go ends the restored wait: score goes from 7 to 9 and the start page adds 1 to back.
    r.player->Run(4);
    EXPECT_EQ(vars.FindItem("score")->Value()->GetInt(), 9);
    EXPECT_EQ(vars.FindItem("back")->Value()->GetInt(), 1);
  }
}

TEST(Player, ATitleThatKeepsNoStatusWritesNoSaveFileOnClosing) {
  TTitle t(false, {TParamData::Int("seen", 0)}, false);
  std::string file;
  {
    TRig r(t);
    file = r.player->Project()->SaveFileName();
    r.player->Params()->FindItem("seen")->Value()->SetInt(5);
    // Even after a variable changed and a step ran, a title with storeStatus off writes nothing
    // when it closes.
    r.player->Run(1);
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(Player, BlackFrameOfTheTitleSizeAndCaption) {
  TTitle t;
  TRig r(t);
  r.player->phases.draw = nullptr;
  r.player->Run(2);
  auto* w = dynamic_cast<THeadlessWindow*>(r.player->Window());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Caption(), "Title");
  EXPECT_EQ(w->Width(), 64);
  EXPECT_EQ(w->Height(), 48);
  ASSERT_EQ(w->LastFrame().width, 64);
  // Opaque black fills the frame; the caption and size come from the project file.
  EXPECT_EQ(w->LastFrame().pixels[0], 0xFF000000u);
}

// A box that fills its rectangle and moves itself sideways at its updates when asked.
class TMovingBox : public TKestControl {
 public:
  using TKestControl::TKestControl;
  // Moves by step during one update and then resets step, so each request moves the box once. It
  // always answers false.
  bool Update() override {
    if (step) SetLeft(Left() + step);
    step = 0;
    return false;
  }
  // Fills the box's draw rectangle with its colour on its target surface, then lets the base
  // control draw.
  void Draw() override {
    TCustomDIBX* s = GetTargetSurface();
    s->FillRect(GetDrawRect(), s->MapColor(Color()));
    TKestControl::Draw();
  }
  int32_t step = 0;
};

TEST(Player, TheFrameStepDrawsAndPresentsWhatChanged) {
  TTitle t;
  TRig r(t);
  r.player->phases.update = nullptr;
  r.player->phases.draw = nullptr;
  auto* w = dynamic_cast<THeadlessWindow*>(r.player->Window());
  ASSERT_TRUE(w);
  TKestBaseList* objects = r.player->Objects();
  ASSERT_EQ(objects->Width(), 64);
  ASSERT_EQ(objects->Height(), 48);
  // A red 8x8 box at (4,4), placed on the active screen, so the next step must draw it.
  auto* box = objects->Create<TMovingBox>();
  box->SetColor(MakeColorRef(255, 0, 0));
  box->SetBounds(4, 4, 8, 8);
  box->SetParent(objects->ActiveScreen());
  const auto px = [&](int x, int y) { return w->LastFrame().pixels[size_t(y) * 64 + size_t(x)]; };
  r.player->Run(1);
  // The first step presents the whole 64x48 screen.
  EXPECT_EQ(w->PresentLog().back(), (std::vector<TFrameRect>{{0, 0, 64, 48}}));
  EXPECT_EQ(px(6, 6), 0xFFFF0000u);
  EXPECT_EQ(px(30, 30), 0xFF000000u);
  w->ClearPresentLog();
  r.player->Run(2);  // nothing changes: nothing is presented
  EXPECT_TRUE(w->PresentLog().empty());
  box->step = 30;  // the update pass moves it
  r.player->Run(1);
  ASSERT_EQ(w->PresentLog().size(), 1u);
  // Moving from left 4 to left 4 + 30 = 34 presents two rectangles: the old place, now black, and
  // the new one, now red.
  EXPECT_EQ(w->PresentLog().back(), (std::vector<TFrameRect>{{4, 4, 8, 8}, {34, 4, 8, 8}}));
  EXPECT_EQ(px(6, 6), 0xFF000000u);
  EXPECT_EQ(px(36, 6), 0xFFFF0000u);
  box->Scrap();  // gone from the picture, destroyed by the update pass
  r.player->Run(1);
  EXPECT_EQ(objects->GetObjectCount(), 0);
  // After the box is scrapped, only its last rectangle is presented again, and it is black.
  EXPECT_EQ(w->PresentLog().back(), (std::vector<TFrameRect>{{34, 4, 8, 8}}));
  EXPECT_EQ(px(36, 6), 0xFF000000u);
}

TEST(Player, F11AndAltReturnSwitchFullScreenThroughTheScreenManager) {
  TTitle t;
  // F11 before step 2 enters full screen; Alt+Return (MENU with RETURN) before step 4 leaves it,
  // so the second Run of three steps ends windowed.
  TRig r(t, "2 key F11\n4 keydown MENU\n4 keydown RETURN\n5 keyup RETURN\n5 keyup MENU\n");
  r.player->phases.draw = nullptr;
  r.player->Run(3);
  ASSERT_TRUE(r.player->Screen());
  EXPECT_TRUE(r.player->Screen()->IsFullScreen());
  EXPECT_TRUE(r.player->Window()->IsFullScreen());
  r.player->Run(3);
  EXPECT_FALSE(r.player->Screen()->IsFullScreen());
  EXPECT_FALSE(r.player->Window()->IsFullScreen());
  // The picture keeps the title's size either way.
  auto* w = dynamic_cast<THeadlessWindow*>(r.player->Window());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->LastFrame().width, 64);
}

TEST(Player, ScriptsSwitchFullScreenAndReadTheDisplayModes) {
  TTitle t;
  TRig r(t);
  r.player->phases.draw = nullptr;
  r.player->Run(1);
  TParamCollection& vars = *r.player->Params();
  TParamCollectionItem* full = vars.AddItem(PT_BOOL);
  vars.SetItemName(full, "f");
  TParamCollectionItem* n = vars.AddItem(PT_INT);
  vars.SetItemName(n, "n");
  // Assigning @FullScr switches the screen manager; reading it back gives the same state.
  ASSERT_TRUE(RunText(*r.player->Funcs(), "@FullScr = TRUE"));
  EXPECT_TRUE(r.player->Screen()->IsFullScreen());
  ASSERT_TRUE(RunText(*r.player->Funcs(), "f = @FullScr"));
  EXPECT_TRUE(full->Value()->GetBool());
  ASSERT_TRUE(RunText(*r.player->Funcs(), "@FullScr = FALSE"));
  EXPECT_FALSE(r.player->Window()->IsFullScreen());
  ASSERT_TRUE(RunText(*r.player->Funcs(), "n = @DisplayModeCount"));
  EXPECT_EQ(n->Value()->GetInt(), r.player->Screen()->DisplayModeCount());
  EXPECT_GT(n->Value()->GetInt(), 0);
  // GetDisplayMode answers true for mode 0, which exists, and false for 999, past the mode count.
  ASSERT_TRUE(RunText(*r.player->Funcs(), "f = GetDisplayMode(0, n, n, n, n)"));
  EXPECT_TRUE(full->Value()->GetBool());
  ASSERT_TRUE(RunText(*r.player->Funcs(), "f = GetDisplayMode(999, n, n, n, n)"));
  EXPECT_FALSE(full->Value()->GetBool());
  // @CGDither is the image cache's mode; a change redraws both screens.
  r.player->Run(1);
  // @CGDither sets image mode 1 and marks the whole 64x48 back screen as dirty.
  ASSERT_TRUE(RunText(*r.player->Funcs(), "@CGDither = TRUE"));
  EXPECT_EQ(r.player->Images()->ImageMode(), 1);
  EXPECT_EQ(r.player->Objects()->BackScreen()->DirtyRects(), (std::vector<TRect>{{0, 0, 64, 48}}));
  ASSERT_TRUE(RunText(*r.player->Funcs(), "f = @CGDither"));
  EXPECT_TRUE(full->Value()->GetBool());
}

TEST(Player, ExitQuestionAndTerminating) {
  // With false the question is in English and names the title; with true it is another text built
  // around the same title.
  EXPECT_EQ(ExitQuestion("T", false), "Do you want to exit T?");
  EXPECT_EQ(ExitQuestion("T", true), "\x81uT\x81v\x82\xF0\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81H");
  TTitle t;
  TRig r(t, "3 close\n5 close\n");
  // Answers are used in order: No to the close before step 3 lets the run go on, and Yes to the
  // close before step 5 ends it after four steps.
  r.f.messageBoxes->answers = {IDNO, IDYES};
  EXPECT_EQ(r.player->Run(100), 4);  // No goes on, Yes closes before step 5
  ASSERT_EQ(r.f.messageBoxes->shown.size(), 2u);
  EXPECT_EQ(r.f.messageBoxes->shown[0].caption, "Title");
  EXPECT_EQ(r.f.messageBoxes->shown[0].buttons, TMsgButtons::YesNo);
  EXPECT_TRUE(r.clock.Terminating);
}

TEST(Player, PauseWhenInactiveStopsTheClock) {
  {
    TTitle t(true);
    // Deactivated before step 3 and activated before step 60; while paused the clock stands still,
    // so the ten steps still run.
    TRig r(t, "3 deactivate\n60 activate\n");
    TLayerLog layers;
    r.player->layers = &layers;
    r.player->Run(10);
    // Steps 1 and 2 ran; the pause from 45 ms to 900 ms is one dropped tick.
    EXPECT_EQ(r.updates, 10);
    // Ten steps of 15 ms make 150 ms. Because the pause counts as one dropped tick, the total
    // stays within 2 ms of that.
    EXPECT_LT(r.clock.ClockTime, 10u * 15u + 2u);
    EXPECT_EQ(layers.log, std::vector<std::string>{"release"});
  }
  {
    TTitle t(false);
    TRig r(t, "3 deactivate\n");
    TLayerLog layers;
    r.player->layers = &layers;
    r.player->Run(10);
    EXPECT_EQ(r.clock.ClockTime, 150u);  // nothing paused
    EXPECT_EQ(layers.log, std::vector<std::string>{"release"});  // but held keys are let go
  }
}

TEST(Player, InputGoesToTheLayersWhileActive) {
  TTitle t(true);
  // Press, release, key, wheel and deactivation all reach the layers. Activation adds nothing to
  // the log.
  TRig r(t, "1 move 5 6\n1 down left 5 6\n2 up left 5 6\n2 keydown A\n3 wheel up\n4 deactivate\n5 activate\n");
  TLayerLog layers;
  r.player->layers = &layers;
  r.player->Run(6);
  // The wheel turned up logs as 1, and deactivation logs as a release of everything held.
  EXPECT_EQ(layers.log, (std::vector<std::string>{"move 5,6", "down 1", "up", "key 65", "wheel 1", "release"}));
}

TEST(Player, PressesCarryThePointerAndTheWindowsOwnRepeatsAreDropped) {
  TTitle t;
  TRig r(t, "1 click left 7 8\n2 move 7 8\n3 keydown A\n");
  TLayerLog layers;
  r.player->layers = &layers;
  // A key-down sent straight to the player with its last flag set is dropped, so key 66 never
  // reaches the log.
  r.player->HandleEvent(TInputEvent::Key(TEventKind::KeyDown, 66, 66, true));
  r.player->Run(4);
  // The click logs a move to its position, then down and up. The separate move to the same point
  // is logged again, not merged.
  EXPECT_EQ(layers.log, (std::vector<std::string>{"move 7,8", "down 1", "up", "move 7,8", "key 65"}));
}

TEST(Player, TheCursorOfTheTitleShowsInTheWindowAndABrokenOneFallsBack) {
  TTitle t;
  TCursorImage hand;
  hand.width = hand.height = 2;
  hand.hotX = 1;
  // A 2x2 cursor with its hot spot at x 1; the last pixel is fully transparent.
  hand.pixels = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x00000000u};
  const std::vector<uint8_t> bytes = WriteCursorFile(hand);
  // The file is written as Hand.CUR while the title asks for hand.cur, so the cursor is found
  // whatever the case of the name.
  std::ofstream(t.dir + "/Hand.CUR", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::ofstream(t.dir + "/bad.cur") << "not a cursor";
  std::vector<std::string> notes;
  TFakeHost f = MakeFakeHost(Script("1 move 5 5\n"));
  TPlayerClock clock;
  TPlayerSetup s;
  s.titles = {t.dir};
  s.note = [&](const std::string& n) {
    if (n.find("cursor") != std::string::npos) notes.push_back(n);
  };
  TPlayer player(*f.host, clock, s);
  ASSERT_TRUE(player.Start());
  // The cursor name is taken from the variables during the frame steps and shown in the window.
  player.Params()->Cursor = "hand.cur";
  player.Run(2);
  auto* window = dynamic_cast<THeadlessWindow*>(player.Window());
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->Cursor(), nullptr);
  EXPECT_EQ(window->Cursor()->pixels, hand.pixels);
  EXPECT_EQ(window->Cursor()->hotX, 1);
  const int changes = window->CursorChanges();
  player.Params()->Cursor = "bad.cur";
  player.Run(5);
  EXPECT_EQ(window->Cursor(), nullptr);  // the arrow
  EXPECT_EQ(window->CursorChanges(), changes + 1);  // tried once, not on every frame
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("bad.cur"), std::string::npos);
  // An empty name goes back to the arrow.
  player.Params()->Cursor = "";
  player.Run(1);
  EXPECT_EQ(window->Cursor(), nullptr);
}

TEST(KestDll, StreamsUnderOneLock) {
  // A stream that notices when two call-backs run at once.
  static std::atomic<int> inside{0}, most{0};
  class TWatched : public TMemoryStream {
   public:
    using TMemoryStream::TMemoryStream;
    int64_t Read(void* b, int64_t n) override {
      const int now = ++inside;
      if (now > most) most = now;
      // Yielding inside the read gives the other thread time to enter, so overlapping call-backs
      // would show up.
      std::this_thread::yield();
      const int64_t got = TMemoryStream::Read(b, n);
      --inside;
      return got;
    }
  };
  const TKestStreamCallbacks cb = TKestDll::Callbacks();
  const TKestStreamHandle a = TKestDll::OpenStream(std::make_unique<TWatched>(std::vector<uint8_t>(4000, 1)));
  const TKestStreamHandle b = TKestDll::OpenStream(std::make_unique<TWatched>(std::vector<uint8_t>(4000, 2)));
  // Reads 7 bytes at a time until read answers 0 or less. 4000 bytes take 572 calls, the last one
  // returning 3.
  auto reader = [&](TKestStreamHandle h, int64_t* total) {
    uint8_t buf[7];
    for (int64_t n; (n = cb.read(h, buf, 7)) > 0;) *total += n;
  };
  int64_t ta = 0, tb = 0;
  std::thread x(reader, a, &ta), y(reader, b, &tb);
  x.join();
  y.join();
  EXPECT_EQ(ta, 4000);
  EXPECT_EQ(tb, 4000);
  // A highest count of 1 means no two reads ever overlapped, even on two different streams, so one
  // lock covers all streams.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(cb.size(a), 4000);
  EXPECT_EQ(cb.setPos(a, 10), 10);
  EXPECT_EQ(cb.getPos(a), 10);
  TKestDll::CloseStream(a);
  // A closed handle and an unknown one both answer size 0.
  EXPECT_EQ(cb.size(a), 0);  // closed: nothing
  EXPECT_EQ(cb.size(999), 0);
  TKestDll::CloseStream(b);
}

// After start-up every function of the table has a body and every system variable reads,
// except the functions whose subsystems are still to come (listed with their issue).
TEST(Player, EveryFunctionAndVariableIsConnectedButThoseStillToCome) {
  TTitle t;
  TRig r(t);
  const std::map<int32_t, std::string> stillToCome = {
      {F_GetCheck, "list boxes and menus, issue 37"},     {F_SetCheck, "list boxes and menus, issue 37"},
      {F_IndexOfMenu, "list boxes and menus, issue 37"},
  };
  TSysFuncMan& funcs = *r.player->Funcs();
  std::string left;
  // Every function id without a body must be on the list above; those that are listed are printed
  // instead of failing.
  for (int32_t id = 0; id < kSysFuncCount; ++id) {
    if (funcs.Registered(id)) continue;
    auto it = stillToCome.find(id);
    EXPECT_NE(it, stillToCome.end()) << SysFuncInfo(id)->name << " has no body";
    if (it != stillToCome.end()) left += std::string(SysFuncInfo(id)->name) + " (" + it->second + ")\n";
  }
  if (!left.empty()) std::printf("functions still to come:\n%s", left.c_str());
  // Calling one of them stops the expression with the system's text.
  std::vector<std::string> told;
  // Replaces the report of an unavailable function, so the test can check the exact text.
  funcs.Unavailable = [&](int32_t, const std::string& message) { told.push_back(message); };
  for (const auto& [id, why] : stillToCome) {
    if (funcs.Registered(id)) continue;
    told.clear();
    TParamStr result;
    TParamInt zero;
    // Passes the function's minimum number of arguments, all pointing at one integer 0, so
    // argument checks cannot cause the failure.
    std::vector<TCustomParam*> args(size_t(SysFuncInfo(id)->minArgs), &zero);
    EXPECT_THROW(funcs.CallFunction(result, id, args), ESysFuncNotAvailable);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], FormatMessage(script_msg::kNotAvailable, SysFuncInfo(id)->name));
  }
  TParamCollection& vars = *r.player->Params();
  const std::map<std::string, std::string> varsStillToCome = {
      {"@SoundON", "sound objects, issue 32"}};
  for (int32_t id = 0; id < SV_COUNT; ++id) {
    // Only variables owned as Bound must be connected; any that are not must be on the waiting
    // list.
    if (vars.SystemBound(id) || SysVarInfo(id).owner != TSysVarOwner::Bound) continue;
    auto it = varsStillToCome.find(SysVarInfo(id).name);
    EXPECT_NE(it, varsStillToCome.end()) << SysVarInfo(id).name << " is not connected";
    if (it != varsStillToCome.end()) std::printf("variable still to come: %s (%s)\n", it->first.c_str(), it->second.c_str());
  }
  // The machine's variables read: the tick counter follows the host's clock; the font lists
  // are sorted lines without vertical faces.
  TParamCollectionItem* n = vars.AddItem(PT_INT);
  vars.SetItemName(n, "n");
  TParamCollectionItem* s = vars.AddItem(PT_STR);
  vars.SetItemName(s, "s");
  // Moves the fake clock on by 30 ms, so the tick count is checked against a value other than the
  // start.
  r.f.clock->WaitMs(30);
  ASSERT_TRUE(RunText(funcs, "n = @PCTickCount"));
  EXPECT_EQ(uint32_t(n->Value()->GetInt()), r.f.clock->NowMs());
  for (const char* var : {"@Fonts", "@FixedFonts"}) {
    ASSERT_TRUE(RunText(funcs, std::string("s = ") + var)) << var;
    const std::string text = s->Value()->GetStr();
    // No line of the font list may begin with @, and the list has no trailing line break.
    EXPECT_EQ(text.find("\r\n@"), std::string::npos);
    EXPECT_NE(text.substr(0, 1), "@");
    EXPECT_NE(text.substr(text.size() >= 2 ? text.size() - 2 : 0), "\r\n");
  }
  // The MIDI ports: the mapper, then the built-in synthesiser; one is selected by name.
  const std::pair<const char*, const char*> ports[] = {{"s = @MidiPort", kMidiMapperName},
                                                       {"s = @MidiPorts[0]", kMidiMapperName},
                                                       {"s = @MidiPorts[1]", kBuiltInSynthName},
                                                       {"@MidiPort = @MidiPorts[1]", kBuiltInSynthName},
                                                       {"s = @MidiPort", kBuiltInSynthName}};
  for (const auto& [text, want] : ports) {
    ASSERT_TRUE(RunText(funcs, text)) << text;
    EXPECT_EQ(s->Value()->GetStr(), want) << text;
  }
}

// Placement reads flips, zooms and scrolls through shortcuts that skip the property table;
// for every kind the player knows, and for the screens, each must answer what the property
// answers, at the defaults and after a script changed them.
TEST(Player, PlacementShortcutsAnswerWhatThePropertiesAnswerForEveryKind) {
  TTitle t;
  TRig r(t);
  TKestBaseList* objects = r.player->Objects();
  // Compares each placement shortcut with the matching property read. A failure prints which kind
  // and which state went wrong.
  const auto same = [](const TKestControl& c, const std::string& what) {
    EXPECT_EQ(c.PlaceFlipH(), c.BoolProp(PR_FLIPH)) << what;
    EXPECT_EQ(c.PlaceFlipV(), c.BoolProp(PR_FLIPV)) << what;
    EXPECT_EQ(c.PlaceZoomX(), c.IntProp(PR_ZOOMX)) << what;
    EXPECT_EQ(c.PlaceZoomY(), c.IntProp(PR_ZOOMY)) << what;
    EXPECT_EQ(c.PlaceScrollX(), c.IntProp(PR_SCROLLX)) << what;
    EXPECT_EQ(c.PlaceScrollY(), c.IntProp(PR_SCROLLY)) << what;
  };
  same(*objects->ActiveScreen(), "active screen");
  same(*objects->BackScreen(), "back screen");
  int controls = 0;
  // Tries every kind code below 128. Codes that create no object, or one that is not a control,
  // are skipped.
  for (int32_t code = 0; code < 128; ++code) {
    auto* c = dynamic_cast<TKestControl*>(objects->CreateByKind(code));
    if (!c) continue;
    ++controls;
    // Bounds and a parent are set before the first comparison, so the defaults are read on a
    // placed control.
    c->SetBounds(0, 0, 40, 30);
    c->SetParent(objects->ActiveScreen());
    same(*c, "kind " + std::to_string(code) + " as created");
    // Both flips on, zoom 300 and 200, and scroll 7 and 9; the shortcuts must follow these
    // property changes.
    c->SetProp(PR_FLIPH, TPropValue::OfBool(true));
    c->SetProp(PR_FLIPV, TPropValue::OfBool(true));
    c->SetProp(PR_ZOOMX, TPropValue::OfInt(300));
    c->SetProp(PR_ZOOMY, TPropValue::OfInt(200));
    c->SetProp(PR_SCROLLX, TPropValue::OfInt(7));
    c->SetProp(PR_SCROLLY, TPropValue::OfInt(9));
    same(*c, "kind " + std::to_string(code) + " changed");
  }
  // More than ten control kinds must have been checked, so an almost empty kind table cannot pass.
  EXPECT_GT(controls, 10);
}
