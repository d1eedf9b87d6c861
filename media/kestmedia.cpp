/*
 * Opens sound data through the player's stream call-backs and keeps two kinds of items in maps
 * keyed by one shared counter: voices played on the audio bus, and stream decoders that hand PCM
 * to the wave output. OpenSoundSource picks the decoder from the first bytes of the data.
 * OpenSource wraps a handle in a TCallbackStream and turns any EKest into nullptr. The entries
 * look an item up by handle, answer 0 or false when it is unknown, and clamp millisecond results
 * to the int32 range.
 */
#include "media/kestmedia.h"

#include <climits>
#include <cstring>

#include "common/types.h"
#include "media/flac.h"
#include "media/movie.h"
#include "media/vorbis.h"
#include "media/wavefile.h"

namespace kest {

std::unique_ptr<TPcmSource> OpenSoundSource(std::unique_ptr<TStream> stream, bool isOgg) {
  if (!stream) throw EKestBadData("no sound data");
  uint8_t magic[4] = {};
  stream->SetPosition(0);
  int64_t got = 0;
  // Short reads are repeated until 4 bytes arrive or the stream gives nothing, so a stream that
  // delivers one byte at a time is still recognised.
  while (got < 4) {
    const int64_t k = stream->Read(magic + got, 4 - got);
    if (k <= 0) break;
    got += k;
  }
  // Every decoder is handed the stream at its start.
  stream->SetPosition(0);
  // FLAC, also behind an ID3 tag (which some copying programs put in front of it).
  if (got == 4 && (std::memcmp(magic, "fLaC", 4) == 0 || std::memcmp(magic, "ID3", 3) == 0))
    return std::make_unique<TFlacSource>(std::move(stream));
  // The header overrides the caller: OggS forces Vorbis and RIFF forces WAV; otherwise isOgg
  // decides.
  if (got == 4 && std::memcmp(magic, "OggS", 4) == 0) isOgg = true;
  else if (got == 4 && std::memcmp(magic, "RIFF", 4) == 0) isOgg = false;
  if (isOgg) return std::make_unique<TVorbisSource>(std::move(stream));
  // WAV files of compressed data (ADPCM, MP3) and anything else FFmpeg reads.
  try {
    // A header that ParseWave rejects with EKestBadData goes to the FFmpeg-backed source, and any
    // other exception passes to the caller. On both paths the stream is rewound, because parsing
    // moved it.
    ParseWave(*stream);
  } catch (const EKestBadData&) {
    stream->SetPosition(0);
    return std::make_unique<TFfAudioSource>(std::move(stream));
  }
  stream->SetPosition(0);
  return std::make_unique<TWaveSource>(std::move(stream));
}

namespace {
// Milliseconds as the entries give them: held within 0 ... 2^31 - 1.
int32_t Ms32(int64_t ms) { return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : int32_t(ms); }
}  // namespace

// ---- the stream decoder ----

bool TPcmStreamDecoder::WaveOutFormat(const TWaveFormat& f) {
  // All three must hold; for example, 48,000 Hz 16-bit stereo fails on the rate and goes through
  // the converter.
  return (f.rate == 44100 || f.rate == 22050) && (f.bits == 8 || f.bits == 16) && (f.channels == 1 || f.channels == 2);
}

TPcmStreamDecoder::TPcmStreamDecoder(std::unique_ptr<TPcmSource> source) : source_(std::move(source)) {
  if (!source_) throw EKest("no sound");
  // Pass-through keeps the source's format and length. Otherwise the converter's format is used,
  // with its own count of output frames, which differs from the source's when the rate changes.
  if (WaveOutFormat(source_->Format())) {
    format_ = source_->Format();
    frames_ = source_->Frames();
  } else {
    conv_ = std::make_unique<TPcmConverter>(*source_);
    format_ = PcmFormat(2, kAudioRate, 16);
    frames_ = conv_->TotalFrames();
  }
  // Decoding starts at frame 0 on both paths.
  source_->Seek(0);
}

int64_t TPcmStreamDecoder::SetPosition(int64_t bytes) {
  // Example: with blockAlign 4, bytes 10 gives frame 2 and the answer 8; negative bytes give 0.
  int64_t f = bytes < 0 ? 0 : bytes / format_.blockAlign;
  if (f > frames_) f = frames_;
  if (conv_) conv_->Seek(f);
  else source_->Seek(f);
  pos_ = f;
  return Position();
}

int64_t TPcmStreamDecoder::Read(void* buffer, int64_t bytes) {
  if (!buffer || bytes <= 0) return 0;
  int64_t want = bytes / format_.blockAlign;
  // A request is cut to whole frames and to what remains, so a request of 3 bytes with blockAlign
  // 4 gives 0.
  if (want > frames_ - pos_) want = frames_ - pos_;
  if (want <= 0) return 0;
  int64_t done = 0;
  if (!conv_) {
    done = source_->Read(buffer, want);
    if (done < 0) done = 0;
  } else {
    temp_.resize(TPcmConverter::kChunkFrames);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (done < want) {
      // Converted frames come through temp_ in chunks of at most kChunkFrames, and each
      // TStereoFrame is copied as 4 bytes, matching the 16-bit stereo output format.
      const int n = conv_->Read(temp_.data(), int(want - done < int64_t(temp_.size()) ? want - done : int64_t(temp_.size())));
      if (n <= 0) {
        if (conv_->AtEnd()) break;
        continue;
      }
      std::memcpy(out + done * 4, temp_.data(), size_t(n) * 4);
      done += n;
    }
  }
  // Example: with pos_ at 900, 100 frames wanted and only 50 given, frames_ becomes 950 and Size()
  // shrinks to match.
  if (done < want) frames_ = pos_ + done;  // the data ends early: the sound is that long
  pos_ += done;
  return done * format_.blockAlign;
}

// ---- the library ----

TKestMediaLib::TKestMediaLib(TAudioBus& bus, TDecodeThread* decoder, const TKestStreamCallbacks& streams)
    : bus_(bus), decoder_(decoder), streams_(streams) {}

// Deleting each voice through kestOggmanDel takes it off the decode thread and the bus before it
// is freed.
TKestMediaLib::~TKestMediaLib() {
  while (!voices_.empty()) kestOggmanDel(voices_.begin()->first);
  decoders_.clear();
}

std::unique_ptr<TPcmSource> TKestMediaLib::OpenSource(TKestStreamHandle stream, bool isOgg) {
  // A handle of 0, or call-backs without a read function, open nothing.
  if (stream == 0 || !streams_.read) return nullptr;
  try {
    return OpenSoundSource(std::make_unique<TCallbackStream>(streams_, stream), isOgg);
  } catch (const EKest&) {
    return nullptr;
  }
}

int32_t TKestMediaLib::kestOggmanAdd(TKestStreamHandle stream, bool isOgg) {
  std::unique_ptr<TPcmSource> src = OpenSource(stream, isOgg);
  if (!src) return 0;
  std::unique_ptr<TVoice> v;
  try {
    v = std::make_unique<TVoice>(std::move(src));
    // Pumping before Attach means the bus never mixes the voice with an empty ring; a throw from
    // either step leaves v to be freed unattached.
    v->Pump(TVoice::kPumpFrames);  // the start is ready before it plays
    bus_.Attach(v.get());
  } catch (const EKest&) {
    return 0;
  }
  if (decoder_) decoder_->Add(v.get());
  // next_ is shared with kestOggStrmanAdd, so voice and decoder handles are drawn from one
  // counter.
  const int32_t h = next_++;
  voices_[h] = std::move(v);
  return h;
}

void TKestMediaLib::kestOggmanDel(int32_t item) {
  auto it = voices_.find(item);
  if (it == voices_.end()) return;
  if (decoder_) decoder_->Remove(it->second.get());
  bus_.Detach(it->second.get());
  voices_.erase(it);
}

TVoice* TKestMediaLib::Voice(int32_t item) {
  auto it = voices_.find(item);
  return it == voices_.end() ? nullptr : it->second.get();
}

void TKestMediaLib::kestOggPlay(int32_t item) {
  if (TVoice* v = Voice(item)) {
    v->Play();
    v->Pump(TVoice::kPumpFrames);  // a start from the beginning is ready at once
  }
}
void TKestMediaLib::kestOggPause(int32_t item) {
  if (TVoice* v = Voice(item)) v->Pause();
}
bool TKestMediaLib::kestOggIsPaused(int32_t item) {
  TVoice* v = Voice(item);
  return v && v->IsPaused();
}
bool TKestMediaLib::kestOggIsPlaying(int32_t item) {
  TVoice* v = Voice(item);
  return v && v->IsPlaying();
}
int32_t TKestMediaLib::kestOggGetLen(int32_t item) {
  TVoice* v = Voice(item);
  return v ? Ms32(v->Length()) : 0;
}
int32_t TKestMediaLib::kestOggGetPosition(int32_t item) {
  TVoice* v = Voice(item);
  return v ? Ms32(v->Position()) : 0;
}
void TKestMediaLib::kestOggSetPosition(int32_t item, int32_t ms) {
  if (TVoice* v = Voice(item)) {
    v->SetPosition(ms < 0 ? 0 : ms);
    v->Pump(TVoice::kPumpFrames);  // the new place is ready at once
  }
}
bool TKestMediaLib::kestOggGetAutoRepeat(int32_t item) {
  TVoice* v = Voice(item);
  return v && v->Repeat();
}
void TKestMediaLib::kestOggSetAutoRepeat(int32_t item, bool on) {
  if (TVoice* v = Voice(item)) v->SetRepeat(on);
}
int32_t TKestMediaLib::kestOggGetRepeatPos(int32_t item) {
  TVoice* v = Voice(item);
  return v ? int32_t(v->RepeatPos()) : 0;
}
void TKestMediaLib::kestOggSetRepeatPos(int32_t item, int32_t ms) {
  if (TVoice* v = Voice(item)) v->SetRepeatPos(ms);
}
bool TKestMediaLib::kestOggIsEnd(int32_t item) {
  TVoice* v = Voice(item);
  return v && v->IsEnd();
}
int32_t TKestMediaLib::kestOggGetPan(int32_t item) {
  TVoice* v = Voice(item);
  return v ? v->Pan() : 0;
}
void TKestMediaLib::kestOggSetPan(int32_t item, int32_t pan) {
  if (TVoice* v = Voice(item)) v->SetPan(pan);
}
int32_t TKestMediaLib::kestOggGetVol(int32_t item) {
  TVoice* v = Voice(item);
  return v ? v->Volume() : 0;
}
void TKestMediaLib::kestOggSetVol(int32_t item, int32_t volume) {
  if (TVoice* v = Voice(item)) v->SetVolume(volume);
}

int32_t TKestMediaLib::kestOggStrmanAdd(TKestStreamHandle stream, bool isOgg) {
  std::unique_ptr<TPcmSource> src = OpenSource(stream, isOgg);
  if (!src) return 0;
  try {
    auto d = std::make_unique<TPcmStreamDecoder>(std::move(src));
    const int32_t h = next_++;
    decoders_[h] = std::move(d);
    return h;
  } catch (const EKest&) {
    return 0;
  }
}

void TKestMediaLib::kestOggStrmanDel(int32_t dec) { decoders_.erase(dec); }

TPcmStreamDecoder* TKestMediaLib::Decoder(int32_t dec) {
  auto it = decoders_.find(dec);
  return it == decoders_.end() ? nullptr : it->second.get();
}

int64_t TKestMediaLib::kestOggStrGetSize(int32_t dec) {
  TPcmStreamDecoder* d = Decoder(dec);
  return d ? d->Size() : 0;
}
int64_t TKestMediaLib::kestOggStrRead(int32_t dec, void* buffer, int64_t bytes) {
  TPcmStreamDecoder* d = Decoder(dec);
  if (!d) return 0;
  try {
    return d->Read(buffer, bytes);
  } catch (const EKest&) {
    return 0;
  }
}
int64_t TKestMediaLib::kestOggStrGetPos(int32_t dec) {
  TPcmStreamDecoder* d = Decoder(dec);
  return d ? d->Position() : 0;
}
int64_t TKestMediaLib::kestOggStrSetPos(int32_t dec, int64_t bytes) {
  TPcmStreamDecoder* d = Decoder(dec);
  if (!d) return 0;
  try {
    return d->SetPosition(bytes);
  } catch (const EKest&) {
    // A failed seek answers the position the decoder is left at.
    return d->Position();
  }
}
int32_t TKestMediaLib::kestOggStrGetLen(int32_t dec) {
  TPcmStreamDecoder* d = Decoder(dec);
  return d ? Ms32(d->LengthMs()) : 0;
}
bool TKestMediaLib::kestOggStrGetFormat(int32_t dec, TWaveFormat* format) {
  TPcmStreamDecoder* d = Decoder(dec);
  if (!d || !format) return false;
  *format = d->Format();
  return true;
}

}  // namespace kest
