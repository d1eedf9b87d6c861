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
// lighthouse and "r" in the room (its message window and history window); `name` is the
// reader's name, `asking` 1 while the story waits for it.
struct Story {
  int asking = 0, autos = 0, choice = 0;
  std::string where = "";
  int histOpen = 0, next = 0, pageDone = 0, pages = 0, played = 0, sawLighthouse = 0;
  std::string name = "";
};

std::string Vars(const Story& v) {
  const std::string hist = v.where.empty() ? "" : v.where + "_log", win = v.where.empty() ? "" : v.where + "_mes";
  auto n = [](const char* name, int value) { return std::string(name) + "\t1\t" + std::to_string(value) + "\n"; };
  return n("asking", v.asking) + n("autos", v.autos) + n("choice", v.choice) + "hist\t4\t" + hist + "\n" +
         n("histOpen", v.histOpen) + n("next", v.next) + n("page", 0) + n("pageDone", v.pageDone) +
         n("pages", v.pages) + n("played", v.played) + n("sawLighthouse", v.sawLighthouse) + "win\t4\t" + win +
         "\n" + "yourName\t4\t" + v.name + "\n";
}

// The story: the title screen opening in a circle half way (its logo, a motion file, fading
// in as it drops into place) and then whole (start hovered), the curtains to the sea half
// way; at the sea the first page being typed, then shown whole (its ruby) by a click while
// it was typed; the second page with the speaker's plate and a coloured word; Hinata
// gliding in while she starts to ask the reader's name; the name box over the sky, "湊"
// typed into it; after Enter, the page that calls the reader by that name; the history of
// the three pages left so far, shown by the wheel; the menu of the way home with "by the
// lighthouse" under the pointer; the lighthouse in falling snow, its page being typed; the
// room coming out of the dark after nightfall; the cut-in of the falling star crossing the
// room while its first page is typed, then the wish written in it as the star flashes out;
// the room's second page, which calls the reader by name, shown whole; four seconds after
// that it goes on by itself, and the title screen shows again; its gallery with the
// lighthouse's card under the pointer (open, as the reader has been there), and that scene
// shown whole after a click; a right click closes it, another the gallery, and the quit
// button ends the run at step 1671.
TEST(Demo, PlaysFromTheTitleScreenThroughTheStoryAndQuits) {
  const std::string minato = "\xE6\xB9\x8A";  // 湊, dumped in UTF-8
  const Shot shots[] = {
      {22, "opening", Vars({})},
      {70, "title", Vars({})},
      {110, "to_sea", Vars({.choice = 1, .where = "s"})},
      {170, "sea1_typing", Vars({.choice = 1, .where = "s"})},
      {210, "sea1", Vars({.choice = 1, .where = "s", .next = 1, .pageDone = 1})},
      {330, "sea2", Vars({.choice = 1, .where = "s", .next = 2, .pageDone = 1, .pages = 1})},
      {352, "sea3_gliding", Vars({.asking = 1, .choice = 1, .where = "s", .next = 3, .pages = 1})},
      {488, "name_typed", Vars({.asking = 1, .choice = 1, .where = "s", .next = 3, .pageDone = 1, .pages = 1})},
      {640, "name_called", Vars({.choice = 1, .where = "s", .next = 3, .pageDone = 1, .pages = 1, .name = minato})},
      {660, "history", Vars({.choice = 1, .where = "s", .histOpen = 1, .next = 3, .pageDone = 1, .pages = 1, .name = minato})},
      {708, "way", Vars({.choice = 1, .where = "s", .next = 4, .pageDone = 1, .pages = 1, .name = minato})},
      {840, "lighthouse", Vars({.choice = 1, .where = "l", .next = 4, .pages = 1, .sawLighthouse = 1, .name = minato})},
      {960, "to_room",
       Vars({.choice = 1, .where = "l", .next = 5, .pageDone = 1, .pages = 1, .sawLighthouse = 1, .name = minato})},
      {1020, "cutin", Vars({.choice = 1, .where = "r", .next = 5, .pages = 1, .sawLighthouse = 1, .name = minato})},
      {1050, "cutin_wish",
       Vars({.choice = 1, .where = "r", .next = 5, .pageDone = 1, .pages = 1, .sawLighthouse = 1, .name = minato})},
      {1175, "room2",
       Vars({.choice = 1, .where = "r", .next = 6, .pageDone = 1, .pages = 1, .sawLighthouse = 1, .name = minato})},
      {1480, "title_again", Vars({.autos = 1, .where = "r", .next = 6, .pageDone = 1, .pages = 1, .played = 1,
                                  .sawLighthouse = 1, .name = minato})},
      {1550, "gallery", Vars({.autos = 1, .choice = 3, .where = "r", .next = 6, .pageDone = 1, .pages = 1,
                              .played = 1, .sawLighthouse = 1, .name = minato})},
      {1580, "gallery_scene", Vars({.autos = 1, .choice = 3, .where = "r", .next = 6, .pageDone = 1, .pages = 1,
                                    .played = 1, .sawLighthouse = 1, .name = minato})},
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
  EXPECT_EQ(ReadText(vars), Vars({.autos = 1, .choice = 2, .where = "r", .next = 6, .pageDone = 1, .pages = 1,
                                  .played = 1, .sawLighthouse = 1, .name = minato}));
}

// A reader who gives no name (only a full-width space, taken away) and clicks "けってい" in
// place of Enter is called "ゆう" (noname_input.txt).
TEST(Demo, AReaderWhoGivesNoNameIsCalledYuu) {
  const kest::test::TempDir folder("kest demo without a name");
  const fs::path& work = folder.Path();
  ASSERT_EQ(Play(work, 500, work / "noname.png", work / "noname.vars", "noname_input.txt"), 0);
  EXPECT_EQ(ReadText(work / "noname.vars"), Vars({.choice = 1, .where = "s", .next = 3, .pages = 1,
                                                  .name = "\xE3\x82\x86\xE3\x81\x86"}));  // ゆう
}

// The gallery of a first run (gallery_input.txt): the lighthouse's card is locked, as the
// reader has not walked there yet, and a click on it opens nothing; the sea's card lights
// under the pointer.
TEST(Demo, TheGalleryKeepsTheLighthouseLockedUntilTheReaderHasBeenThere) {
  const kest::test::TempDir folder("kest demo gallery");
  const fs::path& work = folder.Path();
  const fs::path png = work / "gallery_locked.png";
  ASSERT_EQ(Play(work, 145, png, work / "gallery.vars", "gallery_input.txt"), 0);
  EXPECT_EQ(ReadText(work / "gallery.vars"), Vars({.choice = 3}));
  ExpectSameAsGolden(png, kHere / "golden" / "gallery_locked.png");
}

// The reader saves at the sea while its second page is shown (input.txt, step 300) and
// closes the demo. The next run's title screen shows "つづきから" (under the pointer); a
// click on it brings the sea back as it was saved: its second page shown whole, the story's
// variables as they were. `played`, kept in the status record, is not part of the save.
TEST(Demo, AGameSavedInASceneContinuesFromTheTitleScreenOfTheNextRun) {
  const kest::test::TempDir folder("kest demo's saved run");
  const fs::path& work = folder.Path();
  ASSERT_EQ(Play(work, 310, work / "saved.png", work / "saved.vars"), 0);
  const std::string saved = Vars({.choice = 1, .where = "s", .next = 2, .pageDone = 1, .pages = 1});
  EXPECT_EQ(ReadText(work / "saved.vars"), saved);
  const Shot shots[] = {
      {70, "title_continue", Vars({})},
      {120, "continued", saved},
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
