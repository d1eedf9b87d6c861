// The SDL backend on SDL's dummy video driver: no display needed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/sdl/sdl_host.h"

#include <SDL.h>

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
