// The player's comforts in process: the keys it takes, the help and notes over the frame,
// screen shots, the window's place, pad lines of scripted input, the speech's sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/projfile.h"
#include "objects/litems.h"
#include "platform/fake/fake_services.h"
#include "platform/headless/headless_host.h"
#include "platform/png.h"
#include "platform/user_folders.h"
#include "shell/comforts.h"
#include "shell/player.h"
#include "shell/speech.h"

using namespace kest;
namespace fs = std::filesystem;

namespace {

TInputScript Script(const char* text) {
  TInputScript s;
  std::string error;
  EXPECT_TRUE(ParseInputScript(text, s, &error)) << error;
  return s;
}

struct TTitle {
  std::string dir;
  TTitle() {
    char tmpl[] = "/tmp/kestcomforts-XXXXXX";
    dir = mkdtemp(tmpl);
    TProjectSetting p;
    p.title = "Comfort/Title";
    p.width = 64;
    p.height = 48;
    p.startPage = "start.ksb";
    TMemoryStream m;
    p.SaveToStream(m);
    m.SaveToFile(dir + "/kest.kpb");
    std::ofstream(dir + "/start.ksb") << "page";
  }
  ~TTitle() { fs::remove_all(dir); }
};

// A player on the fake host, its input from a script, its layers logged.
struct TRig : public TLayerInput {
  TFakeHost f;
  TPlayerClock clock;
  std::unique_ptr<TPlayer> player;
  std::vector<std::string> log;
  TRig(const TTitle& t, const char* script, TComfortSetup comforts = {}) : f(MakeFakeHost(Script(script))) {
    f.folders->data = t.dir + "/data";
    TPlayerSetup s;
    s.titles = {t.dir};
    s.exePath = "/opt/kest/kestplay";
    s.comforts = std::move(comforts);
    player = std::make_unique<TPlayer>(*f.host, clock, s);
    EXPECT_TRUE(player->Start());
    player->layers = this;
  }
  THeadlessWindow& Window() { return *dynamic_cast<THeadlessWindow*>(player->Window()); }
  void MouseDown(TMouseButton b) override { log.push_back("down " + std::to_string(int(b))); }
  void MouseUp() override { log.push_back("up"); }
  void MouseMove(int x, int y) override { log.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }
  void Wheel(int n) override { log.push_back("wheel " + std::to_string(n)); }
  void KeyDown(int vk) override { log.push_back("key " + std::to_string(vk)); }
  void KeyUp(int vk) override { log.push_back("keyup " + std::to_string(vk)); }
  void ReleaseHeld() override {}
};

}  // namespace

TEST(Comforts, TabFastForwardsWhileHeldAndCtrlTabLatchesIt) {
  TTitle t;
  TRig r(t,
         "2 keydown TAB\n5 keyup TAB\n"
         "8 keydown CONTROL\n8 key TAB\n9 keyup CONTROL\n"
         "14 keydown CONTROL\n14 key TAB\n15 keyup CONTROL\n");
  EXPECT_EQ(r.player->Run(20), 20);
  // Steps 2 to 4, then 8 to 13 ran fast; the title never saw Tab, only Control.
  EXPECT_EQ(r.player->Loop()->FastSteps(), 3 + 6);
  for (const std::string& l : r.log) EXPECT_EQ(l.find("key 9"), std::string::npos) << l;
  EXPECT_FALSE(r.player->Comforts()->FastForward());
  // Each fast step still counted 15 ms of the title's clock.
  EXPECT_EQ(r.clock.ClockTime, 20u * 15u);
}

TEST(Comforts, HelpAndNotesShowOverTheFrameAndNeverInIt) {
  TTitle t;
  TRig r(t, "2 key F1\n");
  r.player->Run(3);
  THeadlessWindow& w = r.Window();
  ASSERT_FALSE(w.LastFrame().Empty());
  ASSERT_EQ(w.Overlay().width, w.LastFrame().width);
  EXPECT_TRUE(r.player->Comforts()->HelpShown());
  // The overlay holds text (light pixels) on a dark panel; the frame is the title's black.
  int light = 0;
  for (uint32_t p : w.Overlay().pixels) light += (p >> 24) > 0x80 && (p & 0xFF) > 0xC0;
  EXPECT_GT(light, 20);
  for (uint32_t p : w.LastFrame().pixels) ASSERT_EQ(p, 0xFF000000u);
  for (const std::string& l : r.log) EXPECT_EQ(l.find("key"), std::string::npos) << "F1 reached the title: " << l;
}

TEST(Comforts, F12WritesTheFrameIntoThePicturesFolderAndSaysSo) {
  TTitle t;
  const std::string pictures = t.dir + "/Pictures";
  TComfortSetup setup;
  setup.picturesFolder = pictures;
  TRig r(t, "3 key F12\n4 key F12\n", setup);
  r.player->Run(5);
  // Named after the title (its "/" made safe) and the time of the virtual clock; the
  // second shot in the same second gets a number.
  const std::string first = pictures + "/Comfort_Title 2004-04-01 10-00-00.png";
  const std::string second = pictures + "/Comfort_Title 2004-04-01 10-00-00 (2).png";
  TFrame shot;
  std::string error;
  ASSERT_TRUE(ReadPng(first, shot, &error)) << error;
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(shot.width, 64);
  EXPECT_EQ(shot.pixels, r.Window().LastFrame().pixels);
  EXPECT_NE(r.player->Comforts()->Note().find("Screen shot: " + second), std::string::npos);
  EXPECT_FALSE(r.Window().Overlay().Empty());
  // The note goes after three seconds.
  r.player->Run(201);
  EXPECT_TRUE(r.player->Comforts()->Note().empty());
  EXPECT_TRUE(r.Window().Overlay().Empty());
  // A folder that cannot be made: a note, no crash.
  TComfortSetup bad;
  bad.picturesFolder = "/proc/kest-no-such/pictures";
  TRig b(t, "2 key F12\n", bad);
  b.player->Run(3);
  EXPECT_NE(b.player->Comforts()->Note().find("cannot make"), std::string::npos);
}

TEST(Comforts, ScreenshotNamesAndThePicturesFolder) {
  EXPECT_EQ(ScreenshotName("..a/b\x01", 2026, 1, 2, 3, 4, 5), "a_b_ 2026-01-02 03-04-05.png");
  EXPECT_EQ(ScreenshotName("", 1999, 12, 31, 23, 59, 58), "kest 1999-12-31 23-59-58.png");
  char tmpl[] = "/tmp/kestpictures-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  TFakeUserFolders folders(root);
  fs::create_directories(folders.config);
  auto noEnv = [](const char*) -> const char* { return nullptr; };
  EXPECT_EQ(PicturesFolder(folders, noEnv), folders.home + "/Pictures");
  std::ofstream(folders.config + "/user-dirs.dirs") << "# made by xdg-user-dirs\nXDG_PICTURES_DIR=\"$HOME/Bilder/\"\n";
  EXPECT_EQ(PicturesFolder(folders, noEnv), folders.home + "/Bilder");
  auto env = [](const char* n) -> const char* { return std::string(n) == "XDG_PICTURES_DIR" ? "/srv/shots" : nullptr; };
  EXPECT_EQ(PicturesFolder(folders, env), "/srv/shots");
  // Relative values and the home folder itself are no pictures folder.
  auto relative = [](const char*) -> const char* { return "shots"; };
  std::ofstream(folders.config + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME\"\n";
  EXPECT_EQ(PicturesFolder(folders, relative), folders.home + "/Pictures");
  fs::remove_all(root);
}

TEST(Comforts, TheWindowComesBackWhereItWasPerTitle) {
  TTitle t;
  TComfortSetup setup;
  setup.windowFolder = t.dir + "/config/kest/windows";
  {
    TRig r(t, "", setup);
    r.Window().SetPlacement({40, 30, 640, 480, false});
    r.player->SetFullScreen(true);
    r.player->Finish();
  }
  const std::string file = setup.windowFolder + "/Comfort_Title.ini";
  ASSERT_TRUE(fs::exists(file));
  {
    TRig r(t, "", setup);
    TWindowPlacement p;
    ASSERT_TRUE(r.Window().GetPlacement(p));
    EXPECT_EQ(p, (TWindowPlacement{40, 30, 640, 480, true}));
    EXPECT_TRUE(r.player->Screen()->IsFullScreen());
  }
  // Without a folder (headless runs) nothing is read or kept.
  fs::remove(file);
  {
    TRig r(t, "");
    r.player->Finish();
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST(Comforts, PlacementFilesAreReadWithCare) {
  TWindowPlacement p;
  ASSERT_TRUE(ParsePlacement(FormatPlacement({-5, 7, 800, 600, true}), p));
  EXPECT_EQ(p, (TWindowPlacement{-5, 7, 800, 600, true}));
  struct TCase {
    const char* text;
    bool ok;
  } cases[] = {
      {"width=800\r\nheight=600\r\n", true},
      {"width=800\n", false},                        // no height
      {"width=10\nheight=600\n", false},             // too small
      {"width=99999999999\nheight=600\n", false},    // too big
      {"width=800x\nheight=600\n", false},           // not a number
      {"x=9999999\nwidth=800\nheight=600\n", true},  // a wild position is left out
      {"", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParsePlacement(c.text, p), c.ok) << c.text;
  EXPECT_EQ(p.x, 0);
}

TEST(Comforts, PadLinesOfScriptedInput) {
  TInputScript s;
  std::string error;
  ASSERT_TRUE(ParseInputScript("2 pad A\n3 paddown start\n4 padup START\n5 stick -32768 100\n", s, &error)) << error;
  ASSERT_EQ(s.events.size(), 6u);
  EXPECT_EQ(s.events[0].event.kind, TEventKind::PadDown);
  EXPECT_EQ(s.events[0].event.pad, TPadButton::A);
  EXPECT_EQ(s.events[1].step, 3);  // the release of "pad" (step 3), before paddown's line
  EXPECT_EQ(s.events[1].event.kind, TEventKind::PadUp);
  EXPECT_EQ(s.events[4].event.axis, TPadAxis::LeftX);
  EXPECT_EQ(s.events[4].event.value, -32768);
  EXPECT_EQ(s.events[5].event.value, 100);
  for (const char* bad : {"1 pad\n", "1 pad z\n", "1 stick 0\n", "1 stick 40000 0\n", "1 padup a b\n", "1 padplug x\n"})
    EXPECT_FALSE(ParseInputScript(bad, s, &error)) << bad;
}

TEST(Comforts, ThePadMovesThePointerAndClicks) {
  TTitle t;
  // No control holds the keyboard: the d-pad walks the pointer from the centre (2 pixels a
  // step at first), A clicks there, B right-clicks, Start is Escape, the stick at full
  // deflection moves 13 pixels a step.
  TRig r(t, "2 paddown right\n4 padup right\n5 pad a\n7 pad b\n9 pad start\n11 stick 32767 0\n12 stick 0 0\n13 pad a\n");
  r.player->Run(15);
  const std::vector<std::string> want = {"move 34,24", "move 36,24", "down 1",     "up",     "down 2", "up",
                                         "key 27",     "keyup 27",   "move 49,24", "down 1", "up"};
  auto first = std::find(r.log.begin(), r.log.end(), want[0]);
  EXPECT_EQ(std::vector<std::string>(first, r.log.end()), want);
  // A pad pulled out while it holds a button and the stick lets go of both; plugged in,
  // it says so.
  TRig u(t, "2 padplug\n3 paddown b\n3 stick -32768 0\n5 padunplug\n");
  u.player->Run(7);
  EXPECT_EQ(u.log, (std::vector<std::string>{"move 32,24", "down 2", "move 19,24", "move 6,24", "up"}));
  EXPECT_NE(u.player->Comforts()->Note().find("removed"), std::string::npos);
}

TEST(Comforts, WhereAControlHasTheKeyboardThePadSendsKeys) {
  TTitle t;
  TRig r(t, "2 pad a\n4 pad b\n6 pad down\n8 stick 32767 0\n9 stick 0 0\n");
  TKestBaseList* objects = r.player->Objects();
  auto* box = objects->Create<TKestControl>();
  box->SetBounds(0, 0, 8, 8);
  box->SetParent(objects->ActiveScreen());
  box->SetHandleKey(true);
  objects->Input().SetFocus(box);
  ASSERT_EQ(objects->Input().FocusedControl(), box);
  r.player->Run(10);
  // Enter, Escape and an arrow key; the stick still moves the pointer.
  EXPECT_EQ(r.log, (std::vector<std::string>{"key 13", "keyup 13", "key 27", "keyup 27", "key 40", "keyup 40",
                                             "move 45,24"}));
}

TEST(Comforts, SpeechSoundIsMadeFromTheSynthesisersWave) {
  // 8 frames of 22,050 Hz mono become 16 frames of 44,100 Hz stereo, interpolated.
  std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a',
                              0xFF, 0xFF, 0xFF, 0xFF};  // the size left open, as from a pipe
  for (int16_t v : {0, 1000, 2000, 3000, -4000, 0, 0, 0}) {
    wav.push_back(uint8_t(v & 0xFF));
    wav.push_back(uint8_t((v >> 8) & 0xFF));
  }
  std::vector<TStereoFrame> out;
  ASSERT_TRUE(WaveToStereo44k(wav.data(), wav.size(), 1000, out));
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out[1], (TStereoFrame{500, 500}));
  EXPECT_EQ(out[2], (TStereoFrame{1000, 1000}));
  EXPECT_EQ(out[7], (TStereoFrame{-500, -500}));
  ASSERT_TRUE(WaveToStereo44k(wav.data(), wav.size(), 5, out));
  EXPECT_EQ(out.size(), 5u);
  // Damaged or foreign files are refused.
  std::vector<uint8_t> bad = wav;
  bad[20] = 3;  // float samples
  EXPECT_FALSE(WaveToStereo44k(bad.data(), bad.size(), 1000, out));
  for (size_t cut : {0u, 11u, 20u, 30u}) EXPECT_FALSE(WaveToStereo44k(wav.data(), cut, 1000, out)) << cut;
}

TEST(Comforts, AJapanesePageIsSpokenAsSound) {
  const TSpeechEngine engine = FindSpeechEngine();
  ASSERT_NE(engine.kind, TSpeechEngine::TKind::None) << "scripts/install-deps.sh installs espeak-ng";
  std::string error;
  // 灯台の光がゆっくりと回っている。
  const std::vector<TStereoFrame> frames =
      Synthesize(engine, "\xE7\x81\xAF\xE5\x8F\xB0\xE3\x81\xAE\xE5\x85\x89\xE3\x81\x8C\xE3\x82\x86\xE3\x81\xA3\xE3\x81\x8F"
                         "\xE3\x82\x8A\xE3\x81\xA8\xE5\x9B\x9E\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x84\xE3\x82\x8B\xE3\x80\x82",
                 &error);
  ASSERT_FALSE(frames.empty()) << error;
  int peak = 0;
  for (const TStereoFrame& f : frames) peak = std::max(peak, std::abs(int(f.l)));
  EXPECT_GT(peak, 3000);
  EXPECT_GT(frames.size(), size_t(kAudioRate / 2));  // more than half a second of speech
}

TEST(Comforts, MutingFadesTheSoundOutAndBackWithoutAClick) {
  TMuteRamp ramp;
  std::vector<TStereoFrame> out(1000, TStereoFrame{10000, -10000});
  ramp.Apply(out.data(), 1000);
  EXPECT_EQ(out[999], (TStereoFrame{10000, -10000}));  // not muted: untouched
  ramp.Set(true);
  ramp.Apply(out.data(), 1000);
  EXPECT_EQ(out[0].l, 10000 * 440 / 441);
  for (int i = 1; i < 1000; ++i) {
    ASSERT_LE(out[size_t(i)].l, out[size_t(i) - 1].l) << i;
    ASSERT_LE(out[size_t(i - 1)].l - out[size_t(i)].l, 23) << i;  // never a jump
  }
  EXPECT_EQ(out[440], (TStereoFrame{0, 0}));
  ramp.Set(false);
  out.assign(1000, TStereoFrame{10000, -10000});
  ramp.Apply(out.data(), 1000);
  EXPECT_EQ(out[0].l, 10000 / 441);
  EXPECT_EQ(out[440], (TStereoFrame{10000, -10000}));
}
