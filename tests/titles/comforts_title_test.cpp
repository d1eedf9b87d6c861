// The player's comforts on real titles, run by kestplay headless: a fast-forwarded run ends
// as a normal one does, a pad press clicks a button, and self-voicing puts speech into the
// recorded sound while a message page shows, and silence once it is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/png.h"
#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kest::testing_support::RunProgram;

const fs::path kTitles = fs::path(KEST_SOURCE_DIR) / "tests" / "titles";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds a title of tests/titles (its pictures from NAME.art as NAME.zars lists them).
fs::path BuildTitle(const std::string& name, const fs::path& work) {
  const fs::path src = work / "src", title = work / "title";
  fs::copy(kTitles / name, src, fs::copy_options::recursive);
  std::istringstream lines(ReadText(kTitles / (name + ".zars")));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() < 2 || w[0][0] == '#') continue;
    std::vector<std::string> cmd{KESTTOOL, "zar", "frompng", (kTitles / (name + ".art") / w[1]).string(),
                                 (src / w[0]).string()};
    cmd.insert(cmd.end(), w.begin() + 2, w.end());
    EXPECT_EQ(RunProgram(cmd), 0) << line;
  }
  EXPECT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), title.string()}), 0);
  return title;
}

// The loudest sample of each frame step of a recording (44,100 Hz stereo 16-bit WAV as
// kestplay writes it: step k holds frames floor(661.5 (k - 1)) up to floor(661.5 k)).
std::vector<int> StepPeaks(const fs::path& wav) {
  const std::string bytes = ReadText(wav);
  std::vector<int> peaks{0};  // steps count from 1
  if (bytes.size() < 44) return peaks;
  const size_t frames = (bytes.size() - 44) / 4;
  for (size_t k = 1;; ++k) {
    const size_t from = (k - 1) * 1323 / 2, to = k * 1323 / 2;
    if (to > frames) break;
    int peak = 0;
    for (size_t f = from; f < to; ++f)
      for (int c = 0; c < 2; ++c) {
        const size_t at = 44 + f * 4 + size_t(c) * 2;
        const int v = int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
        peak = std::max(peak, v < 0 ? -v : v);
      }
    peaks.push_back(peak);
  }
  return peaks;
}

int PeakOf(const std::vector<int>& peaks, size_t from, size_t to) {
  int p = 0;
  for (size_t k = from; k <= to && k < peaks.size(); ++k) p = std::max(p, peaks[k]);
  return p;
}

struct TPlay {
  std::string vars, log;
  kest::TFrame frame;
};

// Plays the title headless for `frames` steps with the scripted input; more options after.
TPlay Play(const fs::path& title, const fs::path& work, const std::string& tag, int frames, const std::string& input,
           const std::vector<std::string>& more = {}) {
  const fs::path in = work / (tag + ".input"), png = work / (tag + ".png"), vars = work / (tag + ".vars"),
                 err = work / (tag + ".err");
  std::ofstream(in) << input;
  fs::remove(title / "save.dat");
  std::vector<std::string> cmd{KESTPLAY,        title.string(), "--headless", "--frames", std::to_string(frames),
                               "--screenshot", png.string(),   "--dump-vars", vars.string(), "--input", in.string()};
  cmd.insert(cmd.end(), more.begin(), more.end());
  TPlay p;
  EXPECT_EQ(RunProgram(cmd, "", err.string()), 0) << ReadText(err);
  p.vars = ReadText(vars);
  p.log = ReadText(err);
  std::string error;
  EXPECT_TRUE(kest::ReadPng(png.string(), p.frame, &error)) << error;
  return p;
}

}  // namespace

// The message title read through with its clicks, once at normal speed and once with most
// of it fast-forwarded (Tab held, then Ctrl+Tab on and off): its text reveals, page turns,
// history and skip all depend on the clock, and both runs end alike.
TEST(TitleComforts, AFastForwardedRunEndsAsANormalOne) {
  const kest::test::TempDir folder("kest comforts fast");
  const fs::path title = BuildTitle("mes", folder.Path());
  const std::string input = ReadText(kTitles / "mes.input");
  const TPlay normal = Play(title, folder.Path(), "normal", 420, input);
  const TPlay fast = Play(title, folder.Path(), "fast", 420,
                          input + "2 keydown TAB\n110 keyup TAB\n150 keydown CONTROL\n150 key TAB\n"
                                  "151 keyup CONTROL\n330 keydown LCONTROL\n330 key TAB\n331 keyup LCONTROL\n");
  EXPECT_NE(fast.log.find("288 of 420 frame steps were fast-forwarded"), std::string::npos) << fast.log;
  EXPECT_EQ(normal.log.find("fast-forwarded"), std::string::npos);
  EXPECT_NE(normal.vars.find("done\t1\t1\n"), std::string::npos) << normal.vars;
  EXPECT_EQ(fast.vars, normal.vars);
  EXPECT_EQ(fast.frame.width, normal.frame.width);
  EXPECT_TRUE(fast.frame.pixels == normal.frame.pixels);
}

// The pointer over "start" and the pad's A button: the button is clicked, as by the mouse.
TEST(TitleComforts, APadPressClicksAButton) {
  const kest::test::TempDir folder("kest comforts pad");
  const fs::path title = BuildTitle("buttons", folder.Path());
  const TPlay mouse = Play(title, folder.Path(), "mouse", 14, "3 move 150 125\n6 click left 150 125\n");
  const TPlay pad = Play(title, folder.Path(), "pad", 14, "3 move 150 125\n6 pad a\n");
  EXPECT_NE(pad.vars.find("started\t1\t1\n"), std::string::npos) << pad.vars;
  EXPECT_EQ(pad.vars, mouse.vars);
  EXPECT_TRUE(pad.frame.pixels == mouse.frame.pixels);
  // The d-pad brings the pointer there from the centre (160, 120): left 10, down 5 pixels.
  const TPlay walk = Play(title, folder.Path(), "walk", 30,
                          "2 paddown left\n7 padup left\n8 paddown down\n10 padup down\n12 pad a\n");
  EXPECT_NE(walk.vars.find("started\t1\t1\n"), std::string::npos) << walk.vars;
}

// Self-voicing on the message title (which makes no sound of its own): the first page is
// spoken from the step it appears in; the history shown at step 260 is spoken until the
// click at 280 closes it, and from that step on there is silence (its speech had far to go)
// until the next page comes at 290. The title ends as it does without speech.
TEST(TitleComforts, SelfVoicingSpeaksAPageAndStopsWhenItIsLeft) {
  const kest::test::TempDir folder("kest comforts voice");
  const fs::path title = BuildTitle("mes", folder.Path());
  const std::string input = ReadText(kTitles / "mes.input");
  const fs::path quiet = folder.Path() / "quiet.wav", spoken = folder.Path() / "spoken.wav";
  const TPlay plain = Play(title, folder.Path(), "plain", 300, input, {"--audio-out", quiet.string()});
  const TPlay voiced = Play(title, folder.Path(), "voiced", 300, input, {"--voice", "--audio-out", spoken.string()});
  EXPECT_EQ(voiced.vars, plain.vars);
  EXPECT_TRUE(voiced.frame.pixels == plain.frame.pixels);
  EXPECT_NE(voiced.log.find("Self-voicing on"), std::string::npos) << voiced.log;
  const std::vector<int> none = StepPeaks(quiet), speech = StepPeaks(spoken);
  ASSERT_EQ(none.size(), 301u);
  ASSERT_EQ(speech.size(), 301u);
  EXPECT_EQ(PeakOf(none, 1, 300), 0);
  EXPECT_GT(PeakOf(speech, 1, 30), 2000);     // the first page
  EXPECT_GT(PeakOf(speech, 270, 279), 2000);  // the history, still speaking
  EXPECT_EQ(PeakOf(speech, 280, 289), 0);     // left: silence at once
  EXPECT_GT(PeakOf(speech, 290, 300), 2000);  // the next page
}
