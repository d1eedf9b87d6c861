// The player as a program: exit codes, headless runs, screenshots.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/pagetext.h"
#include "engine/projfile.h"
#include "common/sjis.h"
#include "platform/instance_lock.h"
#include "platform/png.h"
#include "platform/user_folders.h"
#include "shell/startup.h"
#include "shell/idle_frames.h"
#include "tests/support/golden.h"

using namespace kest;
namespace fs = std::filesystem;

namespace {

struct TRun {
  int status = -1;
  std::string out;  // stdout and stderr
};

TRun Kestplay(const std::string& args, const std::string& player = KESTPLAY_PATH) {
  TRun r;
  const std::string cmd = "SDL_VIDEODRIVER=dummy '" + player + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string Temp(const char* name) {
  return (fs::temp_directory_path() / ("kestplay_" + std::to_string(getpid()) + "_" + name)).string();
}

// Runs without a title play the demo beside the player: their save file goes to a folder
// of this test's own, not beside the player where other tests run the demo at the same time.
std::string SaveDir() { return " --save-dir '" + Temp("saves") + "'"; }

}  // namespace

TEST(Kestplay, HelpAndBadOptions) {
  TRun help = Kestplay("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--screenshot F.png"), std::string::npos);
  TRun bad = Kestplay("--bogus");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("unknown option \"--bogus\""), std::string::npos);
}

// A player alone in its folder (no title, no demo beside it) shows its idle frames.
TEST(Kestplay, HeadlessRunWritesTheLastFrame) {
  const fs::path lone = Temp("lone");
  fs::create_directories(lone);
  const std::string player = (lone / "kestplay").string();
  fs::copy_file(KESTPLAY_PATH, player, fs::copy_options::overwrite_existing);
  const std::string png = Temp("shot.png");
  TRun r = Kestplay("--headless --frames 20 --screenshot '" + png + "'", player);
  fs::remove_all(lone);
  ASSERT_EQ(r.status, 0) << r.out;
  TFrame f;
  std::string error;
  ASSERT_TRUE(ReadPng(png, f, &error)) << error;
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 480);
  EXPECT_EQ(f.pixels[size_t(TIdleFrames::kBarTop) * 640], TIdleFrames::kBar);
  EXPECT_EQ(f.pixels[0], TIdleFrames::kBackground);
  fs::remove(png);
  EXPECT_EQ(Kestplay("--headless --frames 1 --screenshot /nonexistent-dir/x.png" + SaveDir()).status, 1);
  fs::remove_all(Temp("saves"));
}

// The build puts the demo beside the player; with no title the player runs it.
TEST(Kestplay, WithoutATitleThePlayerRunsTheDemoBesideIt) {
  const fs::path demo = fs::path(KESTPLAY_PATH).parent_path() / "kestdemo";
  ASSERT_TRUE(fs::exists(demo)) << demo;
  const std::string png = Temp("demo.png"), vars = Temp("demo.vars");
  TRun r = Kestplay("--headless --frames 2 --screenshot '" + png + "' --dump-vars '" + vars + "'" + SaveDir());
  ASSERT_EQ(r.status, 0) << r.out;
  // The status record went where it was asked to, and not beside the player.
  EXPECT_TRUE(fs::exists(Temp("saves") + "/save.dat"));
  fs::remove_all(Temp("saves"));
  TFrame f;
  std::string error;
  ASSERT_TRUE(ReadPng(png, f, &error)) << error;
  EXPECT_EQ(f.width, 800);
  EXPECT_EQ(f.height, 600);
  std::ifstream in(vars);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("choice\t1\t0\n"), std::string::npos) << text;
  fs::remove(png);
  fs::remove(vars);
}

TEST(Kestplay, ScriptedCloseEndsARunWithoutAFrameLimit) {
  const std::string in = Temp("input.txt");
  std::ofstream(in) << "3 close\n";
  TRun r = Kestplay("--input '" + in + "'" + SaveDir());
  EXPECT_EQ(r.status, 0) << r.out;
  std::ofstream(in) << "3 fly\n";
  r = Kestplay("--input '" + in + "'" + SaveDir());
  fs::remove_all(Temp("saves"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("line 1: unknown command \"fly\""), std::string::npos) << r.out;
  fs::remove(in);
}

namespace {

struct TTitleDir {
  std::string dir = Temp("title");
  TTitleDir() { fs::create_directories(dir); }
  ~TTitleDir() { fs::remove_all(dir); }
};

void WriteKpb(const std::string& dir, const std::string& start) {
  TProjectSetting p;
  p.title = "\x83\x65\x83X\x83g";  // テスト
  p.width = 200;
  p.height = 120;
  p.startPage = start;
  TMemoryStream m;
  p.SaveToStream(m);
  m.SaveToFile(dir + "/kest.kpb");
}

}  // namespace

TEST(Kestplay, TitleFolders) {
  {
    TTitleDir t;  // nothing there
    TRun r = Kestplay("--headless --frames 2 '" + t.dir + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[\xE8\xAD\xA6\xE5\x91\x8A] \xE3\x83\x97\xE3\x83\xAD\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88"),
              std::string::npos)
        << r.out;  // [警告] プロジェクト...
  }
  {
    TTitleDir t;  // a project without its start page
    WriteKpb(t.dir, "start.ksb");
    TRun r = Kestplay("--headless --frames 2 '" + t.dir + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\xE3\x82\xB9\xE3\x82\xBF\xE3\x83\xBC\xE3\x83\x88"), std::string::npos) << r.out;  // スタート
  }
  {
    TTitleDir t;  // a runnable title: frames of its size
    WriteKpb(t.dir, "start.ksb");
    std::ofstream(t.dir + "/START.KSB") << "page";
    const std::string png = t.dir + "/shot.png";
    TRun r = Kestplay("--headless --frames 4 --trace --screenshot '" + png + "' '" + t.dir + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    TFrame f;
    std::string error;
    ASSERT_TRUE(ReadPng(png, f, &error)) << error;
    EXPECT_EQ(f.width, 200);
    EXPECT_EQ(f.height, 120);
    for (const char* step : {"trace FormCreate", "trace TProject.Create", "trace MediaInit", "trace Project.Free",
                             "trace FormClose"})
      EXPECT_NE(r.out.find(step), std::string::npos) << step;
    EXPECT_LT(r.out.find("trace TProject.Create"), r.out.find("trace MediaInit"));
    EXPECT_LT(r.out.find("trace Project.Free"), r.out.find("trace ParamMan.Free"));
  }
}

// The variables are written however the run ends: the frames run out, the window is
// closed, or the title ends itself (after its exit page).
TEST(Kestplay, VariablesAreDumpedWhenTheRunEnds) {
  TTitleDir t;
  TProjectSetting p;
  p.title = "Dump";
  p.width = 64;
  p.height = 48;
  p.startPage = "start.ksb";
  p.exitPage = "exit.ksb";
  p.vars.push_back(TParamData::Int("limit", 1000));
  TMemoryStream m;
  p.SaveToStream(m);
  m.SaveToFile(t.dir + "/kest.kpb");
  auto page = [&](const std::string& name, const std::string& text) {
    TPage pg;
    AssemblePage(text, pg);
    TMemoryStream b;
    pg.SaveToStream(b);
    b.SaveToFile(t.dir + "/" + name);
  };
  // One more a frame, until the limit; the title then ends itself.
  page("start.ksb", "chain on\nVarNew \"n\" int {0}\nWhile {n < limit}\n  Calc {n = n + 1}\n  DoEvent\nWhileLoop\nTerminate\n");
  page("exit.ksb", "chain on\nVarNew \"bye\" string {\"n=\" ++ n}\n");
  const std::string vars = t.dir + "/vars.txt";
  auto dumped = [&] {
    std::ifstream in(vars);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  TRun r = Kestplay("--headless --frames 6 --dump-vars '" + vars + "' '" + t.dir + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dumped(), "bye\t4\tn=6\nlimit\t1\t1000\nn\t1\t6\n");
  const std::string in = t.dir + "/input.txt";
  std::ofstream(in) << "4 close\n";  // the exit question is answered with its default, yes
  r = Kestplay("--input '" + in + "' --dump-vars '" + vars + "' '" + t.dir + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dumped(), "bye\t4\tn=3\nlimit\t1\t1000\nn\t1\t3\n");
  // The limit comes from the project; a short one lets the title end by itself.
  p.vars[0] = TParamData::Int("limit", 2);
  TMemoryStream m2;
  p.SaveToStream(m2);
  m2.SaveToFile(t.dir + "/kest.kpb");
  fs::remove(t.dir + "/save.dat");  // the status record would bring the old limit back
  r = Kestplay("--headless --dump-vars '" + vars + "' '" + t.dir + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dumped(), "bye\t4\tn=2\nlimit\t1\t2\nn\t1\t2\n");
  EXPECT_NE(Kestplay("--headless --frames 1 --dump-vars /nonexistent-dir/v.txt '" + t.dir + "'").status, 0);
  // A windowed player of the title holds its lock; a headless run beside it still plays.
  TXdgFolders folders;
  TFileInstanceLock held(DefaultLockFolder(folders.Runtime(), folders.Temp()));
  ASSERT_EQ(held.TryAcquire(Utf8ToCp932(InstanceName({t.dir}, KESTPLAY_PATH))), TLockResult::Acquired);
  fs::remove(vars);
  r = Kestplay("--headless --dump-vars '" + vars + "' '" + t.dir + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dumped(), "bye\t4\tn=2\nlimit\t1\t2\nn\t1\t2\n");
}

namespace {

// The frames of a WAV file the player wrote (its header checked), or -1.
int64_t WaveFrames(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto le32 = [&](size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  };
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" || std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt " ||
      le32(24) != 44100 || b[22] != 2 || b[34] != 16 || le32(40) != b.size() - 44 || le32(4) != b.size() - 8)
    return -1;
  return int64_t(b.size() - 44) / 4;
}

}  // namespace

// --audio-out holds what the mixer produced: a headless run of N frame steps exactly
// floor(44100 x 15 x N / 1000) frames, with either sound path; a run in a window what went
// to the device.
TEST(Kestplay, AudioOutHoldsTheWholeRun) {
  TTitleDir t;
  WriteKpb(t.dir, "start.ksb");
  std::ofstream(t.dir + "/START.KSB") << "page";
  const std::string wav = t.dir + "/out.wav";
  for (int n : {1, 7, 40}) {
    TRun r = Kestplay("--headless --frames " + std::to_string(n) + " --audio-out '" + wav + "' '" + t.dir + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(WaveFrames(wav), int64_t(44100) * 15 * n / 1000) << n;
  }
  std::ofstream(t.dir + "/game.ini") << "[Sound]\r\nDirectSound=0\r\nDelayTime=200\r\n";
  TRun r = Kestplay("--headless --frames 10 --audio-out '" + wav + "' '" + t.dir + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(WaveFrames(wav), 6615);
  r = Kestplay("--frames 5 --audio-out '" + wav + "' '" + t.dir + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_GE(WaveFrames(wav), 0);
  r = Kestplay("--headless --frames 2 --audio-out /nonexistent-dir/a.wav '" + t.dir + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("/nonexistent-dir/a.wav"), std::string::npos) << r.out;
}

namespace {
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
}  // namespace

// "TITLE /config" opens only the settings dialog (the title never shows), played here with
// the keyboard alone; OK writes the two keys into the title's game.ini and keeps the rest.
TEST(Kestplay, ConfigOpensOnlyTheSettingsDialog) {
  TTitleDir t;
  WriteKpb(t.dir, "start.ksb");
  std::ofstream(t.dir + "/START.KSB") << "page";
  const std::string ini = t.dir + "/game.ini";
  std::ofstream(ini, std::ios::binary) << "[Video]\r\nScale=integer\r\n";
  const std::string in = Temp("config-input.txt"), png = Temp("config.png");
  // Alt+S: the sound through the player's own output; Alt+D: to the delay; two steps
  // left; Tab to OK and Space on it.
  std::ofstream(in) << "2 keydown MENU\n2 key S\n3 keyup MENU\n4 keydown ALT\n4 key D\n5 keyup ALT\n"
                       "6 key LEFT\n7 key LEFT\n8 key TAB\n9 key TAB\n10 keydown SPACE\n11 keyup SPACE\n";
  TRun r = Kestplay("'" + t.dir + "' /config --input '" + in + "' --screenshot '" + png + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadText(ini), "[Video]\r\nScale=integer\r\n[Sound]\r\nDirectSound=0\r\nDelayTime=300\r\n");
  TFrame f;
  std::string error;
  ASSERT_TRUE(ReadPng(png, f, &error)) << error;
  EXPECT_EQ(f.width, 540);  // the dialog at twice its size on the headless full-HD desktop
  EXPECT_EQ(f.height, 358);
  // Esc through --config leaves the file as it is.
  std::ofstream(in) << "2 key S\n3 key ESCAPE\n";
  r = Kestplay("--config '" + t.dir + "' --input '" + in + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadText(ini), "[Video]\r\nScale=integer\r\n[Sound]\r\nDirectSound=0\r\nDelayTime=300\r\n");
  fs::remove(in);
  fs::remove(png);
}

// The dialog as drawn, against golden pictures: as it opens without a game.ini, and with
// the delay controls on and the keyboard on the track bar.
TEST(Kestplay, ConfigDialogLooksAsItsGoldens) {
  TTitleDir t;
  const std::string in = Temp("config-look.txt"), png = Temp("config-look.png");
  const fs::path golden = fs::path(KEST_SOURCE_DIR) / "tests/shell/golden";
  TRun r = Kestplay("'" + t.dir + "' --config --headless --frames 2 --screenshot '" + png + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  testing_support::ExpectSameAsGolden(png, golden / "config-dialog.png");
  EXPECT_FALSE(fs::exists(t.dir + "/game.ini"));
  std::ofstream(in) << "2 key S\n3 key D\n4 key LEFT\n";
  r = Kestplay("'" + t.dir + "' --config --input '" + in + "' --frames 6 --screenshot '" + png + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  testing_support::ExpectSameAsGolden(png, golden / "config-dialog-delay.png");
  fs::remove(in);
  fs::remove(png);
}
