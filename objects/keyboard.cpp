#include "objects/keyboard.h"

#include <algorithm>
#include <climits>

namespace kest {

namespace {
// A frame's key lists never hold more than this: the window cannot send more distinct key
// changes between two frames, so the cap only keeps a list from growing while no frame runs.
constexpr size_t kMaxListLength = 1024;
}  // namespace

void TKeyboardState::Append(std::vector<int32_t>& list, int32_t k) {
  if (list.size() < kMaxListLength) list.push_back(k);
}

void TKeyboardState::MessageDown(int32_t code, bool autoRepeat) {
  if (!InRange(code) || autoRepeat) return;
  SetKeyState(code, true);
  pushed_[size_t(code)] = true;
}

void TKeyboardState::MessageUp(int32_t code) {
  if (InRange(code)) SetKeyState(code, false);
}

void TKeyboardState::Reset() { *this = TKeyboardState{}; }

void TKeyboardState::SetKeyState(int32_t k, bool down) {
  if (!InRange(k) || held_[size_t(k)] == down) return;
  held_[size_t(k)] = down;
  repeatNow_[size_t(k)] = down;
  if (down) {
    timer_[size_t(k)] = kKeyRepeatDelayMs;
    keyDown_ = true;
    keyRepeat_ = true;
    Append(downList_, k);
    Append(repeatList_, k);
  } else {
    keyUp_ = true;
    Append(upList_, k);
  }
}

void TKeyboardState::Latch() {
  clicked_ = pushed_;
  pushed_.fill(false);
  repeated_ = repeatNow_;
}

void TKeyboardState::ClearDispatch() {
  keyDown_ = keyUp_ = keyRepeat_ = false;
  downList_.clear();
  upList_.clear();
  repeatList_.clear();
}

void TKeyboardState::AdvanceRepeat(int32_t frameMs) {
  for (int32_t k = 0; k < kKeyCount; ++k) {
    if (!held_[size_t(k)]) continue;
    int32_t& t = timer_[size_t(k)];
    // A frame time far beyond any real one cannot wrap the timer.
    t = int32_t(std::max<int64_t>(int64_t(t) - frameMs, INT32_MIN / 2));
    const bool fired = t <= 0;
    repeatNow_[size_t(k)] = fired;
    if (fired) {
      t += kKeyRepeatIntervalMs;
      keyRepeat_ = true;
      Append(repeatList_, k);
    }
  }
}

}  // namespace kest
