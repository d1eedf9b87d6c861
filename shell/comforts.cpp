/*
 * Gives the player its comforts (fast-forward, help and note overlay, screen shots, pad input,
 * remembered window place and self-voicing) through TComforts, which sits between the window's
 * events and the title. HandleEvent takes the comfort keys and pad events and turns pad buttons
 * into key or mouse events sent on to the title. BeforeStep and AfterStep must run around each
 * frame step: the first moves the pointer from the stick and d-pad, the second ages notes, keeps
 * the overlay the frame's size and speaks new message pages. WindowMade and Closing read and write
 * the placement file, and Redraw repaints the overlay whenever help or the note changes.
 */
#include "shell/comforts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/sjis.h"
#include "engine/project.h"
#include "objects/litemex_mes.h"
#include "objects/litems.h"
#include "platform/font/freetype_font_service.h"
#include "platform/png.h"
#include "platform/user_folders.h"
#include "shell/player.h"
#include "shell/speech.h"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr int VK_RETURN_ = 0x0D, VK_ESCAPE_ = 0x1B;
constexpr int VK_LEFT_ = 0x25, VK_UP_ = 0x26, VK_RIGHT_ = 0x27, VK_DOWN_ = 0x28;
constexpr int VK_CONTROL_ = 0x11;
// How long a note shows: 3 s of frame steps.
constexpr int kNoteSteps = 200;
// The stick: no movement inside the dead zone.
constexpr int kStickDeadZone = 8000;
constexpr int kStickMaxSpeed = 14;  // pixels a frame step at full deflection

// A name the file system takes: no "/" or control characters, no leading dot.
std::string SafeName(const std::string& utf8) {
  // Each byte below 0x20, 0x7F, "/" and backslash becomes "_" and leading dots and spaces are
  // dropped; bytes of 0x80 and up pass unchanged. If the result is longer than 120 bytes, the cut
  // steps back over UTF-8 continuation bytes (10xxxxxx) so no character is split. An empty result
  // becomes "kest".
  std::string out;
  for (unsigned char c : utf8) out += (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) ? '_' : char(c);
  while (!out.empty() && (out[0] == '.' || out[0] == ' ')) out.erase(0, 1);
  if (out.size() > 120) {  // cut on a character boundary
    size_t n = 120;
    while (n > 0 && (uint8_t(out[n]) & 0xC0) == 0x80) --n;
    out.resize(n);
  }
  return out.empty() ? std::string("kest") : out;
}

// Accepts only a complete decimal number of at most 12 characters within lo..hi; trailing text
// fails because end must reach the terminator. out is left as it was on failure.
bool ParseBoundedInt(const std::string& s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 12) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (!end || *end != '\0' || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

// Writes the text beside the target as "path.tmp", then renames it over the target. A failed write
// or a failed rename answers false.
bool WriteFileReplacing(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f << text;
    f.flush();
    if (!f) return false;
  }
  std::error_code ec;
  // The temporary file is only renamed after its stream has closed at the end of the block above,
  // so the renamed file holds all of the text.
  fs::rename(temp, path, ec);
  return !ec;
}

// Paints text onto the overlay: glyphs of the font service blended over what lies there.
class TOverlayPainter {
 public:
  // Holds references only: the frame and the face must outlive the painter.
  TOverlayPainter(TFrame& f, IFontFace& face) : f_(f), face_(face) {}

  // Overwrites pixels rather than blending, clipped to the frame; a box partly off the frame is
  // drawn only where it overlaps.
  void Fill(int x, int y, int w, int h, uint32_t argb) {
    for (int yy = std::max(y, 0); yy < std::min(y + h, f_.height); ++yy)
      for (int xx = std::max(x, 0); xx < std::min(x + w, f_.width); ++xx) f_.pixels[size_t(yy) * size_t(f_.width) + size_t(xx)] = argb;
  }

  // Draws a CP932 line with its baseline at y; answers the pen's end.
  int Text(int x, int baseline, const std::string& cp932, uint32_t rgb) {
    // A lead byte joins the next byte into one 16-bit code (lead in the high byte); a lead byte at
    // the very end is drawn alone.
    for (size_t i = 0; i < cp932.size(); ++i) {
      uint16_t code = uint8_t(cp932[i]);
      if (IsLeadByte(uint8_t(cp932[i])) && i + 1 < cp932.size()) code = uint16_t(code << 8 | uint8_t(cp932[++i]));
      TGlyphImage g;
      // Glyph levels run 0..MaxLevel and are scaled to an alpha of 0..255. The glyph's origin
      // places it relative to the pen and the baseline.
      if (face_.RenderGlyph(code, 64, g)) {
        for (int gy = 0; gy < g.Height; ++gy)
          for (int gx = 0; gx < g.Width; ++gx) {
            const int level = g.Levels[size_t(gy) * size_t(g.Width) + size_t(gx)];
            if (level) Blend(x + g.OriginX + gx, baseline - g.OriginY + gy, rgb, level * 255 / g.MaxLevel);
          }
        x += g.CellAdvance;
      } else {
        // A glyph that cannot be rendered still advances the pen by its width, so the rest of the
        // line keeps its place.
        x += face_.TextWidth(code);
      }
    }
    return x;
  }

 private:
  // "Over" of an opaque-coloured glyph pixel of coverage a onto a pixel with its own alpha.
  void Blend(int x, int y, uint32_t rgb, int a) {
    // Pixels outside the frame are ignored, so glyphs may hang over the edges.
    if (x < 0 || y < 0 || x >= f_.width || y >= f_.height) return;
    uint32_t& p = f_.pixels[size_t(y) * size_t(f_.width) + size_t(x)];
    const int da = int(p >> 24);
    // Result alpha is a + da(1 - a). With a = 128 on an empty pixel (da 0), oa = 128 and each
    // channel is the glyph's colour. On an opaque pixel (da 255), oa = 128 + 127 = 255 and each
    // channel is (sc*128 + dc*127) / 255.
    const int oa = a + da * (255 - a) / 255;
    if (oa == 0) return;
    uint32_t out = uint32_t(oa) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int sc = int(rgb >> shift & 0xFF), dc = int(p >> shift & 0xFF);
      // The destination colour is weighted by its own alpha and the glyph's remaining share, then
      // divided by the result alpha. This un-premultiplies the colour, so the overlay stays
      // straight-alpha.
      const int c = (sc * a + dc * da * (255 - a) / 255) / oa;
      out |= uint32_t(c > 255 ? 255 : c) << shift;
    }
    p = out;
  }

  TFrame& f_;
  IFontFace& face_;
};

}  // namespace

// The table is built once on first use and returned by reference for the life of the program.
const std::vector<std::string>& ComfortHelpLines() {
  static const std::vector<std::string> lines = {
      "Tab (held)        fast-forward",
      "Ctrl+Tab          fast-forward on / off",
      "F1                this help on / off",
      "F10               self-voicing on / off",
      "F11, Alt+Enter    full screen on / off",
      "F12               screen shot to the pictures folder",
      "Pad stick         the pointer",
      "Pad d-pad         the pointer, or the arrow keys when",
      "                  a control has the keyboard",
      "Pad A / B         left click or Enter /",
      "                  right click or Esc",
      "Pad Start         Esc (the title's menu key)",
      "Pad Y (held)      fast-forward",
      "Pad Back          this help",
  };
  return lines;
}

std::string ScreenshotName(const std::string& titleUtf8, int year, int month, int day, int hour, int minute, int second) {
  char when[64];
  // The date and time are zero-padded to fixed widths, with dashes in the time because colons are
  // not allowed in many file systems.
  std::snprintf(when, sizeof when, " %04d-%02d-%02d %02d-%02d-%02d", year, month, day, hour, minute, second);
  return SafeName(titleUtf8) + when + ".png";
}

std::string FormatPlacement(const TWindowPlacement& p) {
  std::ostringstream s;
  s << "x=" << p.x << "\ny=" << p.y << "\nwidth=" << p.width << "\nheight=" << p.height
    << "\nfullscreen=" << (p.fullScreen ? 1 : 0) << "\n";
  return s.str();
}

// Lines without "=" and unknown keys are skipped, as are values out of range. A later line for the
// same key overrides an earlier one. Only the first 4096 characters are read, and CR-LF line ends
// are accepted.
bool ParsePlacement(const std::string& text, TWindowPlacement& out) {
  TWindowPlacement p;
  bool w = false, h = false;
  std::istringstream in(text.substr(0, 4096));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    int v = 0;
    if (key == "x" && ParseBoundedInt(value, -100000, 100000, v)) p.x = v;
    else if (key == "y" && ParseBoundedInt(value, -100000, 100000, v)) p.y = v;
    else if (key == "width" && ParseBoundedInt(value, 64, 16384, v)) p.width = v, w = true;
    else if (key == "height" && ParseBoundedInt(value, 64, 16384, v)) p.height = v, h = true;
    else if (key == "fullscreen" && ParseBoundedInt(value, 0, 1, v)) p.fullScreen = v == 1;
  }
  // Width and height must both be present and valid; x, y and fullscreen keep the defaults of
  // TWindowPlacement when missing. out is untouched on failure.
  if (!w || !h) return false;
  out = p;
  return true;
}

std::string PlacementFile(const std::string& folder, const std::string& titleUtf8) {
  return folder + "/" + SafeName(titleUtf8) + ".ini";
}

// The setup's voice flag is not acted on here.
TComforts::TComforts(TPlayer& player, TComfortSetup setup) : player_(player), setup_(std::move(setup)) {}

TComforts::~TComforts() = default;

// Turning voicing off stops speech and forgets the pages already said, so the page showing when
// voicing returns is spoken again.
void TComforts::SetVoicing(bool on) {
  if (on == voice_) return;
  if (!on) {
    voice_ = false;
    if (speaker_) speaker_->Stop();
    spoken_.clear();
    ShowNote("Self-voicing off");
    return;
  }
  // The speaker is made once, on the first switch-on, and kept after voicing goes off. If the
  // sound system, the audio device or a speech engine is missing, voice_ stays false and only a
  // note explains why.
  if (!speaker_) {
    TSoundSystem* sound = player_.Sound();
    TAudioDevice* audio = player_.Audio();
    TSpeechEngine engine = FindSpeechEngine();
    if (!sound || !audio) {
      ShowNote("Self-voicing needs the sound system");
      return;
    }
    if (engine.kind == TSpeechEngine::TKind::None) {
      ShowNote("Self-voicing: no speech synthesiser (install espeak-ng or Open JTalk with a voice)");
      return;
    }
    speaker_ = std::make_unique<TSpeaker>(sound->Bus(), *audio, std::move(engine));
  }
  voice_ = true;
  ShowNote("Self-voicing on (" + speaker_->Engine().Describe() + ")");
}

// Runs after every change of fastHeld_ or fastLatched_. It does nothing before the frame loop
// exists.
void TComforts::ApplyFastForward() {
  if (TFrameLoop* loop = player_.Loop()) loop->SetFastForward(FastForward());
}

// Each note restarts the countdown that AfterStep runs down, replacing any note still showing. The
// text also goes to the player's own note channel.
void TComforts::ShowNote(const std::string& utf8) {
  note_ = utf8;
  noteSteps_ = kNoteSteps;
  player_.Note(utf8);
  Redraw();
}

// When a control has keyboard focus, the pad's A, B and d-pad become keys instead of mouse
// actions.
bool TComforts::KeyMode() const {
  TKestBaseList* objects = player_.Objects();
  return objects && objects->Input().FocusedControl() != nullptr;
}

void TComforts::SendKey(int vk, bool down) {
  player_.HandleTitleEvent(TInputEvent::Key(down ? TEventKind::KeyDown : TEventKind::KeyUp, vk));
}

void TComforts::SendButton(TMouseButton b, bool down) {
  // If the pointer has never been placed, a zero move first centres it and tells the title, so the
  // click lands at a known point.
  if (pointerX_ < 0) MovePointer(0, 0);
  player_.HandleTitleEvent(
      TInputEvent::Mouse(down ? TEventKind::MouseDown : TEventKind::MouseUp, pointerX_, pointerY_, b));
}

// The bounds come from the last presented frame or, before any frame, the project's size. Nothing
// happens while neither size is known.
void TComforts::MovePointer(int dx, int dy) {
  int w = 0, h = 0;
  if (TWindow* window = player_.Window(); window && !window->LastFrame().Empty()) {
    w = window->LastFrame().width;
    h = window->LastFrame().height;
  } else if (TProject* p = player_.Project()) {
    w = p->Width;
    h = p->Height;
  }
  if (w <= 0 || h <= 0) return;
  // The first move starts from the frame's centre.
  if (pointerX_ < 0 || pointerY_ < 0) {
    pointerX_ = w / 2;
    pointerY_ = h / 2;
  }
  const int x = std::clamp(pointerX_ + dx, 0, w - 1), y = std::clamp(pointerY_ + dy, 0, h - 1);
  // A move that the clamp cancels at an edge sends no event. A zero move (dx and dy both 0) still
  // sends one, which is how SendButton announces a first position.
  if (x == pointerX_ && y == pointerY_ && (dx || dy)) return;
  pointerX_ = x;
  pointerY_ = y;
  player_.HandleTitleEvent(TInputEvent::Mouse(TEventKind::MouseMove, x, y));
  // The system's pointer follows on a desktop (its move event comes back to the same point).
  if (TWindow* window = player_.Window(); window && !player_.host_.Headless()) window->WarpMouse(x, y);
}

// A press records what it sent in sent_ so that the release lets go of the same thing, even if
// KeyMode has changed in between.
void TComforts::PadButton(TPadButton b, bool down) {
  const int i = int(b);
  // Slot 0 and values from 16 up have no place in sent_ and are ignored.
  if (i <= 0 || i >= 16) return;
  // On release, the key up or button up is sent if the press sent anything. The d-pad direction
  // and the Y fast-forward are cleared whatever was sent.
  if (!down) {
    const int sent = sent_[i];
    sent_[i] = 0;
    if (sent > 0) SendKey(sent, false);
    else if (sent < 0) SendButton(sent == -1 ? TMouseButton::Left : TMouseButton::Right, false);
    switch (b) {
      case TPadButton::Up: dpad_[0] = false; break;
      case TPadButton::Down: dpad_[1] = false; break;
      case TPadButton::Left: dpad_[2] = false; break;
      case TPadButton::Right: dpad_[3] = false; break;
      case TPadButton::Y:
        fastHeld_ = false;
        ApplyFastForward();
        break;
      default: break;
    }
    return;
  }
  // A second press without a release (sent_ still set) does nothing, so a key is never pressed
  // twice.
  if (sent_[i]) return;  // already held
  const bool keys = KeyMode();
  int key = 0, mouse = 0;
  switch (b) {
    case TPadButton::A:
      if (keys) key = VK_RETURN_;
      else mouse = -1;
      break;
    case TPadButton::B:
      if (keys) key = VK_ESCAPE_;
      else mouse = -2;
      break;
    case TPadButton::Start: key = VK_ESCAPE_; break;
    case TPadButton::Back:
      help_ = !help_;
      Redraw();
      break;
    case TPadButton::Y:
      fastHeld_ = true;
      ApplyFastForward();
      break;
    case TPadButton::Up:
    case TPadButton::Down:
    case TPadButton::Left:
    case TPadButton::Right: {
      // d indexes both kArrows and dpad_, which takes Up, Down, Left and Right to be four
      // consecutive values of TPadButton in that order.
      const int d = int(b) - int(TPadButton::Up);
      if (keys) {
        static constexpr int kArrows[4] = {VK_UP_, VK_DOWN_, VK_LEFT_, VK_RIGHT_};
        key = kArrows[d];
      } else {
        dpad_[d] = true;
        dpadSteps_ = 0;
      }
      break;
    }
    default: break;
  }
  if (key) {
    sent_[i] = key;
    SendKey(key, true);
  } else if (mouse) {
    sent_[i] = mouse;
    SendButton(mouse == -1 ? TMouseButton::Left : TMouseButton::Right, true);
  }
}

// Mouse events and the Control key are only watched, so the title still gets them.
bool TComforts::HandleEvent(const TInputEvent& e) {
  switch (e.kind) {
    case TEventKind::MouseMove:
    case TEventKind::MouseDown:
    case TEventKind::MouseUp:
      // Keeps the pad's pointer where the real mouse last was, so pad clicks and moves continue
      // from there.
      pointerX_ = e.x;
      pointerY_ = e.y;
      return false;
    case TEventKind::KeyDown:
    case TEventKind::KeyUp: {
      const bool down = e.kind == TEventKind::KeyDown;
      if (e.vk == VK_CONTROL_) {
        ctrl_ = down;
        return false;
      }
      if (e.vk == kFastForwardKey) {
        // Ctrl+Tab toggles the latch once per real press (repeats ignored). Tab without Ctrl is
        // held fast-forward, and any Tab release clears the held state.
        if (down && ctrl_) {
          if (!e.repeat) fastLatched_ = !fastLatched_;
        } else {
          // Both Tab presses and releases are taken from the title, whether or not Ctrl is down.
          fastHeld_ = down;
        }
        ApplyFastForward();
        return true;
      }
      if (e.vk == kHelpKey || e.vk == kScreenshotKey || e.vk == kVoiceKey) {
        if (down && !e.repeat) {
          if (e.vk == kHelpKey) {
            help_ = !help_;
            Redraw();
          } else if (e.vk == kScreenshotKey) {
            Screenshot();
          } else {
            SetVoicing(!voice_);
          }
        }
        return true;
      }
      return false;
    }
    case TEventKind::Deactivate:
      // A key held over the switch never sees its release.
      ctrl_ = false;
      fastHeld_ = false;
      ApplyFastForward();
      return false;
    case TEventKind::PadDown:
    // Pad buttons are always taken here. PadButton decides what, if anything, reaches the title.
    case TEventKind::PadUp: PadButton(e.pad, e.kind == TEventKind::PadDown); return true;
    case TEventKind::PadAxis:
      // The stick always moves the pointer (the d-pad gives the arrow keys where a control
      // has the keyboard), so both ways of playing stay at hand.
      (e.axis == TPadAxis::LeftX ? stickX_ : stickY_) = e.value;
      return true;
    case TEventKind::PadAdded: ShowNote("Game controller: " + e.text); return true;
    case TEventKind::PadRemoved:
      // What the pad held is let go.
      for (int b = 1; b < 16; ++b)
        if (sent_[b]) PadButton(TPadButton(b), false);
      // Releasing through PadButton first sends the matching key up or button up for everything
      // still held, before the stick and d-pad states are dropped.
      stickX_ = stickY_ = 0;
      for (bool& d : dpad_) d = false;
      ShowNote("Game controller removed");
      return true;
    default: return false;
  }
}

// The d-pad speeds up the longer it is held: 2 pixels a step for the first 10 steps, 5 until step
// 30, then 10. The stick adds its own speed on top.
void TComforts::BeforeStep() {
  int dx = 0, dy = 0;
  if (dpad_[0] || dpad_[1] || dpad_[2] || dpad_[3]) {
    const int speed = dpadSteps_ < 10 ? 2 : dpadSteps_ < 30 ? 5 : 10;
    ++dpadSteps_;
    dx += (dpad_[3] ? speed : 0) - (dpad_[2] ? speed : 0);
    dy += (dpad_[1] ? speed : 0) - (dpad_[0] ? speed : 0);
  }
  // The stick's speed grows with the square of its lean past the dead zone: fine aim near
  // the centre, quick travel at the rim.
  auto speed = [](int v) {
    // The magnitude is capped at 32767, so -32768 moves as far as 32767.
    const int mag = std::min(v < 0 ? -v : v, 32767);  // both ways alike
    if (mag <= kStickDeadZone) return 0;
    const int64_t d = int64_t(mag - kStickDeadZone), range = 32768 - kStickDeadZone;
    // With the dead zone at 8000, the range is 24768. At full lean (32767), 24767² * 14 / 24768²
    // rounds down to 13. At 20384, halfway, it is 3.5, rounding down to 3. Just past the dead zone
    // the result is 0, raised to 1 so that any lean moves.
    const int s = int(d * d * kStickMaxSpeed / (range * range));
    return (v < 0 ? -1 : 1) * (s < 1 ? 1 : s);
  };
  dx += speed(stickX_);
  dy += speed(stickY_);
  if (dx || dy) MovePointer(dx, dy);
}

void TComforts::AfterStep() {
  // The note is cleared when its countdown reaches zero. While help or a note shows, the overlay
  // is rebuilt whenever the last frame's size differs from the overlay's.
  if (noteSteps_ > 0 && --noteSteps_ == 0) {
    note_.clear();
    Redraw();
  } else if ((help_ || !note_.empty()) && player_.Window()) {
    const TFrame& last = player_.Window()->LastFrame();
    if (last.width != overlay_.width || last.height != overlay_.height) Redraw();
  }
  // The speaker is polled even while voicing is off, so a problem it reports still reaches the
  // player's notes.
  if (speaker_) {
    speaker_->Poll();
    if (std::string p = speaker_->TakeProblem(); !p.empty()) player_.Note("self-voicing: " + p);
  }
  if (voice_) SpeakPages();
}

// Compares the message pages showing now with those last spoken and says them only when at least
// one is new.
void TComforts::SpeakPages() {
  if (FastForward()) {
    // Pages fly by: nothing is spoken; the page shown when it ends is.
    if (!spoken_.empty()) speaker_->Stop();
    spoken_.clear();
    return;
  }
  TKestBaseList* objects = player_.Objects();
  if (!objects) return;
  // Every message window that shows a page, in the list's order (a speaker's name before
  // the text); the key tells one showing of a page from the next.
  std::vector<std::pair<uint64_t, std::string>> shown;
  for (int32_t i = 0; i < objects->GetObjectCount(); ++i) {
    TKestObject* o = objects->GetObject(i);
    if (!o || o->Kind() != LT_MES) continue;
    auto* mes = static_cast<TKestMes*>(o);
    if (!mes->IsReallyVisible() || !mes->ShownPage()) continue;
    std::string t = mes->GetText();
    if (t.empty()) continue;
    // The key mixes the window's serial, the page index and the address of the shown page, so a
    // page shown again counts as a new showing.
    const uint64_t key = mes->Serial() * 1000003u + uint64_t(uint32_t(mes->PageIndex())) * 131u +
                         uint64_t(reinterpret_cast<uintptr_t>(mes->ShownPage()));
    shown.emplace_back(key, std::move(t));
  }
  // Nothing has changed, so speech already under way is left alone.
  if (shown == spoken_) return;
  bool fresh = false;
  // A page is new when its key and text pair was not among those last seen.
  for (const auto& s : shown) fresh = fresh || std::find(spoken_.begin(), spoken_.end(), s) == spoken_.end();
  spoken_ = shown;
  if (!fresh) {
    // A page was left and none came: the speech ends (what still shows was said already).
    speaker_->Stop();
    return;
  }
  // A new page: all that shows is said, the name window's text with the page's.
  std::string text;
  for (const auto& s : shown) text += (text.empty() ? "" : "\n") + Cp932ToUtf8(s.second);
  speaker_->Say(text);
}

// Writes to the setup's folder or, if that is empty, the user's pictures folder, creating it if
// needed. Every outcome leaves a note.
std::string TComforts::Screenshot() {
  TWindow* window = player_.Window();
  if (!window || window->LastFrame().Empty()) {
    ShowNote("No frame to take a screen shot of");
    return std::string();
  }
  std::string folder = setup_.picturesFolder;
  if (folder.empty()) {
    TXdgFolders xdg;
    folder = PicturesFolder(xdg);
  }
  if (!MakeFolders(folder)) {
    ShowNote("Screen shot: cannot make " + folder);
    return std::string();
  }
  const TCalendarTime t = player_.host_.clock->LocalTime();
  const std::string title = player_.Project() ? Cp932ToUtf8(player_.Project()->Title) : std::string();
  const std::string name = ScreenshotName(title, t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string path = folder + "/" + name;
  std::error_code ec;
  // An existing name gets " (2)", " (3)" and so on before ".png"; the last 4 characters cut are
  // ".png". The search stops after " (999)".
  for (int n = 2; fs::exists(path, ec) && n < 1000; ++n)
    path = folder + "/" + name.substr(0, name.size() - 4) + " (" + std::to_string(n) + ").png";
  std::string error;
  if (!WritePng(path, window->LastFrame().View(), true, &error)) {
    ShowNote("Screen shot failed: " + error);
    return std::string();
  }
  ShowNote("Screen shot: " + path);
  return path;
}

// Does nothing without a placement folder, a window or a project, or when the file is missing or
// unusable.
void TComforts::WindowMade() {
  if (setup_.windowFolder.empty() || !player_.Window() || !player_.Project()) return;
  std::ifstream in(PlacementFile(setup_.windowFolder, Cp932ToUtf8(player_.Project()->Title)), std::ios::binary);
  if (!in) return;
  // At most 4096 bytes are read; the string is then shrunk to what was actually read.
  std::string text(4096, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  TWindowPlacement p;
  if (!ParsePlacement(text, p)) return;
  // The window first takes the windowed position and size; full screen is entered afterwards
  // through the player.
  const bool full = p.fullScreen;
  p.fullScreen = false;
  player_.Window()->SetPlacement(p);
  if (full) player_.SetFullScreen(true);
}

void TComforts::Closing() {
  if (setup_.windowFolder.empty() || !player_.Window() || !player_.Project()) return;
  TWindowPlacement p;
  if (!player_.Window()->GetPlacement(p)) return;
  // The full-screen state is taken from the player's screen when there is one, otherwise from the
  // window.
  p.fullScreen = player_.Screen() ? player_.Screen()->IsFullScreen() : player_.Window()->IsFullScreen();
  if (!MakeFolders(setup_.windowFolder)) return;
  if (!WriteFileReplacing(PlacementFile(setup_.windowFolder, Cp932ToUtf8(player_.Project()->Title)), FormatPlacement(p)))
    player_.Note("the window's place could not be kept in " + setup_.windowFolder);
}

// Builds the overlay from scratch on each call. With neither help nor a note, the overlay is
// dropped and the window shows the frame alone.
void TComforts::Redraw() {
  TWindow* window = player_.Window();
  if (!window) return;
  if (!help_ && note_.empty()) {
    overlay_ = TFrame{};
    window->SetOverlay(nullptr);
    return;
  }
  int w = window->LastFrame().width, h = window->LastFrame().height;
  if (w <= 0 || h <= 0) {
    if (TProject* p = player_.Project()) w = p->Width, h = p->Height;
  }
  if (w <= 0 || h <= 0) return;
  overlay_.width = w;
  overlay_.height = h;
  overlay_.pixels.assign(size_t(w) * size_t(h), 0);
  if (!fonts_) fonts_ = CreateFreeTypeFontService();
  // The size follows the frame: 16 pixels a line on a 640 x 480 frame, never below 10.
  const int size = std::clamp(std::min(w / 34, h / 17), 10, 24);
  std::unique_ptr<IFontFace> face = fonts_ ? fonts_->OpenFace("\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e", size, 0)
                                           : nullptr;  // ＭＳ ゴシック
  if (!face) return;
  TOverlayPainter paint(overlay_, *face);
  // The font size is clamped to 10..24. A 320 x 240 frame gives min(320/34, 240/17) = min(9, 14) =
  // 9, raised to 10, and a line height of 10 + 10/3 = 13.
  const int line = size + size / 3;
  const int ascent = face->Metrics().Ascent;
  if (help_) {
    const std::vector<std::string>& lines = ComfortHelpLines();
    // The help box holds the heading and every help line (lines + 1 rows) plus one size of margin.
    // It is centred vertically and held at the top of the frame when it is taller than the frame.
    const int boxH = line * int(lines.size() + 1) + size;
    const int top = std::max((h - boxH) / 2, 0);
    paint.Fill(size / 2, top, w - size, boxH, 0xD0101820u);
    int y = top + size / 2 + ascent;
    paint.Text(size, y, "Kest player keys", 0xFFD060u);
    for (const std::string& l : lines) {
      y += line;
      paint.Text(size, y, l, 0xFFFFFFu);
    }
  }
  if (!note_.empty()) {
    // The note gets a band one line high plus half a size at the foot of the frame. The note is
    // converted to CP932 for the painter.
    const int top = h - line - size / 2;
    paint.Fill(0, top, w, line + size / 2, 0xC0000000u);
    paint.Text(size / 2, top + size / 4 + ascent, Utf8ToCp932(note_), 0xFFFFFFu);
  }
  window->SetOverlay(&overlay_);
}

}  // namespace kest
