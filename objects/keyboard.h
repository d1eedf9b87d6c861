// The keyboard state of the owner list: which keys are held, pressed this frame and
// repeating, with the player's own key repeat (a first repeat 300 ms after the press, then
// one every 50 ms), and the key lists the focused control is told about.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kest {

inline constexpr int32_t kKeyRepeatDelayMs = 300;
inline constexpr int32_t kKeyRepeatIntervalMs = 50;

class TKeyboardState {
 public:
  static constexpr int32_t kKeyCount = 256;

  // A key message of the window. Codes outside 0 ... 255 and the window system's own
  // repeats of a held key are ignored.
  void MessageDown(int32_t code, bool autoRepeat);
  void MessageUp(int32_t code);
  // The window lost the keyboard: every key is let go without any event.
  void Reset();

  // A key goes down or up (nothing when it already is). Going down starts its repeat
  // timer and puts it on the down list and the repeat list, so a press raises key-down and
  // key-repeat in the same frame; going up puts it on the up list.
  void SetKeyState(int32_t k, bool down);

  // The frame's input phase: latches what was pressed and what repeats for this frame.
  void Latch();
  // After the focused control was told: the flags and lists start empty.
  void ClearDispatch();
  // Runs the repeat timers of the held keys by the frame's time; a key whose timer runs
  // out repeats at the next frame (the timer goes on from where it ran out, so repeats
  // keep their 50 ms beat on average whatever the frame time).
  void AdvanceRepeat(int32_t frameMs);

  bool IsKeyHeld(int32_t k) const { return InRange(k) && held_[size_t(k)]; }
  bool IsKeyClicked(int32_t k) const { return InRange(k) && clicked_[size_t(k)]; }
  bool IsKeyRepeated(int32_t k) const { return InRange(k) && repeated_[size_t(k)]; }

  bool KeyDownHappened() const { return keyDown_; }
  bool KeyUpHappened() const { return keyUp_; }
  bool KeyRepeatHappened() const { return keyRepeat_; }
  const std::vector<int32_t>& DownList() const { return downList_; }
  const std::vector<int32_t>& UpList() const { return upList_; }
  const std::vector<int32_t>& RepeatList() const { return repeatList_; }

 private:
  static bool InRange(int32_t k) { return k >= 0 && k < kKeyCount; }
  static void Append(std::vector<int32_t>& list, int32_t k);

  std::array<bool, kKeyCount> held_{};
  std::array<bool, kKeyCount> pushed_{};
  std::array<bool, kKeyCount> clicked_{};
  std::array<bool, kKeyCount> repeatNow_{};
  std::array<bool, kKeyCount> repeated_{};
  std::array<int32_t, kKeyCount> timer_{};
  bool keyDown_ = false, keyUp_ = false, keyRepeat_ = false;
  std::vector<int32_t> downList_, upList_, repeatList_;
};

}  // namespace kest
