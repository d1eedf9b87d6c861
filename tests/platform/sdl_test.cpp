// The SDL backend on SDL's dummy video driver: no display needed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_host.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace kest;

TEST(SdlBackend, WindowOpensAndPresentsOnTheDummyDriver) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::string error;
  auto host = MakeSdlHost(&error);
  ASSERT_NE(host, nullptr) << error;
  EXPECT_FALSE(host->Headless());
  auto window = host->windows->CreateWindow(64, 48, "\x8C\x78\x8D\x90");  // 警告
  std::vector<uint32_t> px(64 * 48, 0xFF204060);
  window->Present({px.data(), 64, 48, 64});
  px.assign(32 * 16, 0xFF0000FF);
  window->Present({px.data(), 32, 16, 32});  // another size
  EXPECT_EQ(window->LastFrame().width, 32);
  EXPECT_EQ(window->LastFrame().pixels.front(), 0xFF0000FFu);
  window->SetCaption("Kest");
  window->SetFullScreen(true);
  window->SetFullScreen(false);
  TInputEvent e;
  int n = 0;
  while (window->PollEvent(e) && n < 100) ++n;
  window.reset();
}

// Events the window takes from SDL come out in the frame's pixels and Windows key codes.
TEST(SdlBackend, PointerAndKeysComeOutInFramePixelsAndKeyCodes) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::string error;
  auto host = MakeSdlHost(&error);
  ASSERT_NE(host, nullptr) << error;
  auto window = host->windows->CreateWindow(64, 48, "Kest");
  std::vector<uint32_t> px(64 * 48, 0xFF204060);
  window->Present({px.data(), 64, 48, 64});
  TInputEvent e;
  while (window->PollEvent(e)) {
  }
  window->SetClientSize(128, 96);  // the picture twice as large
  while (window->PollEvent(e)) {
  }
  const TFrameRect area = window->FrameArea();
  ASSERT_EQ(area.width, 128);
  auto push = [](SDL_Event ev) { ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError(); };
  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.x = 65;
  m.motion.y = 49;
  push(m);
  SDL_Event b{};
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.button = SDL_BUTTON_RIGHT;
  b.button.x = 127;
  b.button.y = 95;
  push(b);
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.keysym.scancode = SDL_SCANCODE_RETURN;
  k.key.keysym.sym = SDLK_RETURN;
  k.key.repeat = 1;
  push(k);
  std::vector<TInputEvent> got;
  for (int n = 0; n < 100 && window->PollEvent(e); ++n) got.push_back(e);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, TEventKind::MouseMove);
  EXPECT_EQ(got[0].x, 32);
  EXPECT_EQ(got[0].y, 24);
  EXPECT_EQ(got[1].kind, TEventKind::MouseDown);
  EXPECT_EQ(got[1].button, TMouseButton::Right);
  EXPECT_EQ(got[1].x, 63);
  EXPECT_EQ(got[1].y, 47);
  EXPECT_EQ(got[2].kind, TEventKind::KeyDown);
  EXPECT_EQ(got[2].vk, 13);
  EXPECT_TRUE(got[2].repeat);
  // A cursor picture, then the arrow again (the dummy driver may have no cursors at all).
  TCursorImage c;
  c.width = c.height = 2;
  c.pixels.assign(4, 0xFFFFFFFFu);
  window->SetCursor(&c);
  window->SetCursor(nullptr);
  window.reset();
}

// The input method: off until a text box asks for it; its composition and its commit come
// out in CP932, the composition's caret in bytes.
TEST(SdlBackend, TheInputMethodIsOnOnlyWhenAskedAndItsTextComesOutInShiftJis) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::string error;
  auto host = MakeSdlHost(&error);
  ASSERT_NE(host, nullptr) << error;
  auto window = host->windows->CreateWindow(64, 48, "Kest");
  TInputEvent e;
  while (window->PollEvent(e)) {
  }
  EXPECT_FALSE(SDL_IsTextInputActive());
  window->StartTextInput();
  EXPECT_TRUE(SDL_IsTextInputActive());
  window->SetTextInputRect(TTextInputRect{10, 10, 1, 12});
  auto push = [](SDL_Event ev) { ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError(); };
  SDL_Event c{};
  c.type = SDL_TEXTEDITING;
  std::strcpy(c.edit.text, "\xE3\x81\xAF\xE3\x82\x8B");  // two kana, the caret after the first
  c.edit.start = 1;
  push(c);
  SDL_Event x{};
  x.type = SDL_TEXTEDITING_EXT;
  x.editExt.text = SDL_strdup("\xE3\x81\xAF");
  x.editExt.start = 1;
  push(x);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  std::strcpy(t.text.text, "\xE9\x99\xBD");  // one kanji
  push(t);
  std::vector<TInputEvent> got;
  for (int n = 0; n < 100 && window->PollEvent(e); ++n) got.push_back(e);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, TEventKind::Composition);
  EXPECT_EQ(got[0].text, "\x82\xCD\x82\xE9");
  EXPECT_EQ(got[0].caret, 2);
  EXPECT_EQ(got[1].kind, TEventKind::Composition);
  EXPECT_EQ(got[1].text, "\x82\xCD");
  EXPECT_EQ(got[1].caret, 2);
  EXPECT_EQ(got[2].kind, TEventKind::Text);
  EXPECT_EQ(got[2].text, "\x97\x7A");
  window->StopTextInput();
  EXPECT_FALSE(SDL_IsTextInputActive());
  window.reset();
}

// The SDL sound device on SDL's disk driver: the source is pulled on SDL's thread, what it
// gives reaches the driver's file, and the recording holds the same frames.
TEST(SdlBackend, SoundReachesTheDiskDriverAndTheRecording) {
  namespace fs = std::filesystem;
  const std::string raw = (fs::temp_directory_path() / ("kest_sdl_" + std::to_string(getpid()) + ".raw")).string();
  const std::string wav = raw + ".wav";
  const char* was = std::getenv("SDL_AUDIODRIVER");
  const std::string driverBefore = was ? was : "";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  struct TTone : TAudioSource {
    std::atomic<int> calls{0};
    void Render(TStereoFrame* out, int n) override {
      for (int i = 0; i < n; ++i) out[i] = {1200, -1200};
      ++calls;
    }
  } tone;
  {
    std::unique_ptr<TAudioDevice> dev = MakeSdlAudioDevice();
    std::string error;
    ASSERT_TRUE(dev->RecordTo(wav, &error)) << error;
    EXPECT_FALSE(dev->PulledByCaller());
    dev->Start(&tone);
    EXPECT_EQ(dev->Problem(), "") << dev->Describe();
    EXPECT_NE(dev->Describe().find("disk"), std::string::npos);
    for (int i = 0; i < 200 && tone.calls < 6; ++i) {
      SDL_Delay(10);
      dev->Advance();
    }
    dev->Stop();
    const int calls = tone.calls;
    SDL_Delay(50);
    EXPECT_EQ(tone.calls, calls);  // no longer called after Stop
    EXPECT_GE(calls, 6);
    ASSERT_TRUE(dev->FinishRecording(&error)) << error;
  }
  if (was) setenv("SDL_AUDIODRIVER", driverBefore.c_str(), 1);
  else unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  std::ifstream r(raw, std::ios::binary), w(wav, std::ios::binary);
  std::vector<char> rb((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
  std::vector<char> wb((std::istreambuf_iterator<char>(w)), std::istreambuf_iterator<char>());
  fs::remove(raw);
  fs::remove(wav);
  // SDL writes silence of its own while the device opens paused, before it ever calls us:
  // the tone starts after that.
  size_t at = 0;
  while (at + 4 <= rb.size() && rb[at] == 0 && rb[at + 1] == 0 && rb[at + 2] == 0 && rb[at + 3] == 0) at += 4;
  ASSERT_GE(rb.size(), at + 6u * 4096);
  int16_t first[2];
  std::memcpy(first, rb.data() + at, 4);
  EXPECT_EQ(first[0], 1200);
  EXPECT_EQ(first[1], -1200);
  // The recording holds what our device sent: the tone, then the silence after Stop.
  ASSERT_GT(wb.size(), 44u + 6u * 4096);
  int16_t rec[2];
  std::memcpy(rec, wb.data() + 44, 4);
  EXPECT_EQ(rec[0], 1200);
  EXPECT_EQ(std::memcmp(rb.data() + at, wb.data() + 44, 6 * 4096), 0);
}
