// The demo title, played headless from its first frame to its end with scripted input
// (tests/demo/input.txt): frames at fixed steps are compared pixel by pixel with golden PNGs,
// and the variables it ends with are checked.
//
// The goldens change only on purpose: run with KEST_UPDATE_GOLDEN=1 to write the frames over
// them (the test then fails), then look at every picture before committing it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/png.h"
#include "tests/support/golden.h"
#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kHere = fs::path(KEST_SOURCE_DIR) / "tests" / "demo";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the demo for `frames` steps playing `input`, its save file in `work`; answers the
// exit status. A fresh run starts without the save file of the run before.
int Play(const fs::path& work, int frames, const fs::path& png, const fs::path& vars, const char* input = "input.txt",
         bool fresh = true) {
  if (fresh) fs::remove(work / "save.dat");
  return kest::testing_support::RunProgram({KESTDEMO, "--headless", "--frames", std::to_string(frames), "--input",
                                            (kHere / input).string(), "--screenshot", png.string(),
                                            "--dump-vars", vars.string(), "--save-dir", work.string()});
}

using kest::testing_support::ExpectSameAsGolden;

struct Shot {
  int frames;
  const char* name;
  std::string vars;
};

// The variables the demo dumps. `where` is "" before the story, "s" at the sea, "l" at the
// lighthouse and "r" in the room (its message window and history window).
std::string Vars(int autos, int choice, const std::string& where, int histOpen, int next, int pageDone, int pages,
                 int played) {
  const std::string hist = where.empty() ? "" : where + "_log", win = where.empty() ? "" : where + "_mes";
  auto n = [](const char* name, int v) { return std::string(name) + "\t1\t" + std::to_string(v) + "\n"; };
  return n("autos", autos) + n("choice", choice) + "hist\t4\t" + hist + "\n" + n("histOpen", histOpen) +
         n("next", next) + n("page", 0) + n("pageDone", pageDone) + n("pages", pages) + n("played", played) +
         "win\t4\t" + win + "\n";
}

// The story: the title screen opening in a circle half way (its logo, a motion file, fading
// in as it drops into place) and then whole (start hovered), the curtains to the sea half
// way; at the sea the first page being typed, then shown whole (its ruby) by a click while
// it was typed; the second page with the speaker's plate and a coloured word; Hinata
// gliding in while the third page is typed; the history of the two pages left so far, shown
// by the wheel; the menu of the way home with "by the lighthouse" under the pointer; the
// lighthouse in falling snow, its page being typed; the room coming out of the dark after
// nightfall, its first page being typed and its second shown whole; four seconds after that
// it goes on by itself, and the title screen shows again; the quit button ends the run at
// step 1301.
TEST(Demo, PlaysFromTheTitleScreenThroughTheStoryAndQuits) {
  const Shot shots[] = {
      {22, "opening", Vars(0, 0, "", 0, 0, 0, 0, 0)},
      {70, "title", Vars(0, 0, "", 0, 0, 0, 0, 0)},
      {110, "to_sea", Vars(0, 1, "s", 0, 0, 0, 0, 0)},
      {170, "sea1_typing", Vars(0, 1, "s", 0, 0, 0, 0, 0)},
      {210, "sea1", Vars(0, 1, "s", 0, 1, 1, 0, 0)},
      {330, "sea2", Vars(0, 1, "s", 0, 2, 1, 1, 0)},
      {352, "sea3_gliding", Vars(0, 1, "s", 0, 3, 0, 1, 0)},
      {460, "history", Vars(0, 1, "s", 1, 3, 1, 1, 0)},
      {508, "way", Vars(0, 1, "s", 0, 4, 1, 1, 0)},
      {640, "lighthouse", Vars(0, 1, "l", 0, 4, 0, 1, 0)},
      {760, "to_room", Vars(0, 1, "l", 0, 5, 1, 1, 0)},
      {830, "room1", Vars(0, 1, "r", 0, 5, 0, 1, 0)},
      {960, "room2", Vars(0, 1, "r", 0, 6, 1, 1, 0)},
      {1280, "title_again", Vars(1, 0, "r", 0, 6, 1, 1, 1)},
  };
  // A quote and spaces in the folder's name: the programs take paths as they stand.
  const kest::test::TempDir folder("kest demo's run");
  const fs::path& work = folder.Path();
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.name);
    const fs::path png = work / (std::string(s.name) + ".png"), vars = work / (std::string(s.name) + ".vars");
    ASSERT_EQ(Play(work, s.frames, png, vars), 0);
    EXPECT_EQ(ReadText(vars), s.vars);
    ExpectSameAsGolden(png, kHere / "golden" / (std::string(s.name) + ".png"));
  }
  // Past the quit button the title ends by itself, well before the frames run out.
  const fs::path vars = work / "end.vars";
  ASSERT_EQ(Play(work, 2000, work / "end.png", vars), 0);
  EXPECT_EQ(ReadText(vars), Vars(1, 2, "r", 0, 6, 1, 1, 1));
}

// The reader saves at the sea while its second page is shown (input.txt, step 300) and
// closes the demo. The next run's title screen shows "つづきから" (under the pointer); a
// click on it brings the sea back as it was saved: its second page shown whole, the story's
// variables as they were. `played`, kept in the status record, is not part of the save.
TEST(Demo, AGameSavedInASceneContinuesFromTheTitleScreenOfTheNextRun) {
  const kest::test::TempDir folder("kest demo's saved run");
  const fs::path& work = folder.Path();
  ASSERT_EQ(Play(work, 310, work / "saved.png", work / "saved.vars"), 0);
  EXPECT_EQ(ReadText(work / "saved.vars"), Vars(0, 1, "s", 0, 2, 1, 1, 0));
  const Shot shots[] = {
      {70, "title_continue", Vars(0, 0, "", 0, 0, 0, 0, 0)},
      {120, "continued", Vars(0, 1, "s", 0, 2, 1, 1, 0)},
  };
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.name);
    const fs::path png = work / (std::string(s.name) + ".png"), vars = work / (std::string(s.name) + ".vars");
    ASSERT_EQ(Play(work, s.frames, png, vars, "load_input.txt", false), 0);
    EXPECT_EQ(ReadText(vars), s.vars);
    ExpectSameAsGolden(png, kHere / "golden" / (std::string(s.name) + ".png"));
  }
}

}  // namespace
