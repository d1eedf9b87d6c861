// The Ogg manager and its items: Ogg Vorbis and WAV sounds, played by the companion
// library's players (DirectSound on in game.ini) or mixed by the player's own wave output
// (DirectSound off).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "media/kest_streams.h"
#include "media/mediaitems.h"
#include "media/pcm.h"

namespace kest {

class TKestMediaLib;
class TOggStream;
class TWavBuffer;
class TWavOut;

// Both kinds of Ogg item read their data from a stream registered for the library.
class TCustomOggItem : public TDMediaItem {
 public:
  TCustomOggItem(TDMediaManager& manager, TKestStreamHandle stream) : TDMediaItem(manager), stream_(stream) {}
  ~TCustomOggItem() override;

 protected:
  TKestStreamHandle stream_;
};

// A sound of the companion library (DirectSound on): every operation is the library's.
class TOggItem : public TCustomOggItem {
 public:
  // Takes the stream over; `handle` is the library's item for it.
  TOggItem(TDMediaManager& manager, TKestMediaLib& lib, TKestStreamHandle stream, int32_t handle);
  ~TOggItem() override;

  bool GetRepeat() override;
  void SetRepeat(bool on) override;
  int32_t GetRepeatPos() override;
  void SetRepeatPos(int32_t ms) override;
  int32_t GetPan() override;
  int32_t GetVolume() override;
  void SetPan(int32_t pan) override;
  void SetVolume(int32_t volume) override;
  int32_t GetPosition() override;
  void SetPosition(int32_t ms) override;
  int32_t GetLength() override;
  bool IsEnd() override;
  bool IsPlaying() override;
  bool IsPaused() override;
  int32_t Handle() const { return handle_; }

 protected:
  void StartPlaying() override;
  void PausePlaying() override;

 private:
  TKestMediaLib& lib_;
  int32_t handle_;
};

// A sound of the own wave output (DirectSound off): PCM from the library's stream decoder
// into a wave buffer. Positions convert between milliseconds and bytes of the decoder's
// PCM at whole frames; the volume sets the buffer's gain, (max(v, -5000) + 5000) x 256 /
// 5000. The wave output has no balance, so the pan is ignored, as the old player did.
class TOggWaveItem : public TCustomOggItem {
 public:
  // Opens the decoder (raising "サウンドデータが不正です" when it reports no PCM format) and
  // adds a buffer to the wave output, whose device is opened first.
  TOggWaveItem(TDMediaManager& manager, TKestMediaLib& lib, TWavOut& out, TKestStreamHandle stream, bool isOgg);
  ~TOggWaveItem() override;

  bool GetRepeat() override { return repeat_; }
  void SetRepeat(bool on) override;
  int32_t GetRepeatPos() override { return repeatPos_; }
  void SetRepeatPos(int32_t ms) override;
  int32_t GetVolume() override { return volume_; }
  void SetVolume(int32_t volume) override;
  int32_t GetPosition() override;
  void SetPosition(int32_t ms) override;
  int32_t GetLength() override;
  bool IsEnd() override;
  bool IsPlaying() override;
  bool IsPaused() override;
  TWavBuffer* Buffer() const { return buffer_; }

 protected:
  void StartPlaying() override;
  void PausePlaying() override;

 private:
  TWavOut& out_;
  std::unique_ptr<TOggStream> decoder_;
  TWaveFormat format_;
  TWavBuffer* buffer_ = nullptr;
  bool repeat_ = false;
  int32_t repeatPos_ = 0;
  int32_t volume_ = 0;
};

class TOggManager : public TDMediaManager {
 public:
  explicit TOggManager(TMediaEnv& env) : env_(env) {}

 protected:
  // The name is opened through the title's files as a range stream; nullptr when it is not
  // there or is no sound the library plays. With DirectSound off an invalid sound raises
  // "サウンドデータが不正です".
  std::unique_ptr<TDMediaItem> Open(const std::string& name) override;

 private:
  TMediaEnv& env_;
};

}  // namespace kest
