/*
 * Hosts the player on SDL2. TSdlWindowSystem starts the video and controller subsystems, refuses
 * SDL's invisible drivers unless they were asked for, and makes windows. A TSdlWindow keeps a
 * streaming texture of the last frame and an optional overlay texture, both drawn by Render into
 * the viewport from OutputViewport. Points are mapped between window points, output pixels and
 * frame pixels, and SDL events become TInputEvents. TSdlMessageBoxes shows SDL message boxes over
 * the active window, and MakeSdlHost joins these with the clock, audio and desktop services into
 * one THost.
 */
#include "platform/sdl/sdl_host.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/sjis.h"
#include "common/types.h"
#include "platform/scaling.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_keys.h"

namespace kest {

namespace {

class TSdlWindow;

class TSdlWindowSystem : public TWindowSystem {
 public:
  TSdlWindowSystem() {
    // Keeps a full-screen window from minimising when focus moves elsewhere.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // Long compositions of the input method arrive whole.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw EKest(std::string("SDL: ") + SDL_GetError());
    // Game controllers: those plugged in now arrive as "added" events like later ones. A
    // machine without the subsystem just has no pads.
    pads_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    // With no display SDL falls back to a driver that shows nothing; only a user who asks
    // for it (SDL_VIDEODRIVER, as the tests do) gets it.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // The driver counts as asked for when SDL_VIDEODRIVER contains its name, e.g.
    // SDL_VIDEODRIVER=dummy keeps the dummy driver.
    if (driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")) &&
        !(asked && std::strstr(asked, driver))) {
      // A throwing constructor runs no destructor, so the subsystem is shut here.
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      throw EKest(std::string("only SDL's ") + driver + " driver");
    }
  }
  ~TSdlWindowSystem() override {
    if (pads_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  std::unique_ptr<TWindow> CreateWindow(int width, int height, std::string_view captionCp932) override;
  bool Headless() const override { return false; }
  // Always display 0. A 4-byte format is reported as 32 bits even where SDL counts only 24 colour
  // bits.
  TDisplayMode DesktopMode() const override {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) != 0) return {};
    return {m.w, m.h, SDL_BYTESPERPIXEL(m.format) == 4 ? 32 : int(SDL_BITSPERPIXEL(m.format)), m.refresh_rate};
  }
  // The window most recently created and not yet destroyed; message boxes use it as their parent.
  SDL_Window* Active() const { return active_; }
  void SetActive(SDL_Window* w) { active_ = w; }

 private:
  SDL_Window* active_ = nullptr;
  bool pads_ = false;
};

class TSdlWindow : public TWindow {
 public:
  // frameW_ and frameH_ start as the window size, so mapping works before the first frame arrives.
  // The first Render shows only black, since there is no texture yet.
  TSdlWindow(TSdlWindowSystem& system, int width, int height, std::string_view caption) : system_(system) {
    if (width <= 0 || height <= 0) throw EKest("SDL: bad window size");
    frameW_ = width;
    frameH_ = height;
    const std::string title = Cp932ToUtf8(caption);
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) throw EKest(std::string("SDL: ") + SDL_GetError());
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) {
      // The error is copied before SDL_DestroyWindow can replace it, and the window is destroyed
      // here because no destructor runs after a throw.
      const std::string why = SDL_GetError();
      SDL_DestroyWindow(window_);
      throw EKest("SDL: " + why);
    }
    system_.SetActive(window_);
    // The input method stays off until a text box takes typed text: keys are keys.
    SDL_StopTextInput();
    Render();
  }
  ~TSdlWindow() override {
    // Another window may have become active since; only this window's own entry is cleared.
    if (system_.Active() == window_) system_.SetActive(nullptr);
    if (cursor_) {
      // The default cursor goes back in before ours is freed, so SDL never holds a freed cursor.
      SDL_SetCursor(SDL_GetDefaultCursor());
      SDL_FreeCursor(cursor_);
    }
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad);
    if (overlayTexture_) SDL_DestroyTexture(overlayTexture_);
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
  }

  void SetCaption(std::string_view cp932) override { SDL_SetWindowTitle(window_, Cp932ToUtf8(cp932).c_str()); }
  void SetClientSize(int w, int h) override {
    if (w > 0 && h > 0) SDL_SetWindowSize(window_, w, h);
  }

  void Present(const TFrameView& f) override { PresentRects(f, {TFrameRect{0, 0, f.width, f.height}}); }

  // Frames with no pixels, no area or a stride shorter than the width are ignored.
  void PresentRects(const TFrameView& f, const std::vector<TFrameRect>& rects) override {
    if (!f.pixels || f.width <= 0 || f.height <= 0 || f.stride < f.width) return;
    const bool sameSize = texture_ && texW_ == f.width && texH_ == f.height;
    // Rects are passed on only when the texture already matches the frame. Otherwise
    // last_.AssignRects gets an empty list, and the rects it returns are what get uploaded.
    std::vector<TFrameRect> done = last_.AssignRects(f, sameSize ? rects : std::vector<TFrameRect>{});
    if (!sameSize) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
      if (!texture_) {
        std::fprintf(stderr, "kestplay: SDL: %s\n", SDL_GetError());
        return;
      }
      // The new texture needs the scale mode set again.
      ApplyScaleMode();
      texW_ = f.width;
      texH_ = f.height;
    }
    frameW_ = f.width;
    frameH_ = f.height;
    for (const TFrameRect& r : done) {
      const SDL_Rect sr{r.x, r.y, r.width, r.height};
      // Pixel (x, y) sits at y * stride + x in 32-bit units, and SDL's pitch is in bytes. E.g.
      // stride 640 and a rect at (10, 2) start 1290 pixels in, with a pitch of 2560.
      SDL_UpdateTexture(texture_, &sr, f.pixels + size_t(r.y) * size_t(f.stride) + size_t(r.x), f.stride * 4);
    }
    Render();
  }

  void SetScaleMode(TScaleMode mode) override {
    scale_ = mode;
    ApplyScaleMode();
    Render();
  }
  // The stage affects the viewport in full screen, so the picture is redrawn.
  void SetStageSize(int width, int height) override {
    TWindow::SetStageSize(width, height);
    Render();
  }

  std::vector<TDisplayMode> DisplayModes() const override {
    std::vector<TDisplayMode> out;
    // A window whose display cannot be found falls back to display 0.
    const int display = std::max(SDL_GetWindowDisplayIndex(window_), 0);
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
      SDL_DisplayMode m;
      if (SDL_GetDisplayMode(display, i, &m) == 0) out.push_back(Mode(m));
    }
    return out;
  }
  TDisplayMode DesktopMode() const override {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(std::max(SDL_GetWindowDisplayIndex(window_), 0), &m) != 0) return {};
    return Mode(m);
  }

  // The viewport is computed in output pixels and scaled back to window points. E.g. an
  // 800×600-point window drawn at 1600×1200 maps a viewport x of 200 to 100.
  TFrameRect FrameArea() const override {
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    const TViewport v = OutputViewport(ow, oh);
    if (ow <= 0 || oh <= 0) return {};
    // Output pixels (HiDPI: more than window points) back to window coordinates.
    const auto wx = [&](int x) { return int(int64_t(x) * ww / ow); };
    const auto wy = [&](int y) { return int(int64_t(y) * wh / oh); };
    return {wx(v.x), wy(v.y), wx(v.x + v.width) - wx(v.x), wy(v.y + v.height) - wy(v.y)};
  }

  void SetFullScreen(bool full) override {
    if (full == IsFullScreen()) return;
    if (full) {  // what the window was, for remembering it
      // Saved so GetPlacement can report the windowed placement while full screen is on.
      SDL_GetWindowPosition(window_, &windowedX_, &windowedY_);
      SDL_GetWindowSize(window_, &windowedW_, &windowedH_);
    }
    if (SDL_SetWindowFullscreen(window_, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
      std::fprintf(stderr, "kestplay: SDL: full screen: %s\n", SDL_GetError());
      // A refused switch leaves the window as a window.
      if (full) SDL_SetWindowFullscreen(window_, 0);
    }
    Render();
  }
  // SDL_WINDOW_FULLSCREEN_DESKTOP includes the plain full-screen bit, so either kind of full
  // screen counts.
  bool IsFullScreen() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }

  // Events that do not translate are consumed and skipped. The first event that does translate is
  // returned, and any remaining events stay queued for the next call.
  bool PollEvent(TInputEvent& out) override {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (Translate(e, out)) return true;
    }
    return false;
  }

  void SetCursor(const TCursorImage* image) override {
    SDL_Cursor* next = nullptr;
    // The pixel count must equal width × height; any failure falls back to the default cursor.
    if (image && !image->Empty() &&
        image->pixels.size() == size_t(image->width) * size_t(image->height)) {
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(image->pixels.data()), image->width,
                                                          image->height, 32, image->width * 4,
                                                          SDL_PIXELFORMAT_ARGB8888);
      if (s) {
        next = SDL_CreateColorCursor(s, image->hotX, image->hotY);
        SDL_FreeSurface(s);
      }
    }
    SDL_SetCursor(next ? next : SDL_GetDefaultCursor());
    // The new cursor is set before the old one is freed.
    if (cursor_) SDL_FreeCursor(cursor_);
    cursor_ = next;
  }

  void StartTextInput() override {
    // The base class's bookkeeping runs first, then SDL's input method follows.
    TTextInputHost::StartTextInput();
    SDL_StartTextInput();
  }
  void StopTextInput() override {
    TTextInputHost::StopTextInput();
    SDL_StopTextInput();
  }
  void SetTextInputRect(const TTextInputRect& r) override {
    TTextInputHost::SetTextInputRect(r);
    const TFrameRect v = FrameArea();
    if (v.width <= 0 || v.height <= 0 || frameW_ <= 0 || frameH_ <= 0) return;
    // The frame-pixel rect is scaled into the frame's area in window points. E.g. a 640-wide frame
    // shown 1280 wide at x 0 maps x 100 to 200.
    SDL_Rect w{v.x + int(int64_t(r.x) * v.width / frameW_), v.y + int(int64_t(r.y) * v.height / frameH_),
               int(int64_t(r.width) * v.width / frameW_), int(int64_t(r.height) * v.height / frameH_)};
    SDL_SetTextInputRect(&w);
  }
  std::string ClipboardText() override {
    char* t = SDL_GetClipboardText();
    std::string out = t ? Utf8ToCp932(t) : std::string();
    SDL_free(t);
    return out;
  }
  void SetClipboardText(const std::string& cp932) override {
    SDL_SetClipboardText(Cp932ToUtf8(cp932).c_str());
  }

  void SetOverlay(const TFrame* overlay) override {
    // From here on the base class's overlay_ is used, not the pointer passed in.
    TWindow::SetOverlay(overlay);
    // A texture of the wrong size, or one with no overlay left to show, is dropped.
    if (overlayTexture_ && (overlay_.Empty() || overlayW_ != overlay_.width || overlayH_ != overlay_.height)) {
      SDL_DestroyTexture(overlayTexture_);
      overlayTexture_ = nullptr;
    }
    if (!overlay_.Empty()) {
      if (!overlayTexture_) {
        overlayTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                            overlay_.width, overlay_.height);
        // Blending lets the overlay's alpha show the frame beneath it.
        if (overlayTexture_) SDL_SetTextureBlendMode(overlayTexture_, SDL_BLENDMODE_BLEND);
        overlayW_ = overlay_.width;
        overlayH_ = overlay_.height;
      }
      if (overlayTexture_) SDL_UpdateTexture(overlayTexture_, nullptr, overlay_.pixels.data(), overlay_.width * 4);
    }
    Render();
  }

  // In full screen this reports the saved windowed placement, and false if none was ever saved.
  bool GetPlacement(TWindowPlacement& out) const override {
    out.fullScreen = IsFullScreen();
    if (out.fullScreen) {
      out.x = windowedX_;
      out.y = windowedY_;
      out.width = windowedW_;
      out.height = windowedH_;
      return windowedW_ > 0;
    }
    SDL_GetWindowPosition(window_, &out.x, &out.y);
    SDL_GetWindowSize(window_, &out.width, &out.height);
    return out.width > 0 && out.height > 0;
  }

  void SetPlacement(const TWindowPlacement& p) override {
    // Full screen is left first, so the size and position apply to the window.
    if (IsFullScreen()) SetFullScreen(false);
    if (p.width > 0 && p.height > 0) {
      // Only where some of the window shows on a display of the desktop now.
      SDL_Rect bounds{};
      bool shows = false;
      // The window is placed only if, on some display, at least 64 points of its width overlap and
      // its top lies between 16 points above the display's top and 32 points above its bottom. On
      // a 1920×1080 display at the origin, x 1900 fails, since 1964 > 1920. The size is applied
      // either way.
      for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i)
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && p.x + 64 <= bounds.x + bounds.w && p.x + p.width - 64 >= bounds.x &&
            p.y >= bounds.y - 16 && p.y + 32 <= bounds.y + bounds.h)
          shows = true;
      SDL_SetWindowSize(window_, p.width, p.height);
      if (shows) SDL_SetWindowPosition(window_, p.x, p.y);
    }
    if (p.fullScreen) SetFullScreen(true);
    Render();
  }

  void WarpMouse(int x, int y) override {
    const TFrameRect v = FrameArea();
    if (v.width <= 0 || frameW_ <= 0 || frameH_ <= 0) return;
    // The centre of the frame pixel, so that the way back lands on the same pixel.
    const int wx = v.x + int((int64_t(x) * 2 + 1) * v.width / (int64_t(frameW_) * 2));
    const int wy = v.y + int((int64_t(y) * 2 + 1) * v.height / (int64_t(frameH_) * 2));
    SDL_WarpMouseInWindow(window_, wx, wy);
  }

 private:
  void Render() {
    // Black fills any area outside the viewport.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (texture_) {
      int ow = 0, oh = 0;
      SDL_GetRendererOutputSize(renderer_, &ow, &oh);
      const TViewport v = OutputViewport(ow, oh);
      const SDL_Rect dst{v.x, v.y, v.width, v.height};
      SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
      // The overlay goes into the same rectangle, so it scales with the frame.
      if (overlayTexture_) SDL_RenderCopy(renderer_, overlayTexture_, nullptr, &dst);
    }
    SDL_RenderPresent(renderer_);
  }

  // The frame's place in output pixels: the stage (a title's mode) only in full screen.
  TViewport OutputViewport(int ow, int oh) const {
    const bool full = IsFullScreen();
    // Outside full screen the stage is passed as 0 × 0.
    return PlaceFrame(ow, oh, frameW_, frameH_, full ? stageW_ : 0, full ? stageH_ : 0, scale_ == TScaleMode::Integer);
  }

  void ApplyScaleMode() {
    // Integer scaling uses nearest-neighbour; any other mode is smoothed.
    if (texture_) SDL_SetTextureScaleMode(texture_, scale_ == TScaleMode::Integer ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
  }

  static TDisplayMode Mode(const SDL_DisplayMode& m) {
    const int bytes = int(SDL_BYTESPERPIXEL(m.format));
    return {m.w, m.h, bytes == 4 ? 32 : int(SDL_BITSPERPIXEL(m.format)), m.refresh_rate};
  }

  // Window points to frame pixels, through output pixels so HiDPI maps exactly.
  void ToFrame(int wx, int wy, int& fx, int& fy) const {
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    // With no window size known, coordinates pass through unchanged.
    if (ww <= 0 || wh <= 0) {
      fx = wx;
      fy = wy;
      return;
    }
    const int ox = int(int64_t(wx) * ow / ww), oy = int(int64_t(wy) * oh / wh);
    OutputViewport(ow, oh).ToFrame(ox, oy, frameW_, frameH_, fx, fy);
  }

  // Any other button maps to None, and its events are dropped.
  static TMouseButton Button(Uint8 b) {
    switch (b) {
      case SDL_BUTTON_LEFT: return TMouseButton::Left;
      case SDL_BUTTON_RIGHT: return TMouseButton::Right;
      case SDL_BUTTON_MIDDLE: return TMouseButton::Middle;
    }
    return TMouseButton::None;
  }

  // The input method's composition so far, its caret `start` characters in.
  static void Composition(const char* utf8, int start, TInputEvent& out) {
    // start counts characters, but caret is a byte count of the CP932 prefix. The UTF-8 walk skips
    // continuation bytes (10xxxxxx) to find where the first start characters end. E.g. "あいう" with
    // start 2 reaches byte 6, and the CP932 form of "あい" is 4 bytes, so caret is 4.
    out = TInputEvent::Of(TEventKind::Composition);
    const std::string all(utf8);
    out.text = Utf8ToCp932(all);
    size_t i = 0;
    for (int n = 0; i < all.size() && n < start; ++n) {
      ++i;
      while (i < all.size() && (static_cast<unsigned char>(all[i]) & 0xC0) == 0x80) ++i;
    }
    out.caret = int(Utf8ToCp932(std::string_view(all).substr(0, i)).size());
  }

  // False means the event is not passed on, and PollEvent moves to the next one.
  bool Translate(const SDL_Event& e, TInputEvent& out) {
    switch (e.type) {
      case SDL_QUIT:
        out = TInputEvent::Of(TEventKind::Close);
        return true;
      case SDL_WINDOWEVENT:
        // Window events for other windows are not reported.
        if (e.window.windowID != SDL_GetWindowID(window_)) return false;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: out = TInputEvent::Of(TEventKind::Close); return true;
          case SDL_WINDOWEVENT_FOCUS_GAINED: out = TInputEvent::Of(TEventKind::Activate); return true;
          case SDL_WINDOWEVENT_FOCUS_LOST: out = TInputEvent::Of(TEventKind::Deactivate); return true;
          case SDL_WINDOWEVENT_EXPOSED:
          // Exposure and resizing are handled by redrawing here, not reported.
          case SDL_WINDOWEVENT_SIZE_CHANGED: Render(); return false;
        }
        return false;
      case SDL_MOUSEMOTION:
        out = TInputEvent::Of(TEventKind::MouseMove);
        ToFrame(e.motion.x, e.motion.y, out.x, out.y);
        return true;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const TMouseButton b = Button(e.button.button);
        if (b == TMouseButton::None) return false;
        out = TInputEvent::Of(e.type == SDL_MOUSEBUTTONDOWN ? TEventKind::MouseDown : TEventKind::MouseUp);
        out.button = b;
        ToFrame(e.button.x, e.button.y, out.x, out.y);
        return true;
      }
      case SDL_MOUSEWHEEL: {
        int dy = e.wheel.y;
        // Flipped scrolling is undone, so positive always means the same direction. A wheel event
        // carries no position, so the current mouse position is used.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
        if (dy == 0) return false;
        out = TInputEvent::Of(TEventKind::MouseWheel);
        out.wheel = dy;
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        ToFrame(mx, my, out.x, out.y);
        return true;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const TVkMapping m = MapSdlKey(e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod);
        // Keys with no virtual-key mapping are dropped.
        if (!m.vk) return false;
        out = TInputEvent::Key(e.type == SDL_KEYDOWN ? TEventKind::KeyDown : TEventKind::KeyUp, m.vk, m.sidedVk,
                               e.key.repeat != 0);
        return true;
      }
      case SDL_CONTROLLERDEVICEADDED: {
        // Hot-plugging: the pad opens when it comes (and those plugged in at start).
        if (SDL_IsGameController(e.cdevice.which) == SDL_FALSE) return false;
        SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which);
        if (!pad) return false;
        const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
        if (pads_.count(id)) {
          SDL_GameControllerClose(pad);
          return false;
        }
        pads_[id] = pad;
        out = TInputEvent::Of(TEventKind::PadAdded);
        const char* name = SDL_GameControllerName(pad);
        out.text = name ? name : "game controller";
        return true;
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        // For removal SDL's which is the instance id, the same key pads_ uses; for "added" it is a
        // device index.
        auto it = pads_.find(e.cdevice.which);
        if (it == pads_.end()) return false;
        SDL_GameControllerClose(it->second);
        pads_.erase(it);
        out = TInputEvent::Of(TEventKind::PadRemoved);
        return true;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        TPadButton b = TPadButton::None;
        switch (e.cbutton.button) {
          case SDL_CONTROLLER_BUTTON_A: b = TPadButton::A; break;
          case SDL_CONTROLLER_BUTTON_B: b = TPadButton::B; break;
          case SDL_CONTROLLER_BUTTON_X: b = TPadButton::X; break;
          case SDL_CONTROLLER_BUTTON_Y: b = TPadButton::Y; break;
          case SDL_CONTROLLER_BUTTON_START: b = TPadButton::Start; break;
          case SDL_CONTROLLER_BUTTON_BACK: b = TPadButton::Back; break;
          case SDL_CONTROLLER_BUTTON_DPAD_UP: b = TPadButton::Up; break;
          case SDL_CONTROLLER_BUTTON_DPAD_DOWN: b = TPadButton::Down; break;
          case SDL_CONTROLLER_BUTTON_DPAD_LEFT: b = TPadButton::Left; break;
          case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: b = TPadButton::Right; break;
          default: return false;
        }
        out = TInputEvent::Pad(e.type == SDL_CONTROLLERBUTTONDOWN ? TEventKind::PadDown : TEventKind::PadUp, b);
        return true;
      }
      case SDL_CONTROLLERAXISMOTION:
        // Only the left stick's axes are reported.
        if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) out = TInputEvent::Axis(TPadAxis::LeftX, e.caxis.value);
        else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) out = TInputEvent::Axis(TPadAxis::LeftY, e.caxis.value);
        else return false;
        return true;
      case SDL_TEXTINPUT:
        out = TInputEvent::Of(TEventKind::Text);
        out.text = Utf8ToCp932(e.text.text);
        // Text that converts to nothing is dropped.
        return !out.text.empty();
      case SDL_TEXTEDITING:
        Composition(e.edit.text, e.edit.start, out);
        return true;
      case SDL_TEXTEDITING_EXT:
        Composition(e.editExt.text ? e.editExt.text : "", e.editExt.start, out);
        // SDL hands the extended text to the program, which must free it.
        SDL_free(e.editExt.text);
        return true;
    }
    return false;
  }

  TSdlWindowSystem& system_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Cursor* cursor_ = nullptr;
  SDL_Texture* overlayTexture_ = nullptr;
  int overlayW_ = 0, overlayH_ = 0;
  int windowedX_ = 0, windowedY_ = 0, windowedW_ = 0, windowedH_ = 0;
  std::map<SDL_JoystickID, SDL_GameController*> pads_;
  int texW_ = 0, texH_ = 0;
  int frameW_ = 0, frameH_ = 0;
};

std::unique_ptr<TWindow> TSdlWindowSystem::CreateWindow(int width, int height, std::string_view caption) {
  return std::make_unique<TSdlWindow>(*this, width, height, caption);
}

// Button texts follow the user's language: Japanese for a Japanese locale, else English.
bool JapaneseLocale() {
  // The first non-empty variable decides, in this order. E.g. LC_ALL empty and LANG=ja_JP.UTF-8
  // gives true, but LC_MESSAGES=C gives false even with that LANG.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return std::strncmp(v, "ja", 2) == 0;
  }
  return false;
}

// The texts are UTF-8, as SDL takes them; an unknown answer shows "?".
const char* ButtonText(int answer, bool japanese) {
  switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return japanese ? "\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB" : "Cancel";  // キャンセル
    case IDRETRY: return japanese ? "\xE5\x86\x8D\xE8\xA9\xA6\xE8\xA1\x8C" : "Retry";  // 再試行
    case IDYES: return japanese ? "\xE3\x81\xAF\xE3\x81\x84" : "Yes";                  // はい
    case IDNO: return japanese ? "\xE3\x81\x84\xE3\x81\x84\xE3\x81\x88" : "No";        // いいえ
    case IDNOTOALL:  // すべていいえ
      return japanese ? "\xE3\x81\x99\xE3\x81\xB9\xE3\x81\xA6\xE3\x81\x84\xE3\x81\x84\xE3\x81\x88" : "No to All";
    case IDYESTOALL:  // すべてはい
      return japanese ? "\xE3\x81\x99\xE3\x81\xB9\xE3\x81\xA6\xE3\x81\xAF\xE3\x81\x84" : "Yes to All";
  }
  return "?";
}

class TSdlMessageBoxes : public TMessageBoxes {
 public:
  explicit TSdlMessageBoxes(TSdlWindowSystem& system) : system_(system) {}
  int Show(std::string_view caption, std::string_view text, TMsgButtons buttons, TMsgIcon icon,
           int defaultButton) override {
    const std::vector<int> answers = MsgButtonAnswers(buttons);
    const int def = MsgDefaultAnswer(buttons, defaultButton);
    const int esc = MsgEscapeAnswer(buttons);
    const bool ja = JapaneseLocale();
    std::vector<SDL_MessageBoxButtonData> data;
    for (int a : answers) {
      Uint32 flags = 0;
      if (a == def) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      // For YesNo no button is bound to Escape.
      if (a == esc && buttons != TMsgButtons::YesNo) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      data.push_back({flags, a, ButtonText(a, ja)});
    }
    const std::string c = Cp932ToUtf8(caption), t = Cp932ToUtf8(text);
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.flags |= icon == TMsgIcon::Error     ? SDL_MESSAGEBOX_ERROR
                 : icon == TMsgIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                             : SDL_MESSAGEBOX_INFORMATION;
    // The box is parented to the active window, if there is one.
    box.window = system_.Active();
    box.title = c.c_str();
    box.message = t.c_str();
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) {
      // No box could be shown: the text goes to stderr and the default button answers.
      std::fprintf(stderr, "kestplay: [%s] %s (no message box: %s) -> %s\n", c.c_str(), t.c_str(), SDL_GetError(),
                   MsgAnswerName(def));
      return def;
    }
    // A pressed id that matches no answer, or the -1 left when nothing was pressed, gives the
    // escape answer.
    for (int a : answers)
      if (a == pressed) return a;
    return esc;  // closed without a button
  }

 private:
  TSdlWindowSystem& system_;
};

}  // namespace

// If the window system cannot start, the reason goes to *error and nothing is returned. Moving the
// system's unique_ptr into host->windows keeps the object in place, so the message boxes'
// reference to it stays valid.
std::unique_ptr<THost> MakeSdlHost(std::string* error) {
  std::unique_ptr<TSdlWindowSystem> system;
  try {
    system = std::make_unique<TSdlWindowSystem>();
  } catch (const EKest& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  auto host = std::make_unique<THost>();
  host->messageBoxes = std::make_unique<TSdlMessageBoxes>(*system);
  host->windows = std::move(system);
  host->clock = std::make_unique<TSteadyClock>();
  host->audio = MakeSdlAudioDevice();
  AddMachineServices(*host);
  host->fileDialogs = std::make_unique<TDesktopFileDialogs>();
  host->wallpaper = std::make_unique<TPortalWallpaper>();
  return host;
}

}  // namespace kest
