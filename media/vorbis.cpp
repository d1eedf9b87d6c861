#include "media/vorbis.h"

#include <vorbis/vorbisfile.h>

#include <cstring>

#include "common/types.h"

namespace kest {

struct TVorbisSource::TState {
  OggVorbis_File vf{};
  bool open = false;
};

namespace {

size_t CbRead(void* ptr, size_t size, size_t nmemb, void* src) {
  auto* s = static_cast<TStream*>(src);
  if (size == 0 || nmemb == 0) return 0;
  try {
    const int64_t want = int64_t(size * nmemb);
    const int64_t got = s->Read(ptr, want);
    return size_t(got < 0 ? 0 : got > want ? want : got) / size;
  } catch (const EKest&) {
    return 0;
  }
}

int CbSeek(void* src, ogg_int64_t offset, int whence) {
  auto* s = static_cast<TStream*>(src);
  try {
    int64_t to = offset;
    if (whence == SEEK_CUR) to += s->Position();
    else if (whence == SEEK_END) to += s->Size();
    else if (whence != SEEK_SET) return -1;
    if (to < 0) return -1;
    s->SetPosition(to);
    return s->Position() == to ? 0 : -1;
  } catch (const EKest&) {
    return -1;
  }
}

long CbTell(void* src) {
  try {
    return long(static_cast<TStream*>(src)->Position());
  } catch (const EKest&) {
    return -1;
  }
}

[[noreturn]] void Bad(const char* why) { throw EKestBadData(std::string("Ogg Vorbis: ") + why); }

// Holes (lost pages) in a row before the data counts as ended.
constexpr int kMaxHoles = 64;
constexpr int kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;

}  // namespace

TVorbisSource::TVorbisSource(std::unique_ptr<TStream> stream) : stream_(std::move(stream)), st_(new TState) {
  if (!stream_) Bad("no stream");
  const ov_callbacks cb{CbRead, CbSeek, nullptr, CbTell};
  stream_->SetPosition(0);
  if (ov_open_callbacks(stream_.get(), &st_->vf, nullptr, 0, cb) != 0) Bad("not an Ogg Vorbis stream");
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
