// TOggStream: the companion library's stream decoder seen as a read-only stream of PCM
// bytes, the source of a sound in the player's own wave output.
#pragma once
#include "media/kestmedia.h"
#include "vfs/streams.h"

namespace kest {

// "サウンドデータが不正です" (the sound data is invalid).
inline constexpr const char* kBadSoundData = "\x83T\x83\x45\x83\x93\x83h\x83\x66\x81[\x83^\x82\xAA\x95s\x90\xB3\x82\xC5\x82\xB7";

class TOggStream : public TStream {
 public:
  // Opens the decoder on a stream the player registered. Raises EKestBadData with
  // kBadSoundData when the decoder cannot report a PCM format.
  TOggStream(TKestMediaLib& lib, TKestStreamHandle stream, bool isOgg);
  ~TOggStream() override;

  const TWaveFormat& Format() const { return format_; }
  int64_t LengthMs() const { return lib_.kestOggStrGetLen(handle_); }

  int64_t Size() const override { return lib_.kestOggStrGetSize(handle_); }
  int64_t Position() const override { return lib_.kestOggStrGetPos(handle_); }
  // Held within 0 ... Size(), at a whole frame.
  void SetPosition(int64_t p) override { lib_.kestOggStrSetPos(handle_, p); }
  int64_t Read(void* buffer, int64_t count) override { return lib_.kestOggStrRead(handle_, buffer, count); }
  // Raises EStreamError: the decoder only reads.
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  TKestMediaLib& lib_;
  int32_t handle_ = 0;
  TWaveFormat format_;
};

}  // namespace kest
