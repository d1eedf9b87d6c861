// Titles whose pictures are checked: each is built from its source form with `kesttool title
// build`, run headless by kestplay for a given number of frames, and the presented frame
// (--screenshot) is compared pixel by pixel with a golden PNG beside the title's folder.
//
// The goldens change only on purpose: run this test with KEST_UPDATE_GOLDEN=1 to write the
// screenshots over them (the test then fails), then look at every picture before committing
// it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/png.h"
#include "tests/support/golden.h"
#include "tests/support/programs.h"
#include "tests/titles/title_source.h"
#include "tests/vfs/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTitles = fs::path(KEST_SOURCE_DIR) / "tests" / "titles";

using kest::testing_support::RunProgram;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The title's source with its pictures, motion files and preview-menu files made.
fs::path PrepareSource(const std::string& name, const fs::path& work) {
  return kest::testing_support::PrepareTitleSource(KESTTOOL, kTitles, name, work);
}

using kest::testing_support::ExpectSameAsGolden;

struct Shot {
  int frames;
  const char* name;
  const char* vars;  // the variable dump expected at that frame
};

// Runs the title for each shot (with NAME.input as scripted input when `input` is set).
// `extra`: more options for the player (a fixed --seed).
void CheckTitle(const std::string& name, const std::vector<Shot>& shots, bool input = false,
                const std::vector<std::string>& extra = {}) {
  // A quote and spaces in the folder's name: the programs take paths as they stand.
  const kest::test::TempDir folder("kest title " + name + "'s run");
  const fs::path& work = folder.Path();
  const fs::path src = PrepareSource(name, work);
  const fs::path title = work / "title";
  ASSERT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), title.string()}), 0);
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.name);
    // Every shot is a first run: no status record kept from the run before.
    fs::remove(title / "save.dat");
    const fs::path png = work / (std::string(s.name) + ".png"), vars = work / (std::string(s.name) + ".vars");
    std::vector<std::string> cmd{KESTPLAY,     title.string(), "--headless",  "--frames",
                                 std::to_string(s.frames), "--screenshot", png.string(), "--dump-vars",
                                 vars.string()};
    if (input) cmd.insert(cmd.end(), {"--input", (kTitles / (name + ".input")).string()});
    cmd.insert(cmd.end(), extra.begin(), extra.end());
    ASSERT_EQ(RunProgram(cmd), 0);
    EXPECT_EQ(ReadText(vars), s.vars);
    ExpectSameAsGolden(png, kTitles / (name + ".golden") / (std::string(s.name) + ".png"));
  }
}

// Scene one (a background, a sprite with a soft mask, a half-transparent panel and a looping
// sparkle) is shown, scene two is built on the back screen, and a cross-fade of 300 ms shows
// it: the flip begins in frame 12 (position 0), the clock starts in frame 13, frame 23 is at
// 150 ms and frame 33 ends the flip.
TEST(TitlePictures, AFlipCrossFadesBetweenTwoScenes) {
  CheckTitle("flip", {{12, "start", "shown\t1\t1\n"}, {23, "middle", "shown\t1\t1\n"}, {33, "end", "shown\t1\t2\n"}});
}

// Every transition kind in turn (tests/titles/wipes): kind k's flip begins in frame
// 21 k - 20 and is half way (150 of 300 ms) in frame 21 k - 9; the pictures of some of them
// there, and the title's end once all 38 have run.
TEST(TitlePictures, AFlipThroughEveryTransitionKind) {
  std::vector<Shot> shots;
  std::vector<std::string> names, vars;
  const int kinds[] = {2, 8, 11, 15, 18, 20, 22, 24, 27, 29, 31, 36, 37};
  names.reserve(std::size(kinds) + 1);
  vars.reserve(std::size(kinds) + 1);
  for (const int k : kinds) {
    names.push_back("kind" + std::to_string(k));
    vars.push_back("done\t1\t0\nkind\t1\t" + std::to_string(k) + "\n");
    shots.push_back(Shot{21 * k - 9, names.back().c_str(), vars.back().c_str()});
  }
  shots.push_back(Shot{800, "end", "done\t1\t1\nkind\t1\t39\n"});
  CheckTitle("wipes", shots);
}

// A title screen of two buttons played with the mouse: the pointer over "start" shows its
// hover picture (frame 5), pressing shows the pressed one (frame 8), letting go clicks: the
// handler page counts the click, names the sender and changes the scene; the pointer then
// rests over "quit", which shows its hover picture (frame 16).
TEST(TitlePictures, AClickOnAButtonRunsItsHandlerAndChangesTheScene) {
  CheckTitle("buttons",
             {{5, "hover", "pressedBy\t4\t\nstarted\t1\t0\n"},
              {8, "pressed", "pressedBy\t4\t\nstarted\t1\t0\n"},
              {16, "clicked", "pressedBy\t4\tstart\nstarted\t1\t1\n"}},
             true);
}

// A volume slider driving a gauge, played with the mouse: the pointer over the thumb shows
// its hover picture (frame 5) while the gauge grows toward 50; the thumb dragged 40 pixels
// right (frame 11) is pressed and sets 75, which the notify handler puts into `volume` and
// onto the gauge; a press on the right arrow gives 76; the thumb dragged back to 10 (frame
// 44) leaves the gauge showing the lost part, which after its hold time shrinks (frame 90).
TEST(TitlePictures, AVolumeSliderDrivesAGauge) {
  CheckTitle("sliders",
             {{5, "hover", "changes\t1\t0\nheld\t1\t0\nreleased\t1\t0\nvolume\t1\t50\n"},
              {11, "dragged", "changes\t1\t1\nheld\t1\t1\nreleased\t1\t0\nvolume\t1\t75\n"},
              {44, "lost", "changes\t1\t3\nheld\t1\t2\nreleased\t1\t1\nvolume\t1\t10\n"},
              {90, "shrinking", "changes\t1\t3\nheld\t1\t2\nreleased\t1\t2\nvolume\t1\t10\n"}},
             true);
}

// A boat slides in from the left with a sine-out property motion (x from -40 to 60 in 600
// ms: at elapsed 15 (k - 1) in frame k) while a timer of 150 ms, armed in frame 1, blinks
// the lamp (its handler runs in frames 12, 22, 32, 42 ...): frame 8 shows the boat coming
// in at x = -12 and the lamp lit, frame 20 the boat at x = 27 and the lamp off, frame 45
// the boat at rest at x = 60 and the lamp lit again.
TEST(TitlePictures, ASpriteSlidesInWhileATimerBlinksABox) {
  CheckTitle("slide", {{8, "coming", "lit\t1\t1\nticks\t1\t0\n"},
                       {20, "half", "lit\t1\t0\nticks\t1\t1\n"},
                       {45, "rest", "lit\t1\t1\nticks\t1\t4\n"}});
}

// Two message windows over a panel (a speaker's name and the scenario text), a third that
// shows the history. Frame 60: the first page half revealed (50 ms a character from frame
// 3), its ruby and its coloured word shown. A click turns it; frame 204: the second page
// whole, the pointer over its link (the hover colour); the link is clicked, Enter turns the
// page, a click shows the third page whole at once. Frame 265: the wheel has shown the two
// pages left so far in the history window. A click closes it, the next turns the last page:
// the script, waiting in the text command until the window's text is done, goes on and
// shows the same text again; its pages, read already, go by at once (the start handler
// skips them), the text command for a window that does not exist goes on, and new text
// stops the skip. Frame 340: the new text, shown whole by a click; the next click turns it
// and the title ends (frame 400).
TEST(TitlePictures, MessageWindowsRevealTurnSkipAndShowTheHistory) {
  CheckTitle("mes",
             {{60, "reveal",
               "done\t1\t0\nenters\t1\t0\nhistCount\t1\t0\nhistOpen\t1\t0\nlink\t4\t\nlinks\t1\t0\nmissing\t1\t0\n"
               "page\t1\t0\npageDone\t1\t0\npages\t1\t0\nround\t1\t0\nskip\t1\t0\nskipping\t1\t0\nstarts\t4\t0\n"
               "turns\t1\t0\n"},
              {204, "link",
               "done\t1\t0\nenters\t1\t0\nhistCount\t1\t0\nhistOpen\t1\t0\nlink\t4\t\nlinks\t1\t0\nmissing\t1\t0\n"
               "page\t1\t0\npageDone\t1\t1\npages\t1\t3\nround\t1\t0\nskip\t1\t0\nskipping\t1\t0\nstarts\t4\t00\n"
               "turns\t1\t1\n"},
              {265, "history",
               "done\t1\t0\nenters\t1\t1\nhistCount\t1\t2\nhistOpen\t1\t1\nlink\t4\tlighthouse\nlinks\t1\t1\n"
               "missing\t1\t0\npage\t1\t1\npageDone\t1\t1\npages\t1\t3\nround\t1\t0\nskip\t1\t0\nskipping\t1\t0\n"
               "starts\t4\t000\nturns\t1\t2\n"},
              {340, "unread",
               "done\t1\t0\nenters\t1\t1\nhistCount\t1\t2\nhistOpen\t1\t0\nlink\t4\tlighthouse\nlinks\t1\t1\n"
               "missing\t1\t1\npage\t1\t2\npageDone\t1\t1\npages\t1\t3\nround\t1\t2\nskip\t1\t1\nskipping\t1\t0\n"
               "starts\t4\t0001110\nturns\t1\t3\n"},
              {400, "end",
               "done\t1\t1\nenters\t1\t1\nhistCount\t1\t2\nhistOpen\t1\t0\nlink\t4\tlighthouse\nlinks\t1\t1\n"
               "missing\t1\t1\npage\t1\t0\npageDone\t1\t1\npages\t1\t1\nround\t1\t2\nskip\t1\t1\nskipping\t1\t0\n"
               "starts\t4\t0001110\nturns\t1\t4\n"}},
             true);
}

// A scene (a lamp and a message window on the second of its three pages) saved in slot 1;
// the script then turns the page, removes the lamp, adds a red box, changes a variable and
// loads slot 1. The loaded scene shows again: the lamp, the second page, no red box, the
// variable as saved; `loads`, kept in the status record, is not brought back by the load.
TEST(TitlePictures, ASavedSceneComesBackWhenLoaded) {
  CheckTitle("saves", {{10, "loaded",
                        "done\t1\t1\nlampAfter\t1\t12\nloads\t1\t1\npageAfter\t1\t1\nscore\t1\t7\n"
                        "scoreAfter\t1\t7\n"}});
}

// Labels over a picture: a speaker's name and two lines in the system's font, a zoomed word
// added to the sky, a turned greeting, a reflection drawn upside down and squeezed, and a
// clock and a date in a picture font (the date's "-" is not in the font: a gap). The clock
// follows the title's clock (10:00:00 at the start of a headless run); after a second the
// lines change and are centred.
TEST(TitlePictures, LabelsShowTheirTextAndFollowTheClock) {
  CheckTitle("labels", {{10, "first", "said\t1\t0\nt\t1\t100\n"}, {100, "changed", "said\t1\t1\nt\t1\t1000\n"}});
}

// Three menus played with the keys and the mouse: the first grows open in 150 ms (frame 6
// shows it under way), and three presses of Down hover its third item (frame 24); Enter
// chooses it and it closes itself. The second, opened in its place, is scrolled a row by the
// wheel with the pointer over it, which then hovers its second row (frame 50) and clicks
// it. The third (frame 66) is cancelled by a right click beside it, which leaves @SelIndex
// at -1 (frame 80).
TEST(TitlePictures, MenusArePlayedWithTheKeysTheMouseAndTheWheel) {
  const char* before = "cancelled\t1\t99\nchecked\t3\tFALSE\nfirst\t4\t\nfirstIndex\t1\t0\nfound\t1\t0\n"
                       "ignored\t1\t0\nopened\t1\t0\npicks\t1\t0\nsecond\t4\t\nsecondIndex\t1\t0\n";
  const char* firstOpen = "cancelled\t1\t99\nchecked\t3\tFALSE\nfirst\t4\t\nfirstIndex\t1\t0\nfound\t1\t0\n"
                          "ignored\t1\t0\nopened\t1\t1\npicks\t1\t0\nsecond\t4\t\nsecondIndex\t1\t0\n";
  const char* secondOpen = "cancelled\t1\t99\nchecked\t3\tTRUE\nfirst\t4\t港の市場\nfirstIndex\t1\t2\n"
                           "found\t1\t4\nignored\t1\t0\nopened\t1\t2\npicks\t1\t1\nsecond\t4\t\n"
                           "secondIndex\t1\t0\n";
  const char* thirdOpen = "cancelled\t1\t99\nchecked\t3\tTRUE\nfirst\t4\t港の市場\nfirstIndex\t1\t2\n"
                          "found\t1\t4\nignored\t1\t0\nopened\t1\t3\npicks\t1\t2\nsecond\t4\tりんご\n"
                          "secondIndex\t1\t2\n";
  const char* end = "cancelled\t1\t-1\nchecked\t3\tTRUE\nfirst\t4\t港の市場\nfirstIndex\t1\t2\n"
                    "found\t1\t4\nignored\t1\t0\nopened\t1\t3\npicks\t1\t2\nsecond\t4\tりんご\n"
                    "secondIndex\t1\t2\n";
  CheckTitle("menus",
             {{6, "opening", before},
              {24, "keys", firstOpen},
              {50, "mouse", secondOpen},
              {66, "again", thirdOpen},
              {80, "cancelled", end}},
             true);
}

// A title screen whose logo and button hover look are motion files (made by our writer from
// their text form), placed relative to their objects. The logo drops in from 70 pixels
// above, widening from 0.4 of its width, over 60 film ticks (one second), slowing down at the
// end; the pointer comes over "start" in frame 30 and its hover look steps 12 pixels to the
// right over 30 ticks, and starts again when it ends (as a button's looks do). Frame 12 shows
// the logo coming in, frame 45 the logo nearly down and the hover look on its way, frame 110
// the logo at rest and the hover look in its third round.
TEST(TitlePictures, MotionFilesPlayALogoAndAButtonsHoverLook) {
  CheckTitle("motions",
             {{12, "coming", "shown\t1\t1\n"}, {45, "hover", "shown\t1\t1\n"}, {110, "rest", "shown\t1\t1\n"}},
             true);
}

// "Where do you go?": a map of an island with three places (tests/titles/maps). The pointer
// over the beach lights it up (frame 6); over the town the beach goes dark and the town
// lights up within its five corners (frame 11); a click there chooses the town: its handler
// takes @SelStr and @SelIndex and pins the place, and the map closes itself (frame 16).
TEST(TitlePictures, AClickOnAMapChoosesAPlace) {
  CheckTitle("maps",
             {{6, "beach", "entered\t1\t1\nleft\t1\t0\nplace\t4\t\nplaceIndex\t1\t-1\n"},
              {11, "town", "entered\t1\t2\nleft\t1\t1\nplace\t4\t\nplaceIndex\t1\t-1\n"},
              {16, "chosen", "entered\t1\t2\nleft\t1\t1\nplace\t4\t\xE7\x94\xBA\nplaceIndex\t1\t1\n"}},
             true);
}

// Snow over a night picture (pre-run three seconds, so it is falling at the first frame), a
// fire on the hill and a rippling pond, with a fixed seed: the first frames and a second on.
TEST(TitlePictures, SnowAFireAndARipplingPond) {
  CheckTitle("effects", {{3, "start", "shown\t1\t1\n"}, {60, "later", "shown\t1\t1\n"}}, false, {"--seed", "7"});
}

// The reader's name: two edit boxes, a read-only note and a message window. Frame 15:
// "Kest" typed into the name box (which had the keyboard from the start) and the input
// method's composition "はると" underlined at the caret. It is committed as "陽翔", Tab goes to
// the second box, where "ハル" is composed and committed; a click back into the name box, End,
// "!" and Backspace; Enter is noted with the name and greets the reader; the wheel scrolls
// the note to its last lines. Frame 50: the greeting, both names and the scrolled note.
TEST(TitlePictures, AnEditBoxTakesTheReadersNameAndAMessageGreetsThem) {
  CheckTitle("name",
             // The variables are dumped in UTF-8.
             {{15, "compose", "call\t4\t\ngreeted\t1\t0\nkeys\t4\t\nwho\t4\t\n"},
              {50, "greeted",
               "call\t4\tハル\ngreeted\t1\t1\nkeys\t4\t9:Kest陽翔;35:Kest陽翔;"
               "8:Kest陽翔!;13:Kest陽翔;\nwho\t4\tKest陽翔\n"}},
             true);
}

// A gallery (tests/titles/gallery): a cut-in cinema plays its film on a band of its own (a
// nested film with a background colour) over the wall, the ribbon sliding in and slowing
// (frame 30); its end deletes it and opens a preview menu of three cards, the lighthouse
// locked by SetEnabled (frame 72). The pointer on the locked card lights nothing (frame 79);
// over the hill its card lights up with a bar under it (frame 84); a click chooses it
// (@SelStr, @SelIndex) and plays its flash once (frame 90), after which the play-end
// handler runs (frame 110).
TEST(TitlePictures, ACutInCinemaOpensAGalleryMenu) {
  const char* closed = "chosen\t4\t\nchosenIndex\t1\t-1\ncut\t1\t0\nopen\t1\t0\nshown\t1\t0\n";
  const char* open = "chosen\t4\t\nchosenIndex\t1\t-1\ncut\t1\t1\nopen\t1\t1\nshown\t1\t0\n";
  const char* picked = "chosen\t4\t\xE4\xB8\x98\nchosenIndex\t1\t1\ncut\t1\t1\nopen\t1\t1\nshown\t1\t0\n";
  const char* shown = "chosen\t4\t\xE4\xB8\x98\nchosenIndex\t1\t1\ncut\t1\t1\nopen\t1\t1\nshown\t1\t1\n";
  CheckTitle("gallery",
             {{30, "cutin", closed},
              {72, "open", open},
              {79, "locked", open},
              {84, "hover", open},
              {90, "flash", picked},
              {110, "shown", shown}},
             true);
}

}  // namespace
