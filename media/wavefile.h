// WAV files: the RIFF structure of a PCM wave (8 or 16 bits, one or two channels, any rate
// we play), a source reading its samples, and a writer.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "media/pcm.h"
#include "vfs/streams.h"

namespace kest {

struct TWaveInfo {
  TWaveFormat format;
  int64_t dataOffset = 0;  // where the samples start in the stream
  int64_t dataBytes = 0;   // whole frames only; cut to what the stream holds
};

// Reads the RIFF chunks of a WAV from the stream's start. Raises EKestBadData when it is
// no WAV of PCM samples we play: no "RIFF"/"WAVE" header, no "fmt " or "data" chunk, a
// format tag other than PCM (also inside an extensible format), channels other than 1 or
// 2, bits other than 8 or 16, a rate outside 1,000 ... 384,000. A "data" chunk longer than
// the file is cut to the file (a truncated file plays what it has).
TWaveInfo ParseWave(TStream& s);

class TWaveSource : public TPcmSource {
 public:
  // Raises EKestBadData as ParseWave.
  explicit TWaveSource(std::unique_ptr<TStream> stream);
  const TWaveFormat& Format() const override { return info_.format; }
  int64_t Frames() const override { return frames_; }
  int64_t Position() const override { return pos_; }
  bool Seek(int64_t frame) override;
  int64_t Read(void* out, int64_t frames) override;

 private:
  std::unique_ptr<TStream> stream_;
  TWaveInfo info_;
  int64_t frames_ = 0;
  int64_t pos_ = 0;
};

// A WAV file of the given PCM format (8 or 16 bits) holding `bytes` bytes of samples.
std::vector<uint8_t> MakeWaveFile(const TWaveFormat& format, const void* samples, size_t bytes);

}  // namespace kest
