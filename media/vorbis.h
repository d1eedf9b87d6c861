// Ogg Vorbis through libvorbisfile, reading its data from one of our streams.
#pragma once
#include <memory>
#include <vector>

#include "media/pcm.h"
#include "vfs/streams.h"

namespace kest {

class TVorbisSource : public TPcmSource {
 public:
  // Opens the stream (taken over) as Ogg Vorbis. Raises EKestBadData when it is none, or
  // has no known length, more than 8 channels or a rate outside 1,000 ... 384,000.
  explicit TVorbisSource(std::unique_ptr<TStream> stream);
  ~TVorbisSource() override;
  // 16-bit samples, the channels and rate of the first logical stream; later chained
  // streams with other channel counts are fitted to these (their rate is taken as it is).
  const TWaveFormat& Format() const override { return format_; }
  int64_t Frames() const override { return frames_; }
  int64_t Position() const override { return pos_; }
  bool Seek(int64_t frame) override;
  int64_t Read(void* out, int64_t frames) override;

 private:
  struct TState;
  std::unique_ptr<TStream> stream_;
  std::unique_ptr<TState> st_;
  TWaveFormat format_;
  int64_t frames_ = 0;
  int64_t pos_ = 0;
  bool failed_ = false;
  std::vector<int16_t> link_;  // samples of a chained stream whose channels differ
};

}  // namespace kest
