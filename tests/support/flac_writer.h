// FLAC files for tests and fuzz seeds, encoded at run time with libFLAC's encoder from
// samples the caller makes (link FLAC).
#pragma once
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kest::testing_support {

// Interleaved samples (frames x channels, each within `bits` bits) as a FLAC file in
// memory. Empty when the encoder refuses the format.
inline std::vector<uint8_t> EncodeFlac(const int32_t* samples, size_t frames, int channels, int rate, int bits,
                                       int blockSize = 0) {
  struct Sink {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                                uint32_t, uint32_t, void* client) {
      auto* s = static_cast<Sink*>(client);
      if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
      std::memcpy(s->bytes.data() + s->pos, buffer, n);
      s->pos += n;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 at, void* client) {
      static_cast<Sink*>(client)->pos = size_t(at);
      return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* at, void* client) {
      *at = static_cast<Sink*>(client)->pos;
      return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
  } sink;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  if (!e) return {};
  FLAC__stream_encoder_set_channels(e, uint32_t(channels));
  FLAC__stream_encoder_set_bits_per_sample(e, uint32_t(bits));
  FLAC__stream_encoder_set_sample_rate(e, uint32_t(rate));
  FLAC__stream_encoder_set_compression_level(e, 5);
  FLAC__stream_encoder_set_total_samples_estimate(e, frames);
  if (blockSize > 0) FLAC__stream_encoder_set_blocksize(e, uint32_t(blockSize));
  bool ok = FLAC__stream_encoder_init_stream(e, Sink::Write, Sink::Seek, Sink::Tell, nullptr, &sink) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  ok = ok && FLAC__stream_encoder_process_interleaved(e, samples, uint32_t(frames));
  ok = FLAC__stream_encoder_finish(e) && ok;
  FLAC__stream_encoder_delete(e);
  if (!ok) return {};
  return sink.bytes;
}

}  // namespace kest::testing_support
