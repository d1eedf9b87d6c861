/*
 * Converts any supported source to stereo frames at kAudioRate. TPcmConverter reads source chunks
 * into s16_. At kAudioRate with one or two channels it copies them straight out. Otherwise
 * TResampler converts them into the queue pend_, which Read empties first. Loops restart the
 * source at the repeat frame, and the end is cut or padded to the stated length.
 */
#include "media/resample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "common/types.h"

namespace kest {

// Output keeps one or two channels: 6 channels become 2, and a single channel stays 1 and is
// doubled in Take.
TResampler::TResampler(int channels, int rate) : inChannels_(channels), outChannels_(channels > 2 ? 2 : channels) {
  AVChannelLayout in{}, out{};
  av_channel_layout_default(&in, channels);
  av_channel_layout_default(&out, outChannels_);
  const int e = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, kAudioRate, &in, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (e < 0 || !swr_ || swr_init(swr_) < 0) {
    swr_free(&swr_);
    throw EKest("the sound's format cannot be converted");
  }
}

TResampler::~TResampler() { swr_free(&swr_); }

void TResampler::Take(int got, std::vector<TStereoFrame>& out) {
  if (got <= 0) return;
  const size_t at = out.size();
  out.resize(at + size_t(got));
  TStereoFrame* o = out.data() + at;
  if (outChannels_ == 1) {
    for (int i = 0; i < got; ++i) o[i] = {buf_[size_t(i)], buf_[size_t(i)]};
  } else {
    std::memcpy(static_cast<void*>(o), buf_.data(), size_t(got) * sizeof(TStereoFrame));
  }
}

void TResampler::Convert(const int16_t* in, int n, std::vector<TStereoFrame>& out) {
  if (n <= 0) return;
  // An upper bound on the output for n more inputs, including samples the resampler still holds,
  // so buf_ is always big enough.
  const int room = swr_get_out_samples(swr_, n);
  if (room <= 0) return;
  buf_.resize(size_t(room) * size_t(outChannels_));
  uint8_t* o = reinterpret_cast<uint8_t*>(buf_.data());
  const uint8_t* i = reinterpret_cast<const uint8_t*>(in);
  Take(swr_convert(swr_, &o, room, &i, n), out);
}

void TResampler::Flush(std::vector<TStereoFrame>& out) {
  // Drains the resampler's delay by passing no input. It asks for at least 256 frames per round
  // and gives up after 64 rounds.
  for (int guard = 0; guard < 64; ++guard) {
    const int room = std::max(swr_get_out_samples(swr_, 0), 256);
    buf_.resize(size_t(room) * size_t(outChannels_));
    uint8_t* o = reinterpret_cast<uint8_t*>(buf_.data());
    const int got = swr_convert(swr_, &o, room, nullptr, 0);
    if (got <= 0) return;
    Take(got, out);
  }
}

void TResampler::Reset() {
  if (swr_init(swr_) < 0) throw EKest("the sound's format cannot be converted");
}

TPcmConverter::TPcmConverter(TPcmSource& source) : src_(source), f_(source.Format()) {
  if (f_.channels < 1 || f_.channels > kMaxSoundChannels || f_.rate < kMinSoundRate || f_.rate > kMaxSoundRate ||
      (f_.bits != 8 && f_.bits != 16))
    throw EKest("the sound's format cannot be converted");
  // A 22,050 Hz mono source gets a resampler. Its 11025 frames make total_ = 11025 × 44100 / 22050
  // = 22050.
  if (f_.rate != kAudioRate || f_.channels > 2) rs_ = std::make_unique<TResampler>(f_.channels, f_.rate);
  total_ = OutFromSource(src_.Frames());
  out_ = OutFromSource(src_.Position());
  raw_.resize(size_t(kChunkFrames) * size_t(f_.blockAlign));
  s16_.resize(size_t(kChunkFrames) * size_t(f_.channels));
}

TPcmConverter::~TPcmConverter() = default;

void TPcmConverter::Seek(int64_t frame) {
  frame = frame < 0 ? 0 : frame > total_ ? total_ : frame;
  out_ = frame;
  srcEnded_ = end_ = looped_ = false;
  // This keeps a loop right after a seek from being taken for an empty stretch.
  sinceLoop_ = 1;  // not just after a loop
  pend_.clear();
  pendAt_ = 0;
  if (rs_) rs_->Reset();
  if (!src_.Seek(SourceFromOut(frame))) end_ = true;
}

void TPcmConverter::SetLoop(bool on, int64_t repeatFrame) {
  loop_ = on;
  repeat_ = repeatFrame < 0 || repeatFrame >= total_ ? 0 : repeatFrame;
}

int TPcmConverter::ReadSource(int max) {
  if (max > kChunkFrames) max = kChunkFrames;
  const int64_t got = src_.Read(f_.bits == 16 ? static_cast<void*>(s16_.data()) : raw_.data(), max);
  const int n = int(got < 0 ? 0 : got > max ? max : got);
  if (f_.bits == 8)
    for (size_t i = 0, m = size_t(n) * size_t(f_.channels); i < m; ++i) s16_[i] = int16_t((int(raw_[i]) - 128) * 256);
  return n;
}

bool TPcmConverter::Loop() {
  // A loop that gave nothing since the last one (an empty stretch) ends the sound.
  if (!loop_ || total_ <= 0 || sinceLoop_ == 0) return false;
  if (!src_.Seek(SourceFromOut(repeat_))) return false;
  out_ = repeat_;
  looped_ = true;
  sinceLoop_ = 0;
  return true;
}

void TPcmConverter::ToStereo(const int16_t* in, int n, TStereoFrame* out) const {
  if (f_.channels == 1) {
    for (int i = 0; i < n; ++i) out[i] = {in[i], in[i]};
  } else {
    std::memcpy(static_cast<void*>(out), in, size_t(n) * sizeof(TStereoFrame));
  }
}

int TPcmConverter::Read(TStereoFrame* out, int max) {
  int n = 0;
  if (!rs_) {
    while (n < max && !end_) {
      const int k = ReadSource(max - n);
      if (k > 0) {
        ToStereo(s16_.data(), k, out + n);
        n += k;
        out_ += k;
        sinceLoop_ += k;
        continue;
      }
      // Returns early at a loop, possibly with 0 frames, so the caller can see TakeLoop.
      if (Loop()) return n;
      end_ = true;
    }
    return n;
  }
  while (n < max && !end_) {
    if (pendAt_ < pend_.size()) {
      const size_t k = std::min(pend_.size() - pendAt_, size_t(max - n));
      std::memcpy(static_cast<void*>(out + n), pend_.data() + pendAt_, k * sizeof(TStereoFrame));
      pendAt_ += k;
      n += int(k);
      out_ += int64_t(k);
      continue;
    }
    pend_.clear();
    pendAt_ = 0;
    if (srcEnded_) {
      end_ = true;
      break;
    }
    // Enough source for about what is asked (at least one frame).
    const int64_t want = SourceFromOut(max - n) + 1;
    const int k = ReadSource(int(want < kChunkFrames ? want : kChunkFrames));
    if (k > 0) {
      rs_->Convert(s16_.data(), k, pend_);
      sinceLoop_ += k;
      continue;
    }
    if (Loop()) return n;  // the resampler keeps its state: the loop joins without a seam
    srcEnded_ = true;
    rs_->Flush(pend_);
    // The whole sound is exactly its length: cut or fill the end. Only what the
    // resampler may lack is filled (a source that stops short of its stated length
    // ends where it stops).
    const int64_t whole = std::min(total_, OutFromSource(src_.Frames()));
    const int64_t left = whole - out_;
    if (left <= 0) pend_.clear();
    else if (left < int64_t(pend_.size()) || left - int64_t(pend_.size()) <= kMaxFill) pend_.resize(size_t(left), TStereoFrame{});
  }
  return n;
}

}  // namespace kest
