/*
 * Reads RIFF WAVE files of 8- or 16-bit PCM in one or two channels, and builds such files from raw
 * samples. ParseWave walks the chunks once to find the format and the data. TWaveSource keeps that
 * result and turns each frame position into a byte offset into the data chunk when it reads.
 */
#include "media/wavefile.h"

#include <algorithm>
#include <cstring>

#include "common/riffwave.h"
#include "common/types.h"

namespace kest {

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

[[noreturn]] void Bad(const char* why) { throw EKestBadData(std::string("WAV: ") + why); }

// Reads exactly n bytes at an offset, or answers false.
bool ReadAt(TStream& s, int64_t at, void* buf, int64_t n) {
  // A position the stream cannot reach, such as one past its end, shows up as a different Position
  // and fails the read.
  s.SetPosition(at);
  if (s.Position() != at) return false;
  int64_t got = 0;
  while (got < n) {
    const int64_t k = s.Read(static_cast<uint8_t*>(buf) + got, n - got);
    if (k <= 0) return false;
    got += k;
  }
  return true;
}

// A file of many tiny chunks is walked only so far.
constexpr int kMaxChunks = 4096;

}  // namespace

TWaveInfo ParseWave(TStream& s) {
  const int64_t size = s.Size();
  uint8_t head[12];
  if (size < 12 || !ReadAt(s, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    Bad("no RIFF WAVE header");
  uint8_t fmt[40] = {};
  int64_t fmtSize = -1, dataAt = -1, dataSize = 0;
  int64_t at = 12;
  // The walk stops once both chunks are found, after kMaxChunks headers, or when another 8-byte
  // chunk header no longer fits. Only the first format chunk and the first data chunk count.
  for (int n = 0; n < kMaxChunks && at + 8 <= size && (fmtSize < 0 || dataAt < 0); ++n) {
    uint8_t ch[8];
    if (!ReadAt(s, at, ch, 8)) break;
    const int64_t len = Le32(ch + 4);
    const int64_t body = at + 8;
    if (fmtSize < 0 && std::memcmp(ch, "fmt ", 4) == 0) {
      if (len < 16) Bad("the format chunk is too short");
      // At most 40 bytes (the extensible layout) are kept. Fields past a shorter chunk read as the
      // zeros fmt starts with.
      const int64_t take = len < 40 ? len : 40;
      if (!ReadAt(s, body, fmt, take)) Bad("the format chunk is cut off");
      fmtSize = take;
    } else if (dataAt < 0 && std::memcmp(ch, "data", 4) == 0) {
      dataAt = body;
      dataSize = size - body < len ? size - body : len;  // a chunk longer than the file plays what is there
    }
    // Odd-sized chunks carry a pad byte: a chunk at 12 with length 17 has its body at 20 and the
    // next header at 38.
    at = body + len + (len & 1);
  }
  if (fmtSize < 0) Bad("no format chunk");
  if (dataAt < 0) Bad("no data chunk");
  int tag = Le16(fmt);
  if (tag == 0xFFFE) {  // extensible: the sub-format's first two bytes are the format tag
    if (fmtSize < 40) Bad("the extensible format chunk is too short");
    tag = Le16(fmt + 24);
  }
  if (tag != 1) Bad("not PCM samples");
  const int channels = Le16(fmt + 2), bits = Le16(fmt + 14);
  const int64_t rate = Le32(fmt + 4);
  if (channels < 1 || channels > 2) Bad("only one or two channels play");
  if (bits != 8 && bits != 16) Bad("only 8 or 16 bits play");
  if (rate < kMinSoundRate || rate > kMaxSoundRate) Bad("a rate outside 1,000 ... 384,000");
  TWaveInfo info;
  info.format = PcmFormat(channels, int32_t(rate), bits);
  info.dataOffset = dataAt;
  // Trailing bytes short of a whole frame are dropped: 1001 bytes with a block of 4 give 1000.
  info.dataBytes = dataSize / info.format.blockAlign * info.format.blockAlign;
  return info;
}

TWaveSource::TWaveSource(std::unique_ptr<TStream> stream) : stream_(std::move(stream)) {
  if (!stream_) Bad("no stream");
  info_ = ParseWave(*stream_);
  frames_ = info_.dataBytes / info_.format.blockAlign;
}

bool TWaveSource::Seek(int64_t frame) {
  pos_ = frame < 0 ? 0 : frame > frames_ ? frames_ : frame;
  return true;
}

int64_t TWaveSource::Read(void* out, int64_t frames) {
  const int64_t n = frames < frames_ - pos_ ? frames : frames_ - pos_;
  if (n <= 0) return 0;
  const int64_t align = info_.format.blockAlign, at = info_.dataOffset + pos_ * align;
  // Back-to-back reads go on where the stream stands; only a seek makes it move.
  if (stream_->Position() != at) stream_->SetPosition(at);
  int64_t got = 0;
  uint8_t* dst = static_cast<uint8_t*>(out);
  while (got < n * align) {
    const int64_t k = stream_->Read(dst + got, n * align - got);
    if (k <= 0) break;
    got += k;
  }
  // A partial frame at a cut-off is neither counted nor returned.
  const int64_t whole = got / align;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // WAV samples are little-endian, so on a big-endian host each 16-bit sample has its two bytes
  // swapped.
  if (info_.format.bits == 16)
    for (int64_t i = 0; i < whole * align; i += 2) std::swap(dst[i], dst[i + 1]);
#endif
  if (whole < n) frames_ = pos_ + whole;  // the data ends early: the sound is that long
  pos_ += whole;
  return whole;
}

std::vector<uint8_t> MakeWaveFile(const TWaveFormat& f, const void* samples, size_t bytes) {
  const auto h = WaveHeader(f.channels, f.rate, f.bits, bytes);
  // Chunks are padded to an even size (the pad byte is the vector's zero).
  std::vector<uint8_t> out(h.size() + bytes + (bytes & 1));
  std::copy(h.begin(), h.end(), out.begin());
  if (bytes) std::memcpy(out.data() + h.size(), samples, bytes);
  if (bytes & 1) {  // the RIFF size counts the pad byte
    // For example, 3 sample bytes add one pad byte, and the size field becomes the vector's length
    // less the 8 bytes of the RIFF id and size.
    const uint32_t riff = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[size_t(4 + i)] = uint8_t(riff >> (8 * i));
  }
  return out;
}

}  // namespace kest
