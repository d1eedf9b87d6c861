// Conversion of decoded sound to the device's format: 44,100 Hz, 16-bit, stereo. Other
// rates go through libswresample; more than two channels are mixed down by it too.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "media/pcm.h"
#include "platform/audio.h"

struct SwrContext;

namespace kest {

// From `channels` interleaved 16-bit channels at `rate` to stereo at 44,100 Hz. One
// channel is resampled alone and then played on both sides at full level.
class TResampler {
 public:
  // Raises EKest when the library refuses the conversion.
  TResampler(int channels, int rate);
  ~TResampler();
  TResampler(const TResampler&) = delete;
  TResampler& operator=(const TResampler&) = delete;

  // Converts n input frames and appends the frames that come out to `out`.
  void Convert(const int16_t* in, int n, std::vector<TStereoFrame>& out);
  // Appends what the resampler still holds (the end of the sound).
  void Flush(std::vector<TStereoFrame>& out);
  // Drops what it holds and starts afresh (after a seek).
  void Reset();

 private:
  void Take(int got, std::vector<TStereoFrame>& out);
  SwrContext* swr_ = nullptr;
  int inChannels_, outChannels_;
  std::vector<int16_t> buf_;
};

// Reads a source as frames of the device's format. The whole sound gives exactly
// round(frames * 44100 / rate) frames (a resampled end is cut or filled with silence to
// that), and a source at 44,100 Hz passes sample for sample. Positions are in frames of
// the device's format.
class TPcmConverter {
 public:
  static constexpr int kChunkFrames = 4096;  // source frames read at a time
  static constexpr int64_t kMaxFill = 4096;  // silence added at most to make the length

  // Raises EKest when the source's format cannot be converted.
  explicit TPcmConverter(TPcmSource& source);
  ~TPcmConverter();

  const TWaveFormat& SourceFormat() const { return f_; }
  int64_t TotalFrames() const { return total_; }
  // The frame the next Read gives.
  int64_t Position() const { return out_; }
  // Moves to a frame (held within 0 ... TotalFrames()); the source goes to the nearest of
  // its own frames.
  void Seek(int64_t frame);
  // Whether reading goes on at `repeatFrame` when the source ends (a loop), instead of
  // ending. A repeat frame at or beyond the end loops from the start.
  void SetLoop(bool on, int64_t repeatFrame);
  // Reads up to `max` frames. It stops early at a loop (after which TakeLoop answers true
  // once, and Position is the repeat frame); it answers 0 when the sound has ended (or on
  // a loop that gave nothing before it: call again).
  int Read(TStereoFrame* out, int max);
  bool TakeLoop() {
    const bool l = looped_;
    looped_ = false;
    return l;
  }
  bool AtEnd() const { return end_; }
  // Output frames for source frames (to the nearest), and back.
  int64_t OutFromSource(int64_t frames) const { return RoundDiv(frames * kAudioRate, f_.rate); }
  int64_t SourceFromOut(int64_t frames) const { return RoundDiv(frames * f_.rate, kAudioRate); }

 private:
  int ReadSource(int max);  // into s16_: answers frames
  bool Loop();              // at the source's end: true when reading goes on at the repeat frame
  void ToStereo(const int16_t* in, int n, TStereoFrame* out) const;

  TPcmSource& src_;
  TWaveFormat f_;
  std::unique_ptr<TResampler> rs_;  // none at 44,100 Hz with one or two channels
  int64_t total_ = 0;
  int64_t out_ = 0;
  bool loop_ = false;
  int64_t repeat_ = 0;
  bool looped_ = false;
  int64_t sinceLoop_ = 1;  // frames read since the last loop
  bool srcEnded_ = false, end_ = false;
  std::vector<uint8_t> raw_;
  std::vector<int16_t> s16_;
  std::vector<TStereoFrame> pend_;  // resampled frames not yet given
  size_t pendAt_ = 0;
};

}  // namespace kest
