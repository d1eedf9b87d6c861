#include "shell/frame_loop.h"

namespace kest {

void TFrameLoop::HandleEvent(const TInputEvent& event) {
  if (event.kind == TEventKind::Close) RequestClose();
}

void TFrameLoop::SetFastForward(bool on) {
  fast_ = on;
  if (audio_) audio_->SetMuted(on);
}

int TFrameLoop::Run(int maxSteps) {
  // Ticks keep a fixed 15 ms beat: each tick is due 15 ms after the one before, so the
  // frame's own work and a late wake-up do not stretch the beat. (Taking the last tick's
  // length off the next wait instead would, with a precise timer, alternate ticks of about
  // 1 and 14 ms.) A frame that overruns its beat is followed after 1 ms, with no burst of
  // ticks to catch up. A tick of 300 ms or more (a stall) is dropped: the clock does not
  // advance, no frame runs, and the next tick follows after 1 ms.
  // A fast-forwarded tick does not wait: it counts kTickMs whatever time passed, and the
  // beat starts afresh from it.
  uint32_t last = clock_.NowMs();
  uint32_t due = last + TPlayerClock::kTickMs;
  steps_ = 0;
  fastSteps_ = 0;
  if (audio_) audio_->SetMuted(fast_);
  while (!Stopping() && (maxSteps <= 0 || steps_ < maxSteps)) {
    const bool fastTick = fast_ && !suspended_;
    if (fastTick) {
      clock_.Hurry(TPlayerClock::kTickMs);
    } else {
      const int32_t wait = int32_t(due - clock_.NowMs());
      clock_.WaitMs(wait < 1 ? 1 : uint32_t(wait));
    }
    const uint32_t now = clock_.NowMs();
    TInputEvent e;
    while (!Stopping() && window_.PollEvent(e)) HandleEvent(e);
    if (Stopping()) break;
    if (suspended_) {
      if (audio_) audio_->Advance();
      due = clock_.NowMs() + TPlayerClock::kTickMs;
      continue;
    }
    const uint32_t delta = fastTick ? TPlayerClock::kTickMs : now - last;
    last = now;
    if (!state_.AcceptTick(delta)) {
      if (audio_) audio_->Advance();
      due = now + 1;
      continue;
    }
    FrameStep();
    ++steps_;
    if (fastTick) ++fastSteps_;
    if (audio_) audio_->Advance();
    due = fastTick ? now + TPlayerClock::kTickMs : due + TPlayerClock::kTickMs;
    const uint32_t after = clock_.NowMs();
    if (int32_t(due - after) < 1) due = after + 1;
  }
  return steps_;
}

}  // namespace kest
