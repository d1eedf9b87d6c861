// The frame loop: a tick about every 15 ms on the shared clock, the window's events between
// ticks, one frame step per accepted tick.
#pragma once
#include <atomic>

#include "common/clock.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace kest {

class TFrameLoop {
 public:
  TFrameLoop(TClock& clock, TWindow& window, TPlayerClock& state) : clock_(clock), window_(window), state_(state) {}
  virtual ~TFrameLoop() = default;

  // Runs until the window is closed, Terminating is set, the stop flag (if any) is raised, or
  // maxSteps frame steps have run (0: no limit). Answers the number of frame steps run.
  int Run(int maxSteps = 0);
  // Ends the loop before the next frame step.
  void RequestClose() { closing_ = true; }
  // A flag another thread or a signal handler may raise to end the loop.
  void SetStopFlag(const std::atomic<bool>* flag) { stop_ = flag; }
  // The sound device, advanced after every tick (and its frame step): a device pulled by
  // the caller renders up to the clock's time, so frame step k is followed by the sound
  // from 15(k-1) to 15k ms.
  void SetAudio(TAudioDevice* audio) { audio_ = audio; }
  int Steps() const { return steps_; }
  // While suspended the loop only takes the window's events: no tick is measured and no
  // frame runs; the first tick after it counts the whole pause (and is dropped when that
  // is 300 ms or more), as a suspended timing thread would.
  void SetSuspended(bool on) { suspended_ = on; }
  bool Suspended() const { return suspended_; }
  // Fast-forward: frame steps follow one another as fast as the machine allows, each one
  // still a tick of exactly kTickMs, so the title computes just what it would at normal
  // speed. The sound device is muted meanwhile.
  void SetFastForward(bool on);
  bool FastForward() const { return fast_; }
  // Frame steps run fast-forwarded so far.
  int FastSteps() const { return fastSteps_; }

 protected:
  // One event from the window. The default ends the loop on a close request.
  virtual void HandleEvent(const TInputEvent& event);
  // The work of one frame; ClockTime and ClockDelta already include the tick.
  virtual void FrameStep() = 0;

  TClock& clock_;
  TWindow& window_;
  TPlayerClock& state_;

 private:
  bool Stopping() const { return closing_ || state_.Terminating || (stop_ && stop_->load()); }
  bool closing_ = false;
  bool suspended_ = false;
  bool fast_ = false;
  int steps_ = 0;
  int fastSteps_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  TAudioDevice* audio_ = nullptr;
};

}  // namespace kest
