// kesttool save list, run as readers and translators run it.
#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
}  // namespace kest
