// The built-in General MIDI synthesiser (FluidSynth with a General MIDI soundfont) and the
// MIDI input of the bus.
//
// The synthesiser is only ever touched by the thread that renders sound: messages sent to
// the port go through a ring (the senders take turns on a lock of their own; the renderer
// never waits), and the bus input applies them and renders inside the device's pull. On the
// headless path the same input also ticks the sequencer at every 441st frame (10 ms of
// sound), so MIDI is exact to the sample there.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/spsc_ring.h"
#include "media/bus.h"
#include "media/midiout.h"
#include "platform/clock.h"

namespace kest {

class TMidiPlayV;

// Where a General MIDI soundfont is looked for, in order: $KEST_SOUNDFONT, then the
// system's default-GM.sf2, TimGM6mb.sf2 and FluidR3_GM.sf2 in /usr/share/sounds/sf2.
std::vector<std::string> SoundFontCandidates();
// The first candidate that is a readable file, or "".
std::string FindSoundFont(const std::vector<std::string>& candidates);

class TSynthMidiOut : public TMidiOut {
 public:
  static constexpr size_t kMaxMessage = 4096;  // longer system-exclusive messages are dropped
  static constexpr size_t kQueueBytes = size_t(1) << 16;
  static constexpr int kRenderFrames = 1024;

  // `note` tells (once) that no soundfont could be loaded.
  TSynthMidiOut(std::vector<std::string> soundFonts, std::function<void(const std::string&)> note);
  ~TSynthMidiOut() override;
  TSynthMidiOut(const TSynthMidiOut&) = delete;
  TSynthMidiOut& operator=(const TSynthMidiOut&) = delete;

  // The first open loads the synthesiser and its soundfont; false (and silence) when no
  // soundfont loads.
  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return open_.load(std::memory_order_relaxed); }
  void Send(const uint8_t* data, size_t size) override;
  void Reset() override;

  // The rendering thread: applies what was sent, then adds `frames` frames into `acc`
  // (left, right, at the scale of 16-bit samples). False when there is no synthesiser.
  bool RenderInto(int32_t* acc, int frames);
  bool Loaded() const { return synth_.load(std::memory_order_acquire) != nullptr; }
  const std::string& SoundFont() const { return loadedFont_; }
  // Voices sounding (the rendering thread's view).
  int ActiveVoices() const;
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void Queue(const uint8_t* data, size_t size);
  void Apply(void* synth, const uint8_t* m, size_t n);

  std::vector<std::string> fonts_;
  std::function<void(const std::string&)> note_;
  bool failed_ = false;
  std::string loadedFont_;
  void* settings_ = nullptr;
  std::atomic<void*> synth_{nullptr};
  std::atomic<bool> open_{false};

  std::mutex senders_;
  TSpscRing<uint8_t> queue_{kQueueBytes};
  std::vector<uint8_t> record_;  // the senders' (under senders_)
  std::vector<uint8_t> message_;  // the renderer's
  std::vector<float> left_, right_;
  std::atomic<uint64_t> dropped_{0};
};

// Time as the sound played: the frames the MIDI input has rendered, in milliseconds.
class TSampleClock : public TClock {
 public:
  explicit TSampleClock(const std::atomic<uint64_t>& frames) : frames_(frames) {}
  uint32_t NowMs() override { return uint32_t(frames_.load(std::memory_order_acquire) * 1000 / 44100); }
  void WaitMs(uint32_t) override {}
  TCalendarTime LocalTime() override { return {}; }
  void StartTimeAt(const TCalendarTime&) override {}

 private:
  const std::atomic<uint64_t>& frames_;
};

// The bus input of MIDI: the synthesiser's sound, and (when given a sequencer) its ticks.
class TMidiInput : public TBusInput {
 public:
  static constexpr int kTickFrames = 441;  // 10 ms

  explicit TMidiInput(TSynthMidiOut* synth) : synth_(synth) {}
  // From now on the sequencer is ticked at every 441st frame rendered (before that frame).
  void SetTicker(TMidiPlayV* player) { ticker_ = player; }
  bool MixInto(int32_t* acc, int frames) override;
  TClock& Clock() { return clock_; }
  uint64_t Frames() const { return frames_.load(std::memory_order_relaxed); }

 private:
  TSynthMidiOut* synth_;
  TMidiPlayV* ticker_ = nullptr;
  std::atomic<uint64_t> frames_{0};
  TSampleClock clock_{frames_};
};

}  // namespace kest
