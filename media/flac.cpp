/*
 * Decodes FLAC into 16-bit interleaved PCM with libFLAC, which pulls its bytes from a TStream
 * through TState's static call-backs. The constructor starts the decoder, reads the metadata up to
 * the first audio frame and checks the STREAMINFO figures. Read copies samples out of TState's
 * buffer, which holds one decoded frame and how much of it was taken. When that buffer runs dry,
 * Fill asks libFLAC for one more frame, which arrives through Write. After a sample-exact Seek,
 * Write has already filled the buffer from the target onward.
 */
#include "media/flac.h"

#include <FLAC/stream_decoder.h>

#include <cstring>

#include "common/types.h"

namespace kest {

namespace {

[[noreturn]] void Bad(const char* why) { throw EKestBadData(std::string("FLAC: ") + why); }

// Decoder calls in a row that give no sound before the data counts as ended (damaged data
// that the decoder keeps searching through).
constexpr int kMaxEmptyCalls = 4096;

}  // namespace

// Passed to libFLAC as the client pointer, so each call-back reaches the stream and the frame
// buffer through it.
struct TFlacSource::TState {
  FLAC__StreamDecoder* dec = nullptr;
  // Finishes before deleting, which releases the decoder's own buffers; a decoder never created is
  // skipped.
  ~TState() {
    if (!dec) return;
    FLAC__stream_decoder_finish(dec);
    FLAC__stream_decoder_delete(dec);
  }
  TStream* stream = nullptr;
  // Set when the stream threw during a read; Fill checks it because the decoder itself only sees
  // an abort.
  bool streamError = false;
  // STREAMINFO.
  bool haveInfo = false;
  uint32_t rate = 0, channels = 0, bits = 0;
  uint64_t total = 0;
  // The samples of the last decoded frame (16-bit, interleaved), and how many were taken.
  std::vector<int16_t> buf;
  size_t frames = 0, taken = 0;
  bool badFrame = false;  // a frame of other channels or size than the stream's

  // At most the bytes asked for are reported, and a read of 0 or less means end of stream. A
  // stream exception becomes an abort with streamError set, so no exception crosses libFLAC.
  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* client) {
    auto* s = static_cast<TState*>(client);
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    try {
      const int64_t k = s->stream->Read(buffer, int64_t(*bytes));
      if (k <= 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
      }
      *bytes = size_t(k) < *bytes ? size_t(k) : *bytes;
      return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    } catch (const EKest&) {
      s->streamError = true;
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
  }
  // An offset past the stream's size is refused before the position moves.
  static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
    auto* s = static_cast<TState*>(client);
    try {
      if (offset > uint64_t(s->stream->Size())) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
      s->stream->SetPosition(int64_t(offset));
      return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    } catch (const EKest&) {
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
  }
  static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    auto* s = static_cast<TState*>(client);
    try {
      *offset = uint64_t(s->stream->Position());
      return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    } catch (const EKest&) {
      return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    }
  }
  static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
    auto* s = static_cast<TState*>(client);
    try {
      *length = uint64_t(s->stream->Size());
      return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    } catch (const EKest&) {
      return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    }
  }
  static FLAC__bool Eof(const FLAC__StreamDecoder*, void* client) {
    auto* s = static_cast<TState*>(client);
    try {
      return s->stream->Position() >= s->stream->Size();
    } catch (const EKest&) {
      return true;
    }
  }
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client) {
    auto* s = static_cast<TState*>(client);
    const uint32_t n = frame->header.blocksize, ch = frame->header.channels, bits = frame->header.bits_per_sample;
    // Every frame must match the stream's own format; one that does not is left out.
    if (!s->haveInfo || ch != s->channels || (bits != 0 && bits != s->bits)) {
      s->badFrame = true;
      s->frames = s->taken = 0;
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    s->buf.resize(size_t(n) * ch);  // at most 65,535 x 8 samples
    // Example: for 24-bit, shift is 8 and sample 0x123456 becomes 0x1234; for 12-bit, shift is -4
    // and sample -3, shifted through unsigned, becomes -48.
    const int shift = int(s->bits) - 16;
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t c = 0; c < ch; ++c) {
        const int32_t v = buffer[c][i];
        s->buf[size_t(i) * ch + c] = int16_t(shift >= 0 ? v >> shift : int32_t(uint32_t(v) << -shift));
      }
    s->frames = n;
    s->taken = 0;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
    auto* s = static_cast<TState*>(client);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO || s->haveInfo) return;
    s->haveInfo = true;
    s->rate = m->data.stream_info.sample_rate;
    s->channels = m->data.stream_info.channels;
    s->bits = m->data.stream_info.bits_per_sample;
    s->total = m->data.stream_info.total_samples;
  }
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
    // Lost sync or a bad frame: the decoder searches on by itself.
  }
};

TFlacSource::TFlacSource(std::unique_ptr<TStream> stream) : stream_(std::move(stream)), st_(new TState) {
  if (!stream_) Bad("no stream");
  st_->stream = stream_.get();
  st_->dec = FLAC__stream_decoder_new();
  if (!st_->dec) Bad("no decoder");
  FLAC__stream_decoder_set_md5_checking(st_->dec, false);
  // The decoder reads from wherever the stream stands, so the stream is rewound to the start of
  // the data first.
  stream_->SetPosition(0);
  if (FLAC__stream_decoder_init_stream(st_->dec, TState::Read, TState::Seek, TState::Tell, TState::Length, TState::Eof,
                                       TState::Write, TState::Metadata, TState::Error,
                                       st_.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    Bad("the decoder cannot start");
  // Stops before the first audio frame, so only metadata call-backs have run and haveInfo shows
  // whether a STREAMINFO was read.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(st_->dec) || !st_->haveInfo) Bad("not a FLAC stream");
  // A total of 0 means STREAMINFO gives no length; Frames() is taken from this total, so such a
  // stream is refused.
  if (st_->total == 0 || st_->total > uint64_t(kMaxSoundFrames)) Bad("no known length");
  if (st_->channels < 1 || st_->channels > uint32_t(kMaxSoundChannels)) Bad("too many channels");
  if (st_->rate < uint32_t(kMinSoundRate) || st_->rate > uint32_t(kMaxSoundRate))
    Bad("a rate outside 1,000 ... 384,000");
  if (st_->bits < 4 || st_->bits > 32) Bad("a sample size outside 4 ... 32 bits");
  format_ = PcmFormat(int32_t(st_->channels), int32_t(st_->rate), 16);
  frames_ = int64_t(st_->total);
}

TFlacSource::~TFlacSource() = default;

bool TFlacSource::Fill() {
  for (int calls = 0; calls < kMaxEmptyCalls; ++calls) {
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(st_->dec);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED ||
        state == FLAC__STREAM_DECODER_SEEK_ERROR || state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR)
      return false;
    // Cleared before each call, so a call that decodes only metadata or a dropped frame leaves
    // frames at 0 and the loop tries again; after kMaxEmptyCalls such calls the data counts as
    // ended.
    st_->frames = st_->taken = 0;
    if (!FLAC__stream_decoder_process_single(st_->dec) || st_->streamError) return false;
    if (st_->frames > 0) return true;
  }
  return false;
}

bool TFlacSource::Seek(int64_t frame) {
  // Example: with 1000 frames, -5 becomes 0 and 1200 becomes 1000.
  frame = frame < 0 ? 0 : frame > frames_ ? frames_ : frame;
  failed_ = false;
  st_->frames = st_->taken = 0;
  // A target at the very end is set without the decoder; Read then gives 0 because pos_ equals
  // frames_.
  if (frame == frames_) {
    pos_ = frame;
    return true;
  }
  if (!FLAC__stream_decoder_seek_absolute(st_->dec, uint64_t(frame))) {
    // The decoder must be flushed before it can be used again after a failed seek.
    FLAC__stream_decoder_flush(st_->dec);
    failed_ = true;
    return false;
  }
  // The frame holding the target has been decoded, starting at the target.
  pos_ = frame;
  return true;
}

int64_t TFlacSource::Read(void* out, int64_t frames) {
  if (failed_ || frames <= 0) return 0;
  const size_t ch = size_t(format_.channels);
  int16_t* dst = static_cast<int16_t*>(out);
  int64_t done = 0;
  while (done < frames && pos_ < frames_) {
    // A frame is decoded only when the buffered one is used up; when Fill answers false, the loop
    // ends with what was already copied.
    if (st_->taken >= st_->frames && !Fill()) break;
    int64_t n = int64_t(st_->frames - st_->taken);
    if (n > frames - done) n = frames - done;
    if (n > frames_ - pos_) n = frames_ - pos_;
    std::memcpy(dst + size_t(done) * ch, st_->buf.data() + st_->taken * ch, size_t(n) * ch * sizeof(int16_t));
    st_->taken += size_t(n);
    done += n;
    pos_ += n;
  }
  // Example: a sound of 1000 frames whose data gives out at 800 reports Frames() as 800 from then
  // on.
  if (done == 0 && pos_ < frames_) frames_ = pos_;  // the data fails here: the sound ends here
  return done;
}

}  // namespace kest
