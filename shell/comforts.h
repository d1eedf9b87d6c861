// The player's comforts: fast-forward, screen shots, game controllers, the window's place
// remembered per title, the help overlay and self-voicing. They act on the clock, the
// input, the sound and what the window shows over the frame, never on what a title
// computes or saves.
//
// Keys (taken by the player; the title never sees them):
//   Tab (held)      fast-forward: frame steps as fast as the machine allows, sound muted
//   Ctrl+Tab        fast-forward on or off
//   F1              this help over the frame, or away
//   F10             self-voicing on or off
//   F12             a screen shot into the pictures folder
// (F11 and Alt+Return, full screen, are the player's own.)
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/window.h"

namespace kest {

class TPlayer;
class TSpeaker;
class IFontService;

struct TComfortSetup {
  // The folder the window's place is kept in ("" : neither read nor kept).
  std::string windowFolder;
  // Where screen shots go ("" : the pictures folder of the user).
  std::string picturesFolder;
  // Self-voicing from the start.
  bool voice = false;
};

// Virtual-key codes the comforts take.
inline constexpr int kFastForwardKey = 0x09;  // VK_TAB
inline constexpr int kHelpKey = 0x70;         // VK_F1
inline constexpr int kVoiceKey = 0x79;        // VK_F10
inline constexpr int kScreenshotKey = 0x7B;   // VK_F12

// The lines of the help overlay (also the README's table).
const std::vector<std::string>& ComfortHelpLines();

// The name of a screen shot: the title (characters a file name cannot hold become "_"),
// then the date and time: "Title 2004-04-01 10-00-00.png".
std::string ScreenshotName(const std::string& titleUtf8, int year, int month, int day, int hour, int minute, int second);

// The window's place as kept in a small text file (x=, y=, width=, height=, fullscreen=).
std::string FormatPlacement(const TWindowPlacement& p);
// Reads it back; false for a text without a usable size (sizes 64 ... 16384, positions
// within +-100000).
bool ParsePlacement(const std::string& text, TWindowPlacement& out);
// The file of a title's window in the folder: the title's name made safe, ".ini".
std::string PlacementFile(const std::string& folder, const std::string& titleUtf8);

class TComforts {
 public:
  TComforts(TPlayer& player, TComfortSetup setup);
  ~TComforts();
  TComforts(const TComforts&) = delete;
  TComforts& operator=(const TComforts&) = delete;

  // An event from the window: true when the comforts took it (the title does not see it).
  bool HandleEvent(const TInputEvent& e);
  // Before each frame step: the stick and the d-pad move the pointer.
  void BeforeStep();
  // After each frame step: notes run out, message pages are spoken.
  void AfterStep();
  // The window exists: its remembered place comes back.
  void WindowMade();
  // The player closes: the window's place is kept.
  void Closing();

  bool FastForward() const { return fastHeld_ || fastLatched_; }
  bool HelpShown() const { return help_; }
  bool Voicing() const { return voice_; }
  void SetVoicing(bool on);
  // Writes the window's last frame as a screen shot; answers its path ("" when none was
  // written, with a note saying why).
  std::string Screenshot();
  // The note shown at the foot of the frame ("" none).
  const std::string& Note() const { return note_; }
  TSpeaker* Speaker() const { return speaker_.get(); }

 private:
  void ApplyFastForward();
  void ShowNote(const std::string& utf8);
  void Redraw();
  bool KeyMode() const;
  void PadButton(TPadButton b, bool down);
  void SendKey(int vk, bool down);
  void SendButton(TMouseButton b, bool down);
  void MovePointer(int dx, int dy);
  void SpeakPages();

  TPlayer& player_;
  TComfortSetup setup_;
  bool fastHeld_ = false, fastLatched_ = false;
  bool ctrl_ = false;
  bool help_ = false;
  bool voice_ = false;
  std::string note_;
  int noteSteps_ = 0;  // frame steps the note still shows
  // The pointer as the title last saw it, and the pad's state.
  int pointerX_ = -1, pointerY_ = -1;
  int stickX_ = 0, stickY_ = 0;
  bool dpad_[4] = {false, false, false, false};  // up, down, left, right
  int dpadSteps_ = 0;                              // steps a d-pad direction has been held
  // What a held pad button sent, to let go of the same on release: a key (> 0) or a mouse
  // button (< 0: -1 left, -2 right).
  int sent_[16] = {};
  std::unique_ptr<IFontService> fonts_;
  TFrame overlay_;
  std::unique_ptr<TSpeaker> speaker_;
  // The pages last seen while voicing: a key of each window's page showing, and its text.
  std::vector<std::pair<uint64_t, std::string>> spoken_;
};

}  // namespace kest
