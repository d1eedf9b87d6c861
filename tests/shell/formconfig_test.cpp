// The settings dialog and game.ini: the file kept as it was but for the two keys, written
// without ever being half written, and the dialog played with the keys and the mouse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fake/fake_services.h"
#include "platform/vkeys.h"
#include "shell/formconfig.h"
#include "shell/gameini.h"

using namespace kest;
namespace fs = std::filesystem;

namespace {

struct TTempDir {
  std::string dir;
  TTempDir() {
    char tmpl[] = "/tmp/kestconfig-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TTempDir() { fs::remove_all(dir); }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

TEST(GameIniWrite, OnlyTheKeyChanges) {
  struct TCase {
    const char* before;
    const char* key;
    const char* value;
    const char* after;
  };
  const TCase cases[] = {
      // The key's line keeps everything up to "="; other lines, sections and endings stay.
      {"; mine\r\n[Video]\r\nUseWMP=1\r\n[Sound]\r\nDelayTime=250\r\nDirectSound=1\r\n\r\n[Font]\r\nFace=x\r\n",
       "DelayTime", "200",
       "; mine\r\n[Video]\r\nUseWMP=1\r\n[Sound]\r\nDelayTime=200\r\nDirectSound=1\r\n\r\n[Font]\r\nFace=x\r\n"},
      {"[sound]\n  delaytime = 250  \n", "DelayTime", "300", "[sound]\n  delaytime = 300\n"},
      // A missing key follows the section's last entry, before blank lines and comments.
      {"[Sound]\r\nDelayTime=300\r\n\r\n; next\r\n[Video]\r\n", "DirectSound", "0",
       "[Sound]\r\nDelayTime=300\r\nDirectSound=0\r\n\r\n; next\r\n[Video]\r\n"},
      {"[Sound]\n[Video]\nUseWMP=0\n", "DirectSound", "1", "[Sound]\nDirectSound=1\n[Video]\nUseWMP=0\n"},
      {"[Sound]\nDelayTime=300", "DirectSound", "1", "[Sound]\nDelayTime=300\nDirectSound=1"},
      // The first of repeated keys and sections is the one readers take, and the one set.
      {"[Sound]\nA=1\n[Video]\n[SOUND]\nDirectSound=1\nDirectSound=0\n", "DirectSound", "0",
       "[Sound]\nA=1\n[Video]\n[SOUND]\nDirectSound=0\nDirectSound=0\n"},
      {"[Sound]\nA=1\n[Video]\nB=2\n[Sound]\nC=3\n", "DirectSound", "0",
       "[Sound]\nA=1\nDirectSound=0\n[Video]\nB=2\n[Sound]\nC=3\n"},
      // Comments and keys of other sections never match.
      {"[Video]\nDelayTime=1\n[Sound]\n;DelayTime=2\n", "DelayTime", "500",
       "[Video]\nDelayTime=1\n[Sound]\nDelayTime=500\n;DelayTime=2\n"},
      // A missing section goes at the end, in the text's own line ending (CR LF in a new text).
      {"[Video]\nUseWMP=1", "DelayTime", "100", "[Video]\nUseWMP=1\n[Sound]\nDelayTime=100\n"},
      {"", "DirectSound", "1", "[Sound]\r\nDirectSound=1\r\n"},
  };
  for (const TCase& c : cases) {
    const std::string out = SetIniValue(c.before, "Sound", c.key, c.value);
    EXPECT_EQ(out, c.after) << c.before;
    EXPECT_EQ(TIniText(out).Read("Sound", c.key).value_or("?"), c.value) << out;
  }
}

TEST(GameIniWrite, ReplacesAtomicallyKeepingModeAndLinks) {
  TTempDir t;
  const std::string ini = t / "game.ini";
  WriteAll(ini, "old");
  ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFileAtomically(ini, "new text", &error)) << error;
  EXPECT_EQ(ReadAll(ini), "new text");
  struct stat st{};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A link keeps pointing at its file, which gets the new text.
  fs::create_directory(t / "real");
  WriteAll(t / "real/game.ini", "a");
  fs::create_symlink("real/game.ini", t / "link.ini");
  ASSERT_TRUE(ReplaceFileAtomically(t / "link.ini", "b", &error)) << error;
  EXPECT_TRUE(fs::is_symlink(t / "link.ini"));
  EXPECT_EQ(ReadAll(t / "real/game.ini"), "b");
  // Failures leave nothing behind and say where.
  EXPECT_FALSE(ReplaceFileAtomically(t / "missing/game.ini", "x", &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  fs::create_directory(t / "dir.ini");
  EXPECT_FALSE(ReplaceFileAtomically(t / "dir.ini", "x", &error));
  for (const auto& e : fs::recursive_directory_iterator(t.dir))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();  // no temporary file is left
}

TEST(GameIniWrite, TitleFolderFirstThenBesideThePlayer) {
  TTempDir t;
  fs::create_directories(t / "title");
  fs::create_directories(t / "bin");
  TGameIniPlace p = LocateGameIni(t / "title", t / "bin");
  EXPECT_FALSE(p.exists);
  EXPECT_EQ(p.path, t / "title/game.ini");
  WriteAll(t / "bin/game.ini", "[Sound]\n");
  p = LocateGameIni(t / "title", t / "bin");
  EXPECT_TRUE(p.exists);
  EXPECT_EQ(p.path, t / "bin/game.ini");
  WriteAll(t / "title/GAME.INI", "[Sound]\n");
  p = LocateGameIni(t / "title", t / "bin");
  EXPECT_TRUE(p.exists);
  EXPECT_EQ(p.path, t / "title/GAME.INI");
  EXPECT_EQ(TitleFolderOf({t / "title"}, "/x/kestplay"), t / "title");
  EXPECT_EQ(TitleFolderOf({}, t / "bin/kestplay"), t / "bin");
}

namespace {

// The dialog on a headless window at scale 2, with its input handed in directly.
struct TDialog {
  TFakeHost f;
  std::unique_ptr<TWindow> window = f.host->windows->CreateWindow(540, 358, TFormConfig::kCaption);
  TPlayerClock state;
  TFormConfig d;
  explicit TDialog(const std::string& ini, TInputScript script = {})
      : f(MakeFakeHost(std::move(script))), d(*f.clock, *window, state, ini, 2, f.messageBoxes) {}

  void Down(int vk) { d.Handle(TInputEvent::Key(TEventKind::KeyDown, vk)); }
  void Up(int vk) { d.Handle(TInputEvent::Key(TEventKind::KeyUp, vk)); }
  void Key(int vk) {
    Down(vk);
    Up(vk);
  }
  void Alt(int vk) {
    Down(VK_MENU);
    Key(vk);
    Up(VK_MENU);
  }
  void ShiftTab() {
    Down(VK_SHIFT);
    Key(VK_TAB);
    Up(VK_SHIFT);
  }
  // Mouse at a point given at scale 1.
  void Mouse(TEventKind k, int x, int y) { d.Handle(TInputEvent::Mouse(k, 2 * x, 2 * y, TMouseButton::Left)); }
  void Click(int x, int y) {
    Mouse(TEventKind::MouseDown, x, y);
    Mouse(TEventKind::MouseUp, x, y);
  }
  void Click(TFormConfig::TControl c) {
    const TRect r = TFormConfig::Bounds(c);
    Click((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  }
};

}  // namespace

// The four cases of the old dialog: no file, a delay between positions, cancel, and the
// player's own reading of a delay below the range.
TEST(FormConfig, NoFileGivesTheDefaultsAndCancelWritesNothing) {
  TTempDir t;
  TDialog g(t / "game.ini");
  EXPECT_TRUE(g.d.Checked());
  EXPECT_FALSE(g.d.Enabled(TFormConfig::TrackBuff));
  EXPECT_EQ(g.d.InfoText(), "500ms");
  EXPECT_EQ(g.d.Focus(), TFormConfig::CheckSound);
  g.Click(TFormConfig::btnCancel);
  EXPECT_EQ(g.d.Result(), TFormConfig::TResult::Cancelled);
  EXPECT_FALSE(fs::exists(t / "game.ini"));

  // Cancel leaves a file byte for byte, whatever was changed before it.
  const std::string before = "[Sound]\nDirectSound=1\nDelayTime=250\n";
  WriteAll(t / "game.ini", before);
  TDialog h(t / "game.ini");
  h.Alt('S');
  h.Key(VK_ESCAPE);
  EXPECT_EQ(h.d.Result(), TFormConfig::TResult::Cancelled);
  EXPECT_EQ(ReadAll(t / "game.ini"), before);
  EXPECT_EQ(ReadGameIni("[Sound]\nDelayTime=50\n").DelayTime, 100);
}

TEST(FormConfig, DelayBetweenPositionsIsWrittenAsTheTrackBarShowsIt) {
  TTempDir t;
  WriteAll(t / "game.ini", "[Sound]\r\nDirectSound=0\r\nDelayTime=250\r\n");
  TDialog g(t / "game.ini");
  EXPECT_FALSE(g.d.Checked());
  EXPECT_TRUE(g.d.Enabled(TFormConfig::TrackBuff));
  EXPECT_EQ(g.d.Position(), 2);
  EXPECT_EQ(g.d.InfoText(), "200ms");
  g.Key(VK_RETURN);
  EXPECT_EQ(g.d.Result(), TFormConfig::TResult::Saved);
  EXPECT_EQ(ReadAll(t / "game.ini"), "[Sound]\r\nDirectSound=0\r\nDelayTime=200\r\n");
  // Values out of the track bar's range hold at its ends.
  for (auto [text, pos] : {std::pair{"DelayTime=1234", 5}, {"DelayTime=50", 1}, {"DelayTime=-900", 1}}) {
    WriteAll(t / "game.ini", std::string("[Sound]\nDirectSound=0\n") + text + "\n");
    EXPECT_EQ(TDialog(t / "game.ini").d.Position(), pos) << text;
  }
}

TEST(FormConfig, OkKeepsTheOtherSections) {
  TTempDir t;
  const std::string before =
      "; written by hand\r\n[Video]\r\nUseWMP=1\r\nScale=integer\r\n\r\n[Discs]\r\nDisc1=../cd2\r\n\r\n"
      "[Sound]\r\nCDAudioFolder=music\r\n";
  WriteAll(t / "game.ini", before);
  TDialog g(t / "game.ini");
  g.Click(TFormConfig::CheckSound);  // off: the delay controls come on
  EXPECT_TRUE(g.d.Enabled(TFormConfig::TrackBuff));
  g.Click(TFormConfig::btnOK);
  EXPECT_EQ(g.d.Result(), TFormConfig::TResult::Saved);
  EXPECT_EQ(ReadAll(t / "game.ini"), before + "DirectSound=0\r\nDelayTime=500\r\n");
  const TGameIni s = ReadGameIni(ReadAll(t / "game.ini"));
  EXPECT_TRUE(s.UseWMP);
  EXPECT_EQ(s.CDAudioFolder, "music");
  EXPECT_FALSE(s.DirectSound);
}

TEST(FormConfig, KeyboardAlone) {
  TTempDir t;
  TDialog g(t / "game.ini");
  using C = TFormConfig;
  // The tab order passes over the disabled track bar, both ways; the arrows walk it too.
  std::vector<C::TControl> seen;
  for (int k = 0; k < 4; ++k) {
    g.Key(VK_TAB);
    seen.push_back(g.d.Focus());
  }
  EXPECT_EQ(seen, (std::vector<C::TControl>{C::btnOK, C::btnCancel, C::CheckSound, C::btnOK}));
  g.ShiftTab();
  EXPECT_EQ(g.d.Focus(), C::CheckSound);
  g.Key(VK_RIGHT);
  EXPECT_EQ(g.d.Focus(), C::btnOK);
  g.Key(VK_UP);
  EXPECT_EQ(g.d.Focus(), C::CheckSound);
  // Alt+D does nothing while its track bar is off; Space ticks the box off.
  g.Alt('D');
  EXPECT_EQ(g.d.Focus(), C::CheckSound);
  g.Key(VK_SPACE);
  EXPECT_FALSE(g.d.Checked());
  // Now the track bar is last in the tab order, and Alt+D reaches it.
  g.ShiftTab();
  EXPECT_EQ(g.d.Focus(), C::TrackBuff);
  g.Key(VK_TAB);
  EXPECT_EQ(g.d.Focus(), C::CheckSound);
  g.Alt('D');
  EXPECT_EQ(g.d.Focus(), C::TrackBuff);
  // On the track bar the arrows, the page keys, Home and End move the thumb.
  for (auto [vk, pos] : {std::pair{VK_HOME, 1}, {VK_RIGHT, 2}, {VK_DOWN, 3}, {VK_NEXT, 4}, {VK_RIGHT, 5},
                         {VK_RIGHT, 5}, {VK_LEFT, 4}, {VK_UP, 3}, {VK_PRIOR, 2}, {VK_END, 5}, {VK_LEFT, 4}}) {
    g.Key(vk);
    EXPECT_EQ(g.d.Position(), pos) << VkName(vk);
  }
  EXPECT_EQ(g.d.InfoText(), "400ms");
  // Alt+S ticks the box again: the track bar goes off and the keyboard with it.
  g.Alt('S');
  EXPECT_TRUE(g.d.Checked());
  EXPECT_EQ(g.d.Focus(), C::CheckSound);
  // S alone works too (Ctrl+S does nothing); Enter on the check box presses OK.
  g.Down(VK_CONTROL);
  g.Key('S');
  g.Up(VK_CONTROL);
  EXPECT_TRUE(g.d.Checked());
  g.Key('S');
  EXPECT_FALSE(g.d.Checked());
  g.Key(VK_RETURN);
  EXPECT_EQ(g.d.Result(), C::TResult::Saved);
  EXPECT_EQ(ReadAll(t / "game.ini"), "[Sound]\r\nDirectSound=0\r\nDelayTime=400\r\n");

  // Enter on Cancel cancels; Space on a button clicks it when let go.
  TDialog h(t / "game.ini");
  h.Key(VK_TAB);
  h.Key(VK_TAB);
  ASSERT_EQ(h.d.Focus(), C::btnCancel);
  h.Key(VK_RETURN);
  EXPECT_EQ(h.d.Result(), C::TResult::Cancelled);
  TDialog k(t / "game.ini");
  k.Key(VK_TAB);
  k.Down(VK_SPACE);
  EXPECT_EQ(k.d.Result(), C::TResult::Open);
  k.Up(VK_SPACE);
  EXPECT_EQ(k.d.Result(), C::TResult::Saved);
}

TEST(FormConfig, Mouse) {
  TTempDir t;
  WriteAll(t / "game.ini", "[Sound]\nDirectSound=0\nDelayTime=300\n");
  TDialog g(t / "game.ini");
  using C = TFormConfig;
  // The thumb follows a drag to the nearest tick, and takes the keyboard.
  const TPoint p3 = C::ThumbCentre(3);
  g.Mouse(TEventKind::MouseDown, p3.X, p3.Y);
  EXPECT_EQ(g.d.Focus(), C::TrackBuff);
  g.Mouse(TEventKind::MouseMove, C::ThumbCentre(5).X - 20, p3.Y + 30);
  EXPECT_EQ(g.d.Position(), 5);
  g.Mouse(TEventKind::MouseUp, C::ThumbCentre(1).X, p3.Y);
  EXPECT_EQ(g.d.Position(), 1);
  // A press beside the thumb pages one step toward the pointer.
  g.Click(C::ThumbCentre(4).X, p3.Y);
  EXPECT_EQ(g.d.Position(), 2);
  // A press on OK let go elsewhere clicks nothing.
  const TRect ok = C::Bounds(C::btnOK);
  g.Mouse(TEventKind::MouseDown, ok.Left + 5, ok.Top + 5);
  g.Mouse(TEventKind::MouseUp, ok.Left - 5, ok.Top + 5);
  EXPECT_EQ(g.d.Result(), C::TResult::Open);
  EXPECT_EQ(g.d.Focus(), C::btnOK);
  // The caption of the check box is part of it; the disabled track bar takes no clicks.
  g.Click(C::Bounds(C::CheckSound).Right - 3, C::Bounds(C::CheckSound).Top + 8);
  EXPECT_TRUE(g.d.Checked());
  g.Click(p3.X, p3.Y);
  EXPECT_EQ(g.d.Position(), 2);
  EXPECT_EQ(g.d.Focus(), C::CheckSound);
  // Closing the window cancels.
  g.d.Handle(TInputEvent::Of(TEventKind::Close));
  EXPECT_EQ(g.d.Result(), C::TResult::Cancelled);
  EXPECT_EQ(ReadAll(t / "game.ini"), "[Sound]\nDirectSound=0\nDelayTime=300\n");
}

// A press held on the track bar beside the thumb pages at once, again after 300 ms, then
// every 100 ms, until the thumb reaches the pointer or the button is let go.
TEST(FormConfig, HeldPressOnTheTrackBarRepeats) {
  TTempDir t;
  WriteAll(t / "game.ini", "[Sound]\nDirectSound=0\nDelayTime=100\n");
  const TPoint end = TFormConfig::ThumbCentre(5);
  for (auto [release, pos] : {std::pair{20, 2}, {21, 3}, {28, 4}, {60, 5}}) {
    const std::string x = std::to_string(2 * end.X), y = std::to_string(2 * end.Y);
    TInputScript script;
    std::string error;
    ASSERT_TRUE(ParseInputScript("1 down left " + x + " " + y + "\n" + std::to_string(release) + " up left " + x +
                                     " " + y + "\n",
                                 script, &error))
        << error;
    TDialog g(t / "game.ini", std::move(script));
    g.d.Run(70);
    EXPECT_EQ(g.d.Position(), pos) << "let go before step " << release;
  }
}

TEST(FormConfig, AFileThatCannotBeWrittenKeepsTheDialogOpen) {
  TTempDir t;
  // A folder that is not there.
  TDialog g(t / "gone/game.ini");
  g.Key(VK_RETURN);
  EXPECT_EQ(g.d.Result(), TFormConfig::TResult::Open);
  EXPECT_NE(g.d.WriteError().find("gone"), std::string::npos) << g.d.WriteError();
  ASSERT_EQ(g.f.messageBoxes->shown.size(), 1u);
  EXPECT_EQ(g.f.messageBoxes->shown[0].caption, kCaptionWarning);
  g.Key(VK_ESCAPE);
  EXPECT_EQ(g.d.Result(), TFormConfig::TResult::Cancelled);
  // A game.ini that is there but cannot be read is not replaced.
  fs::create_directory(t / "game.ini");
  TDialog h(t / "game.ini");
  h.Key(VK_RETURN);
  EXPECT_EQ(h.d.Result(), TFormConfig::TResult::Open);
  EXPECT_TRUE(fs::is_directory(t / "game.ini"));
}

TEST(FormConfig, ScaleForTheDesktop) {
  EXPECT_EQ(TFormConfig::ScaleForDesktop(768), 1);
  EXPECT_EQ(TFormConfig::ScaleForDesktop(1080), 2);
  EXPECT_EQ(TFormConfig::ScaleForDesktop(2160), 4);
  EXPECT_EQ(TFormConfig::ScaleForDesktop(0), 2);
}
