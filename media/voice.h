// A voice of the companion library: one sound (Ogg Vorbis or WAV) decoded ahead into a
// ring by a decoder (the decoder thread, or the caller of a device pulled by the caller),
// and mixed from that ring on the device's thread with its volume and pan.
//
// Who touches what:
// - the main thread calls the controls (play, pause, position, repeat, volume, pan);
// - the producer (Pump, under the voice's pump lock) decodes into the ring and marks in a
//   second small ring where each stretch of the sound begins: after a seek (a new
//   generation), at a loop, at the end;
// - the consumer (MixInto, on the device's thread) reads the ring and the marks, and
//   publishes the position it has reached and whether it has ended. It never takes a
//   lock and never waits.
// A seek bumps the generation; the consumer drops everything before the first mark of the
// new generation, so old sound is never heard after the seek has been seen.
// The end of the sound is one word apart from the marks: whichever side takes it first
// decides. The consumer takes it when it gets there (the voice has ended); the producer
// takes it back when repeat was switched on in between (it goes on at the repeat
// position). A repeat switched off is honoured by the consumer at the next loop.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/spsc_ring.h"
#include "media/bus.h"
#include "media/pcm.h"
#include "media/resample.h"

namespace kest {

// Linear gain of a level in hundredths of a decibel (0 full, negative quieter; -10000 and
// below silent), as a 16.16 fixed-point factor (65536 = unchanged).
int32_t GainQ16(int32_t hundredthsDb);
// Left and right gains of a volume and a pan in hundredths of a decibel: a pan to the left
// (negative) lowers the right side by its amount, a pan to the right the left side.
void PanGainsQ16(int32_t volume, int32_t pan, int32_t& left, int32_t& right);

class TVoice : public TBusInput {
 public:
  static constexpr size_t kRingFrames = 16384;     // 371 ms of room
  static constexpr int64_t kAheadFrames = 8192;    // the decoder keeps 186 ms ready
  static constexpr int kPumpFrames = 1024;         // decoded at a time
  static constexpr int kRampFrames = 64;           // a gain change glides over 1.5 ms
  static constexpr size_t kMarks = 256;

  // Takes the source over. Raises EKest when its format cannot be converted.
  explicit TVoice(std::unique_ptr<TPcmSource> source);
  ~TVoice() override;

  // Main thread. Positions and lengths in milliseconds.
  void Play();   // starts, or continues; a voice at its end starts again from the start
  void Pause();
  bool IsPlaying() const;  // started, not paused, not at the end
  bool IsPaused() const { return paused_.load(std::memory_order_relaxed); }
  bool IsEnd() const;      // it played to its end (until a seek or Play)
  int64_t Length() const { return lengthMs_; }
  int64_t Position() const;
  void SetPosition(int64_t ms);  // held within 0 ... the length
  bool Repeat() const;
  void SetRepeat(bool on);
  int64_t RepeatPos() const;
  void SetRepeatPos(int64_t ms);  // where a repeating voice goes on at its end
  int32_t Volume() const { return volume_; }
  void SetVolume(int32_t hundredthsDb);  // held within -10000 ... 0
  int32_t Pan() const { return pan_; }
  void SetPan(int32_t hundredthsDb);     // held within -10000 ... 10000
  const TWaveFormat& SourceFormat() const { return conv_->SourceFormat(); }

  // Producer: decodes until `ahead` frames are ready past what the consumer has reached
  // (or the end, or the ring is full). Answers whether more could be decoded.
  bool Pump(int64_t ahead);

  bool MixInto(int32_t* acc, int frames) override;
  void Prepare(int frames) override { Pump(frames); }

 private:
  struct TMark {
    uint32_t gen = 0;
    bool loop = false;     // a loop (else the start of a generation)
    uint64_t at = 0;       // ring index where the stretch begins
    int64_t frame = 0;     // its position in device frames
  };
  // The end word: the generation's low 16 bits and the ring index (48 bits); kNoEnd none.
  static constexpr uint64_t kNoEnd = ~uint64_t(0);
  static uint64_t EndWord(uint32_t gen, uint64_t at) { return uint64_t(gen & 0xFFFF) << 48 | (at & 0xFFFFFFFFFFFFull); }
  void PublishEnd();  // producer
  bool PumpLocked(int64_t ahead);
  void Seek(int64_t frame);  // main thread
  void Gains();              // main thread: publishes the gains of volume and pan
  void MixFrames(const TStereoFrame* src, int n, int32_t* acc);

  std::unique_ptr<TPcmSource> source_;
  std::unique_ptr<TPcmConverter> conv_;
  int64_t lengthMs_ = 0;
  int32_t rate_ = kAudioRate;

  // Shared by the main thread and the producer.
  mutable std::mutex ctl_;
  uint32_t reqGen_ = 0;
  int64_t reqFrame_ = 0;  // the seek of reqGen_, in device frames
  bool repeat_ = false;
  int64_t repeatFrame_ = 0;
  int64_t repeatMs_ = 0;

  // Producer only (under pump_).
  std::mutex pump_;
  uint32_t prodGen_ = 0;
  bool prodStarted_ = false;
  bool prodEnded_ = false;
  uint64_t prodGenAt_ = 0;  // ring index where the producer's generation begins
  bool pendingMark_ = false;
  TMark pending_;           // a generation's first mark that did not fit yet
  std::vector<TStereoFrame> stage_;

  TSpscRing<TStereoFrame> ring_;
  TSpscRing<TMark> marks_;
  std::atomic<uint64_t> end_{kNoEnd};

  // Main thread to consumer.
  std::atomic<uint32_t> wantGen_{0};
  std::atomic<bool> playing_{false}, paused_{false};
  std::atomic<bool> repeatNow_{false};
  std::atomic<int32_t> gainL_{65536}, gainR_{65536};
  int32_t volume_ = 0, pan_ = 0;

  // Consumer to main thread.
  std::atomic<uint32_t> seenGen_{~0u};   // the generation the consumer plays
  std::atomic<uint32_t> endedGen_{~0u};  // the generation that reached its end
  std::atomic<int64_t> frame_{0};        // position reached, in device frames

  // Consumer only.
  uint32_t curGen_ = ~0u;
  TMark cur_;
  int32_t curL_ = 65536, curR_ = 65536;  // the gains applied now
  int32_t fromL_ = 65536, fromR_ = 65536, toL_ = 65536, toR_ = 65536;
  int ramp_ = kRampFrames;  // frames of the glide done
  bool sounding_ = false;   // the last callback mixed this voice
};

// The thread that keeps every voice's ring filled (devices with a thread of their own).
class TDecodeThread {
 public:
  static constexpr int kWakeMs = 10;
  TDecodeThread();
  ~TDecodeThread();
  void Add(TVoice* v);
  // Returns when the thread no longer touches the voice.
  void Remove(TVoice* v);
  void Wake();

 private:
  void Run();
  std::mutex lock_;  // held through a round over the voices
  std::condition_variable wake_;
  std::vector<TVoice*> voices_;
  bool stop_ = false, woken_ = false;
  std::thread thread_;
};

}  // namespace kest
