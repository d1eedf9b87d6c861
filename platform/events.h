// Input events as the window hands them to the player.
#pragma once
#include <cstdint>
#include <string>

namespace kest {

enum class TEventKind : uint8_t {
  MouseMove,   // x, y
  MouseDown,   // button, x, y
  MouseUp,     // button, x, y
  MouseWheel,  // wheel (+1 per notch up, -1 per notch down), x, y
  KeyDown,     // vk, sidedVk, repeat
  KeyUp,       // vk, sidedVk
  Text,        // text (CP932): typed, or the input method's committed composition
  Composition, // text (CP932): the input method's composition so far (empty: none), caret
  Close,       // the user asked to close the window
  Activate,    // the window got the keyboard focus
  Deactivate,  // the window lost it
  PadDown,     // pad: a game controller's button pressed
  PadUp,       // pad: released
  PadAxis,     // axis, value: the left stick moved
  PadAdded,    // a game controller was plugged in (text: its name, UTF-8)
  PadRemoved,  // one was unplugged
};

// The buttons of a game controller the player uses (the layout of the common pads: A the
// lower face button, B the right one).
enum class TPadButton : uint8_t { None, A, B, X, Y, Start, Back, Up, Down, Left, Right };
// The left stick's axes.
enum class TPadAxis : uint8_t { LeftX, LeftY };

enum class TMouseButton : uint8_t { None, Left, Right, Middle };

struct TInputEvent {
  TEventKind kind = TEventKind::MouseMove;
  // Pointer position in frame coordinates (the window's scaling undone). It may lie outside
  // the frame when the pointer is over the border of a scaled window.
  int x = 0, y = 0;
  TMouseButton button = TMouseButton::None;
  int wheel = 0;
  // The virtual-key code as a key message carries it (VK_SHIFT, VK_CONTROL, VK_MENU for
  // either side), and the side-specific code (VK_LSHIFT ... VK_RMENU; else equal to vk).
  int vk = 0;
  int sidedVk = 0;
  bool repeat = false;  // the system's automatic repeat of a held key
  std::string text;     // typed text, CP932
  int caret = 0;        // Composition: the caret, in bytes into text
  TPadButton pad = TPadButton::None;
  TPadAxis axis = TPadAxis::LeftX;
  int value = 0;  // an axis: -32768 (left, up) ... 32767 (right, down)

  static TInputEvent Mouse(TEventKind k, int x, int y, TMouseButton b = TMouseButton::None) {
    TInputEvent e;
    e.kind = k;
    e.x = x;
    e.y = y;
    e.button = b;
    return e;
  }
  static TInputEvent Key(TEventKind k, int vk, int sidedVk = 0, bool repeat = false) {
    TInputEvent e;
    e.kind = k;
    e.vk = vk;
    e.sidedVk = sidedVk ? sidedVk : vk;
    e.repeat = repeat;
    return e;
  }
  static TInputEvent Pad(TEventKind k, TPadButton b) {
    TInputEvent e;
    e.kind = k;
    e.pad = b;
    return e;
  }
  static TInputEvent Axis(TPadAxis a, int value) {
    TInputEvent e;
    e.kind = TEventKind::PadAxis;
    e.axis = a;
    e.value = value;
    return e;
  }
  static TInputEvent Of(TEventKind k) {
    TInputEvent e;
    e.kind = k;
    return e;
  }
};

}  // namespace kest
