// The sound entries of the companion media library, in-process: the Ogg manager and its
// items (kestOggman*, kestOgg*: Ogg Vorbis and WAV sounds played on the bus with volume,
// pan, repeat and positions), and the stream decoder (kestOggStrman*, kestOggStr*: PCM for
// the player's own wave output). The library reads title data only through the four
// stream call-backs it was given, by the handles the player registered.
//
// Every entry is called from the main thread. Handles are never 0 and never reused; an
// unknown handle reads as 0 / false and is ignored by setters. Positions and lengths are
// milliseconds; volume and pan hundredths of a decibel (0 full, negative quieter; pan
// negative to the left).
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "media/bus.h"
#include "media/kest_streams.h"
#include "media/pcm.h"
#include "media/resample.h"
#include "media/voice.h"

namespace kest {

// The PCM of a sound for the wave output: the source's own samples when the wave output
// converts its format itself (44,100 or 22,050 Hz, 8 or 16 bits, one or two channels),
// else the sound converted to 44,100 Hz, 16-bit, stereo. Positions and sizes are bytes of
// that PCM, always at whole frames.
class TPcmStreamDecoder {
 public:
  // Raises EKest when the source's format cannot be converted.
  explicit TPcmStreamDecoder(std::unique_ptr<TPcmSource> source);
  const TWaveFormat& Format() const { return format_; }
  int64_t Size() const { return frames_ * format_.blockAlign; }
  int64_t Position() const { return pos_ * format_.blockAlign; }
  // Held within 0 ... Size(), down to a whole frame; answers the new position.
  int64_t SetPosition(int64_t bytes);
  // Whole frames only; answers the bytes given (fewer only at the end).
  int64_t Read(void* buffer, int64_t bytes);
  int64_t LengthMs() const { return MsFromFrames(source_->Frames(), source_->Format().rate); }

  // Whether the wave output converts this format itself.
  static bool WaveOutFormat(const TWaveFormat& f);

 private:
  std::unique_ptr<TPcmSource> source_;
  std::unique_ptr<TPcmConverter> conv_;  // none when the source's samples pass as they are
  TWaveFormat format_;
  int64_t frames_ = 0;
  int64_t pos_ = 0;
  std::vector<TStereoFrame> temp_;
};

class TKestMediaLib {
 public:
  // `decoder` keeps the voices' rings filled on its own thread (a real device); without
  // one (a device pulled by the caller) the bus's Prepare does it.
  TKestMediaLib(TAudioBus& bus, TDecodeThread* decoder, const TKestStreamCallbacks& streams);
  ~TKestMediaLib();
  TKestMediaLib(const TKestMediaLib&) = delete;
  TKestMediaLib& operator=(const TKestMediaLib&) = delete;

  // Ogg manager. Add opens the stream as Ogg Vorbis (isOgg) or WAV (the data's own header
  // decides when it is clearly the other); 0 when it is no sound that plays.
  int32_t kestOggmanAdd(TKestStreamHandle stream, bool isOgg);
  void kestOggmanDel(int32_t item);
  void kestOggmanRestore() {}  // the device never needs restoring
  // Decoding always runs on a thread of its own with a real device, and on the caller's
  // thread with a device pulled by it (deterministic runs); the flag is kept.
  void kestOggmanSetUseThread(bool on) { useThread_ = on; }
  bool UseThread() const { return useThread_; }

  // Ogg items.
  void kestOggPlay(int32_t item);
  void kestOggPause(int32_t item);
  bool kestOggIsPaused(int32_t item);
  bool kestOggIsPlaying(int32_t item);
  int32_t kestOggGetLen(int32_t item);
  int32_t kestOggGetPosition(int32_t item);
  void kestOggSetPosition(int32_t item, int32_t ms);  // negative positions become 0
  bool kestOggGetAutoRepeat(int32_t item);
  void kestOggSetAutoRepeat(int32_t item, bool on);
  int32_t kestOggGetRepeatPos(int32_t item);
  void kestOggSetRepeatPos(int32_t item, int32_t ms);
  bool kestOggIsEnd(int32_t item);
  int32_t kestOggGetPan(int32_t item);
  void kestOggSetPan(int32_t item, int32_t pan);
  int32_t kestOggGetVol(int32_t item);
  void kestOggSetVol(int32_t item, int32_t volume);

  // Stream decoder.
  int32_t kestOggStrmanAdd(TKestStreamHandle stream, bool isOgg);
  void kestOggStrmanDel(int32_t dec);
  int64_t kestOggStrGetSize(int32_t dec);
  int64_t kestOggStrRead(int32_t dec, void* buffer, int64_t bytes);
  int64_t kestOggStrGetPos(int32_t dec);
  int64_t kestOggStrSetPos(int32_t dec, int64_t bytes);  // held within 0 ... size
  int32_t kestOggStrGetLen(int32_t dec);
  bool kestOggStrGetFormat(int32_t dec, TWaveFormat* format);

  // The voice behind an item (tests, and the media items of the player).
  TVoice* Voice(int32_t item);
  int Items() const { return int(voices_.size()); }

 private:
  std::unique_ptr<TPcmSource> OpenSource(TKestStreamHandle stream, bool isOgg);
  TPcmStreamDecoder* Decoder(int32_t dec);

  TAudioBus& bus_;
  TDecodeThread* decoder_;
  TKestStreamCallbacks streams_;
  bool useThread_ = false;
  int32_t next_ = 1;
  std::map<int32_t, std::unique_ptr<TVoice>> voices_;
  std::map<int32_t, std::unique_ptr<TPcmStreamDecoder>> decoders_;
};

// Opens a stream's data as a sound source: Ogg Vorbis or WAV, by the data's first bytes
// ("OggS", "RIFF"), else as the caller says. Raises EKestBadData when it is neither.
std::unique_ptr<TPcmSource> OpenSoundSource(std::unique_ptr<TStream> stream, bool isOgg);

}  // namespace kest
