// kesttool save list, run as readers and translators run it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "engine/filefuncs.h"
#include "engine/savefile.h"
#include "script/paramcoll.h"
#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"

namespace kest {
namespace {

std::vector<uint8_t> Bytes(TMemoryStream& m) { return m.TakeBytes(); }

std::string ReadText(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two game saves (slot 12 cut inside its title), the status record with two status
// variables and a game variable that is not part of it.
TEST(SaveTool, ListsTheSlotsAndTheStatusVariables) {
  const test::TempDir dir("kestsavetool");
  const std::string file = dir / "save.dat", out = dir / "out.txt";
  TMemoryStream slot3, slot12, status;
  WriteSaveHeader(slot3, {kGameSaveVersion, "\x91\xE6\x88\xEA\x8F\xCD", "", 0});  // 第一章
  slot3.WriteBuffer("objects", 7);
  WriteSaveHeader(slot12, {120, "Chapter two", "resume.ksb", 3});
  std::vector<uint8_t> cut = Bytes(slot12);
  cut.resize(10);
  TParamCollection vars;
  TParamCollectionItem* seen = vars.AddItem(PT_INT);
  vars.SetItemName(seen, "seen");
  seen->Value()->SetInt(5);
  seen->status = 1;
  TParamCollectionItem* name = vars.AddItem(PT_STR);
  vars.SetItemName(name, "hero");
  name->Value()->SetStr("Aoi");
  name->status = 1;
  vars.SetItemName(vars.AddItem(PT_INT), "score");
  WriteStatusTag(status);
  vars.SaveStatus(status);
  StoreSaveFileEntries(file, {{"GAMESAVEDATA12", cut}, {"GAMESAVEDATA3", Bytes(slot3)}, {"STATUSSAVEDATA", Bytes(status)}});
  EXPECT_EQ(testing_support::RunProgram({KESTTOOL, "save", "list", file}, out), 1);  // a damaged slot
  const std::string text = ReadText(out);
  EXPECT_EQ(text.substr(0, text.find("12\t-")),
            "slot\tversion\tbytes\ttitle\n3\t140\t" + std::to_string(4 + 4 + 6 + 4 + 4 + 7) + "\t第一章\n");
  EXPECT_NE(text.find("12\t-\t10\t(damaged: "), std::string::npos) << text;
  EXPECT_NE(text.find("status record: version 103, "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("hero")), "hero\t4\tAoi\nseen\t1\t5\n");
  // Only the status record; no file at all.
  StoreSaveFileEntries(dir / "only.dat", {{"STATUSSAVEDATA", std::vector<uint8_t>{'S', 't', 'a', 't', 'u', 's', '1', '0', '3', 0, 0, 0, 0}}});
  EXPECT_EQ(testing_support::RunProgram({KESTTOOL, "save", "list", dir / "only.dat"}, out), 0);
  EXPECT_EQ(ReadText(out), "slot\tversion\tbytes\ttitle\nstatus record: version 103, 13 bytes\n");
  EXPECT_EQ(testing_support::RunProgram({KESTTOOL, "save", "list", dir / "none.dat"}, out, dir / "err.txt"), 1);
  EXPECT_EQ(testing_support::RunProgram({KESTTOOL, "save"}, out, dir / "err.txt"), 2);
}

std::vector<uint8_t> ReadBytes(const std::string& p) {
  const std::string t = ReadText(p);
  return std::vector<uint8_t>(t.begin(), t.end());
}

// The scene of the game save round trip (a box and a message window, two histories, a
// handler called from the start page waiting in a begun wait), saved by the player.
TEST(SaveTool, DumpsAGameSaveAndSaysWhereADamagedOneGoesWrong) {
  const test::TempDir dir("kestsavedump");
  const std::string file = dir / "save.dat", out = dir / "out.txt", err = dir / "err.txt";
  const std::vector<uint8_t> seed = ReadBytes(SAVE_SEED);
  ASSERT_GT(seed.size(), 100u);
  const std::vector<uint8_t> entry(seed.begin() + 1, seed.end());  // the fuzz target's choice byte goes
  StoreSaveFileEntries(file, {{"GAMESAVEDATA4", entry}});
  ASSERT_EQ(testing_support::RunProgram({KESTTOOL, "save", "dump", file, "4"}, out), 0);
  const std::string text = ReadText(out);
  for (const char* line : {"slot 4\nversion 140\ntitle \"Scene\"\nresume page: none\n"
                           "objects: 2 (active screen 0, 64x48)\n  box\t\"bg\" in screen 0\n  mes\t\"main\" in screen 0\n",
                           "history formats: 2\n  \"\": 1 entries\n  \"log\": 12 entries\n",
                           "interpreter: page \"scene.ksb\" index 2, running 0, started 1\n",
                           "call stack: 1 frames\n  1: page \"start.ksb\" index 7, started 0, running 1,",
                           "  begun command's state: 16 bytes",
                           "variables:\nback\t1\t0\ngo\t1\t0\nscore\t1\t7\ntables: 0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  // Cut at many lengths: each fails with status 1 and names the part it stopped in; every
  // part is met on the way.
  std::set<std::string> parts;
  for (size_t n = 0; n < entry.size(); n += n < 40 ? 5 : 41) {
    SCOPED_TRACE(n);
    StoreSaveFileEntries(file, {{"GAMESAVEDATA4", std::vector<uint8_t>(entry.begin(), entry.begin() + n)}});
    EXPECT_EQ(testing_support::RunProgram({KESTTOOL, "save", "dump", file, "4"}, out, err), 1);
    const std::string why = ReadText(err);
    const size_t at = why.find("is damaged in ");
    ASSERT_NE(at, std::string::npos) << why;
    parts.insert(why.substr(at + 14, why.find(" (at byte") - at - 14));
  }
  EXPECT_EQ(parts, (std::set<std::string>{"the header", "the objects", "the history", "the interpreter", "the variables"}));
  // No such slot, no such file, not a slot.
  EXPECT_EQ(testing_support::RunProgram({KESTTOOL, "save", "dump", file, "5"}, out, err), 1);
  EXPECT_EQ(testing_support::RunProgram({KESTTOOL, "save", "dump", dir / "none.dat", "4"}, out, err), 1);
  EXPECT_EQ(testing_support::RunProgram({KESTTOOL, "save", "dump", file, "-1"}, out, err), 2);
}

}  // namespace
}  // namespace kest
