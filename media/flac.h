// FLAC through libFLAC, reading its data from one of our streams: the form in which CD
// tracks copied from a disc are most often kept.
#pragma once
#include <memory>
#include <vector>

#include "media/pcm.h"
#include "vfs/streams.h"

namespace kest {

class TFlacSource : public TPcmSource {
 public:
  // Opens the stream (taken over) as FLAC. Raises EKestBadData when it is none, or has no
  // known length, more than 8 channels, a rate outside 1,000 ... 384,000 or a sample size
  // outside 4 ... 32 bits.
  explicit TFlacSource(std::unique_ptr<TStream> stream);
  ~TFlacSource() override;
  // 16-bit samples (wider ones lose their low bits, narrower ones are shifted up).
  const TWaveFormat& Format() const override { return format_; }
  int64_t Frames() const override { return frames_; }
  int64_t Position() const override { return pos_; }
  // Sample-exact: the decoder finds the frame holding the target and starts inside it.
  bool Seek(int64_t frame) override;
  int64_t Read(void* out, int64_t frames) override;

  // The decoder hands over one decoded frame (public for its call-back).
  struct TState;

 private:
  bool Fill();  // decodes the next frame into the buffer; false at the end

  std::unique_ptr<TStream> stream_;
  std::unique_ptr<TState> st_;
  TWaveFormat format_;
  int64_t frames_ = 0;
  int64_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace kest
