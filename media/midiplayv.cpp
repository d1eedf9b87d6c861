#include "media/midiplayv.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace kest {

TMidiPlayV::TMidiPlayV(TClock& clock, TMidiDevices* devices, TDrive drive)
    : clock_(clock), devices_(devices), drive_(drive) {
  for (auto& ch : scales_)
    for (int32_t& s : ch) s = 100;
  for (auto& ch : values_) ch[7] = 127;
  if (drive_ == TDrive::OwnThread) timer_ = std::thread([this] { TimerLoop(); });
}

TMidiPlayV::~TMidiPlayV() {
  if (timer_.joinable()) {
    {
      std::lock_guard<std::mutex> g(timerLock_);
      quit_ = true;
    }
    wake_.notify_all();
    timer_.join();
  }
  CloseOutput();
}

void TMidiPlayV::TimerLoop() {
  std::unique_lock<std::mutex> lk(timerLock_);
  while (!quit_) {
    if (!timerOn_) {
      wake_.wait(lk);  // disabled: waits to be enabled, never suspended holding anything
      continue;
    }
    wake_.wait_for(lk, std::chrono::milliseconds(kTickMs));
    if (quit_ || !timerOn_) continue;
    lk.unlock();
    Tick();
    lk.lock();
  }
}

void TMidiPlayV::SetEnabled(bool on) {
  enabled_ = on;
  if (drive_ != TDrive::OwnThread) return;
  {
    std::lock_guard<std::mutex> g(timerLock_);
    timerOn_ = on;
  }
  wake_.notify_all();
}

// ---- sending ----

void TMidiPlayV::SendShort(uint8_t s, uint8_t a, uint8_t b) {
  if (!port_) return;
  const uint8_t m[3] = {s, a, b};
  port_->Send(m, 3);
}

void TMidiPlayV::AllNotesOff() {
  for (int c = 0; c < 16; ++c) SendShort(uint8_t(0xB0 | c), 123, 0);
}

void TMidiPlayV::AllSoundOff() {
  for (int c = 0; c < 16; ++c) SendShort(uint8_t(0xB0 | c), 120, 0);
}

void TMidiPlayV::SendEvent(const TMidiMsgEvent& e) {
  const uint8_t* b = Bytes(e);
  switch (e.kind) {
    case MK_CHANNEL:
      if (e.type == ME_CONTROL && e.size == 3) {
        const int c = b[0] & 0x0F, k = b[1] & 0x7F;
        values_[c][k] = b[2];
        int64_t v = int64_t(b[2]) * scales_[c][k] / 100;
        SendShort(b[0], uint8_t(k), uint8_t(v < 0 ? 0 : v > 127 ? 127 : v));
      } else if (port_) {
        port_->Send(b, e.size);
      }
      break;
    case MK_SYSEX:
      if (port_) port_->Send(b, e.size);
      break;
    default:
      if (e.type == ME_TEMPO && e.size == 5) {
        const int32_t t = int32_t(b[2]) << 16 | int32_t(b[3]) << 8 | b[4];
        if (t > 0) tempoShown_ = 60000000 / t;
      }
      break;
  }
}

// ---- the main thread's operations ----

void TMidiPlayV::LoadSong(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> g(lock_);
  if (enabled_) {
    SetEnabled(false);
    AllNotesOff();
    AllSoundOff();
  }
  Load(data, size);
  next_ = 0;
  position_ = 0;
  for (auto& ch : values_) ch[7] = 127;
}

void TMidiPlayV::OpenOutput(int device) {
  CloseOutput();
  std::lock_guard<std::mutex> g(lock_);
  TMidiOut* p = devices_ ? devices_->Port(device) : nullptr;
  if (p && p->Open()) port_ = p;
}

void TMidiPlayV::CloseOutput() {
  std::lock_guard<std::mutex> g(lock_);
  if (!port_) return;
  SetEnabled(false);
  AllSoundOff();
  port_->Reset();
  port_->Close();
  port_ = nullptr;
}

bool TMidiPlayV::IsOpen() const {
  std::lock_guard<std::mutex> g(lock_);
  return port_ != nullptr;
}

void TMidiPlayV::FastForward(int32_t d) {
  // Everything but the notes, so that programs, controllers and the rest stand as they
  // would have at that point. (A device of old needed a pause after a GS reset; the ports
  // here take messages in order, so none is made.)
  for (; next_ < d; ++next_) {
    const TMidiMsgEvent& e = events_[size_t(next_)];
    position_ = e.time;
    if (e.type != ME_NOTEON && e.type != ME_NOTEOFF) SendEvent(e);
  }
}

void TMidiPlayV::PlayFromTime(int32_t ms) {
  std::lock_guard<std::mutex> g(lock_);
  SetEnabled(false);
  // The first event at that very time; else the one before the first later one; with none
  // later, the start.
  const int32_t n = Count();
  int32_t d = 0;
  int32_t i = 0;
  while (i < n && events_[size_t(i)].time < ms) ++i;
  if (i < n) d = events_[size_t(i)].time == ms ? i : (i > 0 ? i - 1 : 0);
  if (d < next_) {
    AllNotesOff();
    next_ = 0;
    position_ = 0;
    FastForward(d);
  } else if (d > next_) {
    AllNotesOff();
    FastForward(d);
  }
  lastTick_ = clock_.NowMs();
  SetEnabled(true);
}

void TMidiPlayV::StopPlaying() {
  std::lock_guard<std::mutex> g(lock_);
  if (!enabled_) return;
  SetEnabled(false);
  AllNotesOff();
  // Notes held by the sustain pedal would go on sounding: every sound stops too (the
  // controllers stay as they are, for the next start).
  AllSoundOff();
}

void TMidiPlayV::SendSystemOn() {
  std::lock_guard<std::mutex> g(lock_);
  static constexpr uint8_t kOn[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  if (port_) port_->Send(kOn, sizeof kOn);
}

void TMidiPlayV::SetControllerScale(int controller, int32_t percent) {
  if (controller < 0 || controller > 127) return;
  std::lock_guard<std::mutex> g(lock_);
  for (auto& ch : scales_) ch[controller] = percent;
  if (!enabled_) return;
  for (int c = 0; c < 16; ++c) {
    const int64_t v = int64_t(values_[c][controller]) * percent / 100;
    SendShort(uint8_t(0xB0 | c), uint8_t(controller), uint8_t(v < 0 ? 0 : v > 127 ? 127 : v));
  }
}

bool TMidiPlayV::Playing() const {
  std::lock_guard<std::mutex> g(lock_);
  return enabled_;
}

bool TMidiPlayV::AtEnd() const {
  std::lock_guard<std::mutex> g(lock_);
  return !repeat_ && next_ >= Count() - 1;
}

int32_t TMidiPlayV::PlayPosition() const {
  std::lock_guard<std::mutex> g(lock_);
  return position_;
}

bool TMidiPlayV::Repeat() const {
  std::lock_guard<std::mutex> g(lock_);
  return repeat_;
}

void TMidiPlayV::SetRepeat(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  repeat_ = on;
}

int32_t TMidiPlayV::TempoShown() const {
  std::lock_guard<std::mutex> g(lock_);
  return tempoShown_;
}

int32_t TMidiPlayV::ControllerValue(int channel, int controller) const {
  std::lock_guard<std::mutex> g(lock_);
  return values_[channel & 15][controller & 127];
}

// ---- the tick ----

void TMidiPlayV::Tick() {
  std::lock_guard<std::mutex> g(lock_);
  if (enabled_) TickLocked();
}

void TMidiPlayV::TickLocked() {
  const int32_t n = Count();
  if (n == 0) return;
  // At the last event without repeat the song has ended: the tick stays idle. (With
  // repeat the tick goes on, so the loop is taken when the last event's time is passed.)
  if (next_ >= n - 1 && !repeat_) return;
  const uint32_t now = clock_.NowMs();
  uint32_t elapsed = now - lastTick_;
  if (elapsed > 1000) elapsed = 1000;
  lastTick_ = now;
  position_ = int32_t(std::min<int64_t>(int64_t(position_) + elapsed, INT32_MAX));
  while (next_ < n && events_[size_t(next_)].time < position_) {
    if (next_ < n - 1) {
      SendEvent(events_[size_t(next_)]);
      ++next_;
    } else if (repeat_) {
      AllNotesOff();
      next_ = 0;
      position_ = events_[0].time;
    } else {
      break;
    }
  }
}

}  // namespace kest
