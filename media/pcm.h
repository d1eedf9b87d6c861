// PCM formats, sources of decoded samples, and the conversions between milliseconds,
// sample frames and bytes.
#pragma once
#include <cstdint>

namespace kest {

// A PCM wave format as decoders report it: format tag 1 (PCM), channels, samples per
// second, bytes per second, block align (bytes of one frame), bits per sample.
struct TWaveFormat {
  int32_t formatTag = 1;
  int32_t channels = 0;
  int32_t rate = 0;
  int32_t bytesPerSecond = 0;
  int32_t blockAlign = 0;
  int32_t bits = 0;
  bool operator==(const TWaveFormat&) const = default;
};

// The format of `channels` channels of `bits`-bit PCM at `rate` samples per second.
constexpr TWaveFormat PcmFormat(int32_t channels, int32_t rate, int32_t bits) {
  return TWaveFormat{1, channels, rate, rate * channels * (bits / 8), channels * (bits / 8), bits};
}

// What sounds may be: outside these a source fails to open.
inline constexpr int32_t kMinSoundRate = 1000;
inline constexpr int32_t kMaxSoundRate = 384000;
inline constexpr int32_t kMaxSoundChannels = 8;
// Longer sounds (some 300 days) count as damaged: lengths stay far from overflowing.
inline constexpr int64_t kMaxSoundFrames = int64_t(1) << 40;

// n / d rounded to the nearest integer, halves to even (n >= 0, d > 0).
constexpr int64_t RoundDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  const int64_t r = n % d;
  if (2 * r > d || (2 * r == d && (q & 1))) ++q;
  return q;
}
// Milliseconds to whole frames at a rate, to the nearest frame (ms >= 0).
constexpr int64_t FramesFromMs(int64_t ms, int32_t rate) { return RoundDiv(ms * rate, 1000); }
// Frames to milliseconds, to the nearest whole millisecond.
constexpr int64_t MsFromFrames(int64_t frames, int32_t rate) { return RoundDiv(frames * 1000, rate); }

// Milliseconds to bytes of a PCM format, always at a whole frame: the nearest frame, so a
// position never falls inside a sample or between the channels of a frame.
constexpr int64_t BytesFromMs(const TWaveFormat& f, int64_t ms) {
  return f.rate > 0 && f.blockAlign > 0 ? FramesFromMs(ms < 0 ? 0 : ms, f.rate) * f.blockAlign : 0;
}
// Bytes to milliseconds: bytes / bytes per second x 1000, to the nearest whole number.
constexpr int64_t MsFromBytes(const TWaveFormat& f, int64_t bytes) {
  return f.bytesPerSecond > 0 ? RoundDiv((bytes < 0 ? 0 : bytes) * 1000, f.bytesPerSecond) : 0;
}

// Decoded samples of one sound: 8-bit samples are unsigned, 16-bit ones signed in the
// machine's byte order, channels interleaved.
class TPcmSource {
 public:
  virtual ~TPcmSource() = default;
  virtual const TWaveFormat& Format() const = 0;
  // Frames of the whole sound.
  virtual int64_t Frames() const = 0;
  // The frame the next Read gives.
  virtual int64_t Position() const = 0;
  // Moves to a frame (held within 0 ... Frames()); false when the data cannot be read there.
  virtual bool Seek(int64_t frame) = 0;
  // Reads up to `frames` frames; fewer only at the end (0 there, or when the data fails).
  virtual int64_t Read(void* out, int64_t frames) = 0;
};

}  // namespace kest
