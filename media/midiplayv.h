// The sequencer: plays a loaded song to a MIDI output port. The whole file is read up front,
// so a tick only compares millisecond times and sends bytes already prepared.
//
// A tick runs every 10 ms. Who calls it is the sequencer's drive: its own timer thread
// (real-time playback on a sound device with a thread of its own), or the caller (the
// headless sound path ticks it from the MIDI input of the bus at every 441st frame, so a
// run is the same to the sample; tests tick it by hand). Both go through Tick, and every
// operation of the main thread holds the tick off while it works (one lock).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "media/midiout.h"
#include "media/midiv.h"

namespace kest {

class TClock;

class TMidiPlayV : public TMidiV {
 public:
  static constexpr uint32_t kTickMs = 10;
  enum class TDrive : uint8_t { OwnThread, Caller };

  // `clock` gives the tick times; `devices` the ports (may be nullptr: nothing is sent).
  TMidiPlayV(TClock& clock, TMidiDevices* devices, TDrive drive);
  ~TMidiPlayV();
  TMidiPlayV(const TMidiPlayV&) = delete;
  TMidiPlayV& operator=(const TMidiPlayV&) = delete;

  // Stops, then reads a whole file and makes ready to play it from the start.
  void LoadSong(const uint8_t* data, size_t size);
  // Opens a device's port (-1: the mapper); on failure the sequencer stays closed.
  void OpenOutput(int device);
  // Stops, silences every channel, resets and closes the port.
  void CloseOutput();
  bool IsOpen() const;
  // Goes to a time (non-note events before it are sent) and starts the tick.
  void PlayFromTime(int32_t ms);
  // Stops the tick; every note and every sound on every channel goes off.
  void StopPlaying();
  // General MIDI system on (F0 7E 7F 09 01 F7).
  void SendSystemOn();
  // The scale of a controller on all 16 channels in percent; while playing each channel
  // gets its last value of that controller scaled at once.
  void SetControllerScale(int controller, int32_t percent);

  bool Playing() const;
  // Not repeating and the next event is the last one (or none is left).
  bool AtEnd() const;
  int32_t PlayPosition() const;
  bool Repeat() const;
  void SetRepeat(bool on);
  // The song's tempo as last met while playing, in quarter notes a minute.
  int32_t TempoShown() const;
  int32_t ControllerValue(int channel, int controller) const;

  // One tick: the time since the last tick (at most a second) moves the position on, and
  // every event whose time lies before it is sent.
  void Tick();

 private:
  void SendEvent(const TMidiMsgEvent& e);
  void SendShort(uint8_t s, uint8_t a, uint8_t b);
  void AllNotesOff();
  void AllSoundOff();
  void FastForward(int32_t d);
  void SetEnabled(bool on);
  void TickLocked();
  void TimerLoop();

  TClock& clock_;
  TMidiDevices* devices_;
  TDrive drive_;

  mutable std::mutex lock_;  // the hold: a tick runs under it, so does every operation
  TMidiOut* port_ = nullptr;  // open when not nullptr
  bool enabled_ = false;
  int32_t next_ = 0;
  int32_t position_ = 0;
  uint32_t lastTick_ = 0;
  bool repeat_ = false;
  int32_t tempoShown_ = 120;
  int32_t values_[16][128] = {};
  int32_t scales_[16][128];

  // The timer thread (own drive only).
  std::mutex timerLock_;
  std::condition_variable wake_;
  bool timerOn_ = false;
  bool quit_ = false;
  std::thread timer_;
};

}  // namespace kest
