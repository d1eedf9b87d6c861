/*
 * Opens a named sound as one of two item kinds. With DirectSound on, or with no wave output,
 * TOggItem forwards every call to the companion library by its handle. Otherwise TOggWaveItem
 * decodes through TOggStream into a buffer of the own wave output. It keeps repeat, repeat
 * position and volume itself, and converts positions between milliseconds and bytes. The base
 * closes the registered stream after the derived destructor has removed the stream's user.
 */
#include "media/oggitems.h"

#include <climits>

#include "common/sjis.h"
#include "media/kestmedia.h"
#include "media/oggstream.h"
#include "media/sound.h"
#include "media/wavouts.h"
#include "vfs/paths.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {
// Clamps to the int32 range: -5 gives 0, and 3,000,000,000 gives INT32_MAX.
int32_t Ms32(int64_t ms) { return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : int32_t(ms); }
}  // namespace

TCustomOggItem::~TCustomOggItem() { TKestStreams::Close(stream_); }

// ---- the library's players ----

TOggItem::TOggItem(TDMediaManager& manager, TKestMediaLib& lib, TKestStreamHandle stream, int32_t handle)
    : TCustomOggItem(manager, stream), lib_(lib), handle_(handle) {}

TOggItem::~TOggItem() { lib_.kestOggmanDel(handle_); }

bool TOggItem::GetRepeat() { return lib_.kestOggGetAutoRepeat(handle_); }
void TOggItem::SetRepeat(bool on) { lib_.kestOggSetAutoRepeat(handle_, on); }
int32_t TOggItem::GetRepeatPos() { return lib_.kestOggGetRepeatPos(handle_); }
void TOggItem::SetRepeatPos(int32_t ms) { lib_.kestOggSetRepeatPos(handle_, ms); }
int32_t TOggItem::GetPan() { return lib_.kestOggGetPan(handle_); }
int32_t TOggItem::GetVolume() { return lib_.kestOggGetVol(handle_); }
void TOggItem::SetPan(int32_t pan) { lib_.kestOggSetPan(handle_, pan); }
void TOggItem::SetVolume(int32_t volume) { lib_.kestOggSetVol(handle_, volume); }
int32_t TOggItem::GetPosition() { return lib_.kestOggGetPosition(handle_); }
void TOggItem::SetPosition(int32_t ms) { lib_.kestOggSetPosition(handle_, ms); }
int32_t TOggItem::GetLength() { return lib_.kestOggGetLen(handle_); }
bool TOggItem::IsEnd() { return lib_.kestOggIsEnd(handle_); }
bool TOggItem::IsPlaying() { return lib_.kestOggIsPlaying(handle_); }
bool TOggItem::IsPaused() { return lib_.kestOggIsPaused(handle_); }
void TOggItem::StartPlaying() { lib_.kestOggPlay(handle_); }
void TOggItem::PausePlaying() { lib_.kestOggPause(handle_); }

// ---- the own wave output ----

TOggWaveItem::TOggWaveItem(TDMediaManager& manager, TKestMediaLib& lib, TWavOut& out, TKestStreamHandle stream,
                           bool isOgg)
    : TCustomOggItem(manager, stream), out_(out) {
  // (The base closes the stream if the decoder fails.)
  decoder_ = std::make_unique<TOggStream>(lib, stream, isOgg);
  format_ = decoder_->Format();
  out_.OpenDevice(true);  // false when it is open already
  // The buffer reads from the decoder, so the decoder must outlive the buffer.
  buffer_ = out_.AddBuffer(format_, decoder_.get());
}

// The buffer is removed before the decoder is deleted, so the wave output never reads a freed
// decoder.
TOggWaveItem::~TOggWaveItem() {
  if (buffer_) out_.RemoveBuffer(buffer_);
  decoder_.reset();
}

void TOggWaveItem::SetRepeat(bool on) {
  repeat_ = on;
  buffer_->SetRepeat(on);
}

void TOggWaveItem::SetRepeatPos(int32_t ms) {
  repeatPos_ = ms;
  // At 44,100 Hz, 16-bit stereo (block align 4), 1000 ms gives 44100 frames, which is 176400
  // bytes.
  buffer_->SetRepeatPos(BytesFromMs(format_, ms));
}

void TOggWaveItem::SetVolume(int32_t volume) {
  volume_ = volume;
  buffer_->SetGain(WaveGainFromVolume(volume));
}

// The buffer's byte position is converted back: 176400 bytes at 176400 bytes per second gives 1000
// ms.
int32_t TOggWaveItem::GetPosition() { return Ms32(MsFromBytes(format_, buffer_->GetPosition())); }
void TOggWaveItem::SetPosition(int32_t ms) { buffer_->SetPosition(BytesFromMs(format_, ms)); }
int32_t TOggWaveItem::GetLength() { return Ms32(decoder_->LengthMs()); }
bool TOggWaveItem::IsEnd() { return buffer_->IsEnd(); }
bool TOggWaveItem::IsPlaying() { return buffer_->Started() && !buffer_->Paused() && !buffer_->Ended(); }
bool TOggWaveItem::IsPaused() { return buffer_->Paused(); }
void TOggWaveItem::StartPlaying() { buffer_->Play(); }
void TOggWaveItem::PausePlaying() { buffer_->Pause(); }

// ---- the manager ----

std::unique_ptr<TDMediaItem> TOggManager::Open(const std::string& name) {
  if (!env_.files || !env_.sound) return nullptr;
  std::unique_ptr<TStream> data;
  try {
    // A name that cannot be opened answers nullptr instead of raising.
    data = env_.files->OpenRange(name);
  } catch (const EKest&) {
    return nullptr;
  }
  const TKestStreamHandle stream = TKestStreams::Open(std::move(data));
  if (!stream) return nullptr;
  // The extension is compared without case, so ".OGG" also counts as Ogg. Anything else is opened
  // as not Ogg.
  const bool isOgg = FoldCase(ExtractFileExt(name)) == ".ogg";
  TSoundSystem& sound = *env_.sound;
  if (sound.UseDirectSound() || !sound.WaveOut()) {
    const int32_t h = sound.Library().kestOggmanAdd(stream, isOgg);
    // A handle of 0 means the library refused the sound. No item owns the stream yet, so it is
    // closed here.
    if (!h) {
      TKestStreams::Close(stream);
      return nullptr;
    }
    return std::make_unique<TOggItem>(*this, sound.Library(), stream, h);
  }
  // The item owns the stream from here (its base closes it, also when the decoder fails).
  return std::make_unique<TOggWaveItem>(*this, sound.Library(), *sound.WaveOut(), stream, isOgg);
}

}  // namespace kest
