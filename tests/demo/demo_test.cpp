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

// Runs the demo for `frames` steps; answers the exit status.
int Play(int frames, const fs::path& png, const fs::path& vars) {
  return kest::testing_support::RunProgram({KESTDEMO, "--headless", "--frames", std::to_string(frames), "--input",
                                            (kHere / "input.txt").string(), "--screenshot", png.string(),
                                            "--dump-vars", vars.string()});
}

using kest::testing_support::ExpectSameAsGolden;

struct Shot {
  int frames;
  const char* name;
  const char* vars;
};

// The story: the title screen opening in a circle half way and then whole (start
// hovered), the curtains to the sea half way, the sea with Aoi, the second caption, Hinata
// gliding in from the right while Aoi steps aside (just begun, then at rest), the room
// coming out of the dark after nightfall, the room's two captions, the
// title screen again; the quit button ends the run at step 451.
TEST(Demo, PlaysFromTheTitleScreenThroughTheStoryAndQuits) {
  const Shot shots[] = {
      {22, "opening", "choice\t1\t0\nnext\t1\t0\nplayed\t1\t0\n"},
      {70, "title", "choice\t1\t0\nnext\t1\t0\nplayed\t1\t0\n"},
      {110, "to_sea", "choice\t1\t1\nnext\t1\t0\nplayed\t1\t0\n"},
      {150, "sea1", "choice\t1\t1\nnext\t1\t0\nplayed\t1\t0\n"},
      {190, "sea2", "choice\t1\t1\nnext\t1\t0\nplayed\t1\t0\n"},
      {212, "sea3_gliding", "choice\t1\t1\nnext\t1\t0\nplayed\t1\t0\n"},
      {230, "sea3", "choice\t1\t1\nnext\t1\t0\nplayed\t1\t0\n"},
      {295, "to_room", "choice\t1\t1\nnext\t1\t1\nplayed\t1\t0\n"},
      {320, "room1", "choice\t1\t1\nnext\t1\t0\nplayed\t1\t0\n"},
      {360, "room2", "choice\t1\t1\nnext\t1\t0\nplayed\t1\t0\n"},
      {430, "title_again", "choice\t1\t0\nnext\t1\t1\nplayed\t1\t1\n"},
  };
  // A quote and spaces in the folder's name: the programs take paths as they stand.
  const kest::test::TempDir folder("kest demo's run");
  const fs::path& work = folder.Path();
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.name);
    const fs::path png = work / (std::string(s.name) + ".png"), vars = work / (std::string(s.name) + ".vars");
    ASSERT_EQ(Play(s.frames, png, vars), 0);
    EXPECT_EQ(ReadText(vars), s.vars);
    ExpectSameAsGolden(png, kHere / "golden" / (std::string(s.name) + ".png"));
  }
  // Past the quit button the title ends by itself, well before the frames run out.
  const fs::path vars = work / "end.vars";
  ASSERT_EQ(Play(2000, work / "end.png", vars), 0);
  EXPECT_EQ(ReadText(vars), "choice\t1\t2\nnext\t1\t1\nplayed\t1\t1\n");
}

}  // namespace
