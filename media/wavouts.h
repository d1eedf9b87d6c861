// The player's own wave output (used when DirectSound is switched off): it mixes every
// playing sound itself, by sample repetition, into blocks of DelayTime milliseconds of
// 44,100 Hz 16-bit stereo, and keeps at most two blocks queued on the output, so the
// output always holds between DelayTime and twice DelayTime of sound.
//
// TWavOut is the mixer and its output; TWavBuffer one sound in it; TWavPrimary one block
// queued on the output; TMemData and TMemList the pool of block memory. The output is a
// queue of blocks that the bus plays one after the other, marking each done when it has
// been played whole. A feeding thread runs Feed every DelayTime div 4 ms; with a device
// pulled by the caller the bus's Prepare runs the feeds that are due instead, so a run is
// the same to the sample.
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
#include "platform/clock.h"
#include "vfs/streams.h"

namespace kest {

class TWavOut;
struct TWavPrimary;

// The gain of a sound in the wave output for a volume in hundredths of a decibel:
// (max(v, -5000) + 5000) x 256 / 5000, held within 0 ... 256 (-5000 and below silent).
constexpr int32_t WaveGainFromVolume(int32_t v) {
  const int32_t g = ((v < -5000 ? -5000 : v) + 5000) * 256 / 5000;
  return g > 256 ? 256 : g;
}

// One pool entry: the samples of one block, and the block using it (none: free).
struct TMemData {
  std::vector<TStereoFrame> samples;
  TWavPrimary* user = nullptr;
};

class TMemList {
 public:
  // A free entry for the block, else a new one of `frames` frames.
  TMemData* Take(TWavPrimary* block, int frames);
  void Return(TMemData* entry) { entry->user = nullptr; }
  // Adds free entries until there are n.
  void FillTo(size_t n, int frames);
  size_t Count() const { return items_.size(); }

 private:
  std::vector<std::unique_ptr<TMemData>> items_;
};

// One block queued on the output.
struct TWavPrimary {
  TMemData* entry = nullptr;
  int frames = 0;
  bool prepared = false;  // it may go to the output
  bool written = false;   // it went to the output
  std::atomic<bool> done{false};  // set by the output when the block has been played
};

class TWavBuffer {
 public:
  // Main thread, each under the mixer's lock.
  void Play();   // started, not paused, not ended
  void Pause();  // paused
  // Bytes of the source, down to a whole frame (a byte inside a frame would swap the
  // channels or the bytes of the samples).
  void SetPosition(int64_t bytes);
  void SetGain(int32_t gain);  // 0 (silent) ... 256 (unchanged)
  // Ended, and the queued sound has had time to be heard: more than 2 DelayTime + 10 ms
  // have passed since the last mix.
  bool IsEnd();
  // Bytes of the source heard about now: the mixing position less what is still queued,
  // at a whole frame, within 0 ... the source's size.
  int64_t GetPosition();
  void SetRepeat(bool on);
  // Where a repeating sound goes on at its end (bytes, down to a whole frame).
  void SetRepeatPos(int64_t bytes);

  bool Started();
  bool Paused();
  bool Ended();
  int32_t Gain();
  int64_t MixPosition();  // the next byte to mix
  const TWaveFormat& Format() const { return format_; }

 private:
  friend class TWavOut;
  TWavBuffer(TWavOut& out, const TWaveFormat& format, TStream* source, int blockFrames);
  // The sound adds itself to a block (under the lock); answers whether it took part.
  bool AddTo(TStereoFrame* block, int frames, uint32_t now);

  TWavOut& out_;
  TWaveFormat format_;
  TStream* source_;  // the media item's
  int64_t position_ = 0;
  int32_t gain_ = 256;
  bool repeat_ = false;
  int64_t repeatPos_ = 0;
  bool started_ = false, paused_ = false, ended_ = false;
  bool mixed_ = false;  // a mix happened (lastMix_ holds its time)
  uint32_t lastMix_ = 0;
  std::vector<uint8_t> read_;
  std::vector<TStereoFrame> conv_;  // the conversion buffer: one block
};

class TWavOut {
 public:
  // DelayTime is held within 100 ... 500 ms. `pulled`: the device is pulled by the caller
  // (no feeding thread; the bus's Prepare feeds).
  TWavOut(TAudioBus& bus, TClock& clock, int32_t delayTime, bool pulled);
  ~TWavOut();
  TWavOut(const TWavOut&) = delete;
  TWavOut& operator=(const TWavOut&) = delete;

  int32_t DelayTime() const { return delay_; }
  // Block size B: DelayTime x 176400 / 1000 bytes.
  int32_t BlockBytes() const { return blockFrames_ * 4; }

  // False when the output is open already, or `open` is set and the output cannot be
  // opened. Otherwise the pool holds 4 entries, feeding starts, and the answer is true.
  // Opened with `open` clear, sounds are mixed but nothing is heard.
  bool OpenDevice(bool open);
  bool IsOpen();
  // Stops feeding, frees every sound and every block, and closes the output.
  void CloseDevice();
  // A sound of the given PCM format read from `source` (the caller's; it outlives the
  // sound). It is silent until Play.
  TWavBuffer* AddBuffer(const TWaveFormat& format, TStream* source);
  void RemoveBuffer(TWavBuffer* buffer);

  // One feed (the feeding thread's work). Public for tests.
  void Feed();
  // With a device pulled by the caller: the feeds due by the clock's time.
  void FeedDue();
  int QueuedBlocks();
  size_t PoolEntries();

  // Each sound's conversion to the output (repetition, 8 to 16 bits) for the formats the
  // output takes (44,100 or 22,050 Hz, 8 or 16 bits, one or two channels): the output
  // frames made from `bytes` bytes of source; 0 frames for any other format.
  static int ConvertFrames(const TWaveFormat& f, const uint8_t* src, int64_t bytes, TStereoFrame* out);
  // Adds `src` to `dst` with saturation (packed where the machine has it) and the plain
  // loop it must equal.
  static void AddSaturated(TStereoFrame* dst, const TStereoFrame* src, int frames);
  static void AddSaturatedScalar(TStereoFrame* dst, const TStereoFrame* src, int frames);

 private:
  friend class TWavBuffer;
  class TOutput;
  void FeedLocked(uint32_t now);
  bool Mix(TStereoFrame* block, uint32_t now);
  void RemoveFinished(bool all);
  void Run();

  TAudioBus& bus_;
  TClock& clock_;
  int32_t delay_;
  int blockFrames_;
  bool pulled_;
  std::mutex lock_;  // the mixer's one lock
  std::vector<std::unique_ptr<TWavBuffer>> sounds_;
  std::vector<TWavBuffer*> active_;
  std::vector<std::unique_ptr<TWavPrimary>> queued_;  // in the order written
  int written_ = 0;  // blocks written so far
  TMemList pool_;
  std::unique_ptr<TOutput> output_;
  bool open_ = false;      // feeding runs
  bool attached_ = false;  // the output plays on the bus
  uint32_t nextFeed_ = 0;
  // The feeding thread.
  std::thread thread_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace kest
