#include "media/vorbis.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "common/types.h"

namespace kest {

namespace {

// libvorbisfile asks for 2 KB at a time; the stream is read 64 KB at a time (each read of
// a title's stream takes the call-backs' lock and the range stream's).
struct TReadAhead {
  static constexpr int64_t kSize = 64 * 1024;
  TStream* stream = nullptr;
  std::vector<uint8_t> buf = std::vector<uint8_t>(size_t(kSize));
  int64_t start = 0, len = 0;  // the buffer holds [start, start + len) of the stream
  int64_t pos = 0;             // the position libvorbisfile sees
};

size_t CbRead(void* ptr, size_t size, size_t nmemb, void* src) {
  auto* r = static_cast<TReadAhead*>(src);
  if (size == 0 || nmemb == 0) return 0;
  try {
    const int64_t want = int64_t(size * nmemb);
    int64_t done = 0;
    while (done < want) {
      if (r->pos < r->start || r->pos >= r->start + r->len) {
        r->stream->SetPosition(r->pos);
        r->start = r->pos;
        r->len = 0;
        while (r->len < TReadAhead::kSize) {
          const int64_t k = r->stream->Read(r->buf.data() + r->len, TReadAhead::kSize - r->len);
          if (k <= 0) break;
          r->len += k > TReadAhead::kSize - r->len ? TReadAhead::kSize - r->len : k;
        }
        if (r->len == 0) break;
      }
      const int64_t k = std::min(want - done, r->start + r->len - r->pos);
      std::memcpy(static_cast<uint8_t*>(ptr) + done, r->buf.data() + (r->pos - r->start), size_t(k));
      done += k;
      r->pos += k;
    }
    return size_t(done) / size;
  } catch (const EKest&) {
    return 0;
  }
}

int CbSeek(void* src, ogg_int64_t offset, int whence) {
  auto* r = static_cast<TReadAhead*>(src);
  try {
    int64_t to = offset;
    if (whence == SEEK_CUR) to += r->pos;
    else if (whence == SEEK_END) to += r->stream->Size();
    else if (whence != SEEK_SET) return -1;
    if (to < 0 || to > r->stream->Size()) return -1;
    r->pos = to;
    return 0;
  } catch (const EKest&) {
    return -1;
  }
}

long CbTell(void* src) { return long(static_cast<TReadAhead*>(src)->pos); }

[[noreturn]] void Bad(const char* why) { throw EKestBadData(std::string("Ogg Vorbis: ") + why); }

// Holes (lost pages) in a row before the data counts as ended.
constexpr int kMaxHoles = 64;
constexpr int kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;

}  // namespace

struct TVorbisSource::TState {
  OggVorbis_File vf{};
  bool open = false;
  TReadAhead reader;
};

TVorbisSource::TVorbisSource(std::unique_ptr<TStream> stream) : stream_(std::move(stream)), st_(new TState) {
  if (!stream_) Bad("no stream");
  const ov_callbacks cb{CbRead, CbSeek, nullptr, CbTell};
  st_->reader.stream = stream_.get();
  if (ov_open_callbacks(&st_->reader, &st_->vf, nullptr, 0, cb) != 0) Bad("not an Ogg Vorbis stream");
  st_->open = true;
  const vorbis_info* vi = ov_info(&st_->vf, 0);
  const ogg_int64_t total = ov_pcm_total(&st_->vf, -1);
  if (!vi || !ov_seekable(&st_->vf) || total < 0 || total > kMaxSoundFrames) Bad("no known length");
  if (vi->channels < 1 || vi->channels > kMaxSoundChannels) Bad("too many channels");
  if (vi->rate < kMinSoundRate || vi->rate > kMaxSoundRate) Bad("a rate outside 1,000 ... 384,000");
  format_ = PcmFormat(vi->channels, int32_t(vi->rate), 16);
  frames_ = total;
}

TVorbisSource::~TVorbisSource() {
  if (st_ && st_->open) ov_clear(&st_->vf);
}

bool TVorbisSource::Seek(int64_t frame) {
  frame = frame < 0 ? 0 : frame > frames_ ? frames_ : frame;
  failed_ = false;
  if (frame == frames_) {
    pos_ = frame;
    return true;
  }
  if (ov_pcm_seek(&st_->vf, frame) != 0) {
    failed_ = true;
    return false;
  }
  pos_ = frame;
  return true;
}

int64_t TVorbisSource::Read(void* out, int64_t frames) {
  if (failed_ || frames <= 0) return 0;
  const int ch = format_.channels;
  int16_t* dst = static_cast<int16_t*>(out);
  int64_t done = 0;
  int holes = 0;
  while (done < frames && pos_ < frames_) {
    const int64_t want = (frames - done < frames_ - pos_ ? frames - done : frames_ - pos_);
    int link = 0;
    const int bytes = int(want * ch * 2 < 1 << 20 ? want * ch * 2 : 1 << 20);
    long got = ov_read(&st_->vf, reinterpret_cast<char*>(dst + done * ch), bytes, kBigEndian, 2, 1, &link);
    if (got == OV_HOLE) {
      if (++holes > kMaxHoles) break;
      continue;
    }
    if (got <= 0) break;
    holes = 0;
    const vorbis_info* vi = ov_info(&st_->vf, link);
    const int lch = vi ? vi->channels : ch;
    if (lch != ch && lch > 0) {
      // A chained stream of other channels: read it again into a buffer of its own and fit
      // it to ours (take the first channels, or repeat the last one).
      long n = got / (2 * lch);
      link_.resize(size_t(n) * size_t(lch));
      // What ov_read wrote into dst holds n frames of lch channels; keep a copy first.
      std::memcpy(link_.data(), dst + done * ch, size_t(got));
      if (n > want) n = long(want);
      for (long f = 0; f < n; ++f)
        for (int c = 0; c < ch; ++c) dst[(done + f) * ch + c] = link_[size_t(f) * size_t(lch) + size_t(c < lch ? c : lch - 1)];
      done += n;
      pos_ += n;
      continue;
    }
    const int64_t n = got / (2 * ch);
    done += n;
    pos_ += n;
  }
  if (done == 0 && pos_ < frames_) frames_ = pos_;  // the data fails here: the sound ends here
  return done;
}

}  // namespace kest
