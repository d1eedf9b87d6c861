// The audio device: one output of 44,100 Hz, 16-bit, stereo, pulled from one source.
//
// A real device (SDL) calls its source on its own thread, in real time. A device pulled by
// the caller (the headless one) renders on the thread that calls Advance, exactly as many
// frames as the clock has moved on since the device was made: after t milliseconds it has
// produced floor(44100 * t / 1000) frames, whatever the work in between took. Every frame
// a device sends out can also be written to a WAV file (--audio-out).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/spsc_ring.h"
#include "platform/clock.h"

namespace kest {

inline constexpr int kAudioRate = 44100;
inline constexpr int kAudioChannels = 2;

// One stereo sample frame.
struct TStereoFrame {
  int16_t l = 0, r = 0;
  bool operator==(const TStereoFrame&) const = default;
};

// Frames the device has produced after `ms` milliseconds: floor(44100 * ms / 1000).
constexpr uint64_t AudioFramesAfterMs(uint64_t ms) { return ms * kAudioRate / 1000; }

class TAudioSource {
 public:
  virtual ~TAudioSource() = default;
  // Fills `frames` frames. On a real device this runs on the device's thread, in real
  // time: it must not read files, allocate memory or wait for another thread.
  virtual void Render(TStereoFrame* out, int frames) = 0;
  // Called only by a device pulled by the caller, before each Render, on the same thread:
  // the source may read, decode and wait here, so that what Render finds depends on the
  // run and not on how fast other threads were.
  virtual void Prepare(int frames) { (void)frames; }
};

// Writes frames to a WAV file as they come (PCM 16-bit, 2 channels, 44,100 Hz), with the
// sizes in its header made right when it is closed. Frames from a real device's thread go
// through a ring that a writer thread of the recorder drains into the file (so a main
// thread held up by a message box loses nothing).
class TWaveRecorder {
 public:
  // About 5.9 s of sound; the writer drains it every kDrainMs.
  static constexpr size_t kRingFrames = size_t(1) << 18;
  static constexpr int kDrainMs = 20;

  TWaveRecorder() = default;
  ~TWaveRecorder();
  TWaveRecorder(const TWaveRecorder&) = delete;
  TWaveRecorder& operator=(const TWaveRecorder&) = delete;

  // Creates the file (a native path). False, with the reason, when it cannot be made.
  bool Open(const std::string& path, std::string* error);
  // From a real device's thread: never blocks; frames that find the ring full are lost
  // (and counted). The first push starts the writer thread's work.
  void Push(const TStereoFrame* frames, size_t n);
  // What the ring holds goes to the file now.
  void Drain();
  // From the caller's thread: frames straight to the file (after what the ring held).
  void Write(const TStereoFrame* frames, size_t n);
  // Drains, writes the final header and closes. False, with the reason, on any failure.
  bool Close(std::string* error);

  uint64_t Frames() const { return written_.load(std::memory_order_relaxed); }
  uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }

 private:
  void DrainLocked();
  void Writer();

  std::mutex lock_;  // the file, and the ring's reading side
  FILE* file_ = nullptr;
  std::string path_;
  std::unique_ptr<TSpscRing<TStereoFrame>> ring_;
  std::vector<TStereoFrame> drain_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> lost_{0};
  bool failed_ = false;
  std::thread writer_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// Fades the output to silence and back (fast-forward mutes the sound): the gain moves one
// step a frame, so a switch takes kRampFrames frames and never clicks. Set from any thread;
// Apply on the thread that renders.
class TMuteRamp {
 public:
  static constexpr int kRampFrames = 441;  // 10 ms
  void Set(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
  bool Muted() const { return muted_.load(std::memory_order_relaxed); }
  void Apply(TStereoFrame* out, int frames);

 private:
  std::atomic<bool> muted_{false};
  int gain_ = kRampFrames;  // kRampFrames: full sound, 0: silence
};

class TAudioDevice {
 public:
  virtual ~TAudioDevice();

  // Pulls from `source` from now on (nullptr: silence). The source outlives its use:
  // call Stop (or Start with another) before it goes.
  virtual void Start(TAudioSource* source) = 0;
  // When it returns the source is no longer called.
  virtual void Stop() = 0;
  // The device renders on the thread that calls Advance (so a run is the same to the
  // sample whatever the machine's speed), not on a thread of its own.
  virtual bool PulledByCaller() const = 0;
  // Called by the frame loop after every tick: a device pulled by the caller renders up to
  // its clock's time; a real device writes what it has sent out to the recording.
  virtual void Advance() = 0;
  // What the device is, for notes ("SDL audio (pulseaudio)", "virtual clock").
  virtual std::string Describe() const = 0;
  // A problem worth telling the user (no sound can be heard, and why), else "".
  virtual std::string Problem() const { return std::string(); }

  // Every frame the device sends out from now on is also written to a WAV file.
  bool RecordTo(const std::string& path, std::string* error);
  // Ends the recording: the file gets its final sizes. False, with the reason, when the
  // file could not be written whole (or frames were lost).
  bool FinishRecording(std::string* error);
  bool Recording() const { return owned_ != nullptr; }
  // Fades what the device sends out (and records) to silence, or back.
  void SetMuted(bool muted) { mute_.Set(muted); }
  bool Muted() const { return mute_.Muted(); }

 protected:
  TMuteRamp& Mute() { return mute_; }
  // The recording, or nullptr: a real device's thread Pushes, the caller's thread Writes.
  TWaveRecorder* Recorder() const { return recorder_.load(std::memory_order_acquire); }
  // Returns when the device's own thread is outside its callback (real devices).
  virtual void Quiesce() {}

 private:
  std::unique_ptr<TWaveRecorder> owned_;
  std::atomic<TWaveRecorder*> recorder_{nullptr};
  TMuteRamp mute_;
};

// Renders a source in step with a clock on the caller's thread: the work of a device
// pulled by the caller, and of a real backend that found no device to open.
class TClockRenderer {
 public:
  static constexpr int kChunkFrames = 4096;
  explicit TClockRenderer(TClock& clock);
  // Renders every frame due by the clock's time now; answers how many it rendered. Calls
  // the source's Prepare when `prepare` is set; `mute` (if any) fades what goes out.
  uint64_t RenderDue(TAudioSource* source, bool prepare, TWaveRecorder* recorder, TMuteRamp* mute = nullptr);
  uint64_t FramesRendered() const { return rendered_; }

 private:
  TClock& clock_;
  uint32_t lastMs_;
  uint64_t elapsedMs_ = 0;
  uint64_t rendered_ = 0;
  std::vector<TStereoFrame> buffer_;
};

// The device of headless runs: pulled by the caller in step with the (virtual) clock, so
// frame step k (from 15(k-1) to 15k ms) gets the frames from floor(661.5 (k-1)) up to
// floor(661.5 k). Made with the clock it follows; its time starts then.
class TPulledAudioDevice : public TAudioDevice {
 public:
  explicit TPulledAudioDevice(TClock& clock) : renderer_(clock) {}
  void Start(TAudioSource* source) override { source_ = source; }
  void Stop() override { source_ = nullptr; }
  bool PulledByCaller() const override { return true; }
  void Advance() override { renderer_.RenderDue(source_, true, Recorder(), &Mute()); }
  std::string Describe() const override { return "virtual clock"; }
  uint64_t FramesRendered() const { return renderer_.FramesRendered(); }

 private:
  TClockRenderer renderer_;
  TAudioSource* source_ = nullptr;
};

}  // namespace kest
