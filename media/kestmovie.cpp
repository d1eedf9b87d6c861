/*
 * Keeps two kinds of items behind int32 handles drawn from one counter. Movies are TMoviePlayers
 * that read through the stream call-backs and are shown on an overlay unless grabbed. Windows
 * Media sounds are decoded from a copy of caller memory and played as bus voices. The caller
 * drives movies with update calls: each Tick that yields a frame sets needPaint, and Show places
 * the overlay and hands it a new picture, while grabbing items take frames through
 * kestVideoGetFrame instead.
 */
#include "media/kestmovie.h"

#include <algorithm>
#include <climits>

#include "common/types.h"
#include "gfx/overlays.h"
#include "media/bus.h"
#include "media/voice.h"

namespace kest {

namespace {
// Example: -5 gives 0 and 3,000,000,000 gives 2,147,483,647.
int32_t Ms32(int64_t ms) { return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : int32_t(ms); }
// 512 MiB, the largest sound kestWmpmanAdd copies.
constexpr int64_t kMaxWmpBytes = int64_t(512) << 20;
}  // namespace

TKestMovieLib::TKestMovieLib(TAudioBus& bus, TClock& clock, TDecodeThread* soundThread, bool threaded,
                             const TKestStreamCallbacks& streams)
    : bus_(bus), clock_(clock), soundThread_(soundThread), threaded_(threaded), streams_(streams) {}

// Movies go first, each releasing its overlay through kestVidmanDel; then voices leave the sound
// thread and the bus before they are freed.
TKestMovieLib::~TKestMovieLib() {
  while (!movies_.empty()) kestVidmanDel(movies_.begin()->first);
  while (!voices_.empty()) kestWmpmanDel(voices_.begin()->first);
}

// ---- movies ----

int32_t TKestMovieLib::kestVidmanAdd(const std::string& path, TKestStreamHandle stream, bool grab) {
  (void)path;
  // Nothing opens without a handle and a read call-back, and a player that throws EKest while
  // opening gives 0.
  if (stream == 0 || !streams_.read) return 0;
  TMovie m;
  try {
    m.player = std::make_unique<TMoviePlayer>(std::make_unique<TCallbackStream>(streams_, stream), clock_, &bus_,
                                              threaded_);
  } catch (const EKest&) {
    return 0;
  }
  m.grab = grab;
  // A first picture already available at open counts as needing a paint.
  m.needPaint = m.player->NewFrame();
  // Only items shown by this library get an overlay. A grabbing item, a movie with no video, or a
  // library without overlays gets none, and Show then does nothing for it.
  if (!grab && overlays_ && m.player->HasVideo()) m.overlay = overlays_->Add();
  const int32_t h = next_++;
  movies_.emplace(h, std::move(m));
  return h;
}

void TKestMovieLib::kestVidmanDel(int32_t item) {
  auto it = movies_.find(item);
  if (it == movies_.end()) return;
  if (it->second.overlay && overlays_) overlays_->Remove(it->second.overlay);
  movies_.erase(it);
}

void TKestMovieLib::kestVidmanSuspend() {
  for (auto& [h, m] : movies_) m.player->Suspend(true);
}

void TKestMovieLib::kestVidmanResume() {
  for (auto& [h, m] : movies_) m.player->Suspend(false);
}

void TKestMovieLib::kestVidmanUpdate() {
  // Each movie is ticked and shown in handle order.
  for (auto& [h, m] : movies_) kestVideoUpdate(h);
}

void TKestMovieLib::kestVideoUpdate(int32_t item) {
  if (TMovie* m = Find(item)) {
    // needPaint stays set until kestVideoGetFrame clears it, so a tick without a new frame leaves
    // it as it was.
    if (m->player->Tick()) m->needPaint = true;
    Show(*m);
  }
}

TKestMovieLib::TMovie* TKestMovieLib::Find(int32_t item) {
  auto it = movies_.find(item);
  return it == movies_.end() ? nullptr : &it->second;
}

TMoviePlayer* TKestMovieLib::Movie(int32_t item) {
  TMovie* m = Find(item);
  return m ? m->player.get() : nullptr;
}

void TKestMovieLib::Show(TMovie& m) {
  if (!m.overlay || !overlays_) return;
  // Placement is sent on every call, so rectangle and visibility changes take effect even without
  // a new frame.
  overlays_->Place(m.overlay, m.src, m.dst, m.visible);
  if (m.player->NewFrame()) {
    // The row stride passed equals the width, so the frame's pixels are taken as tightly packed.
    if (const TMovieFrame* f = m.player->Current())
      overlays_->SetPicture(m.overlay, f->pixels.data(), f->width, f->height, f->width);
    // The overlay has it: a grabbing object is not waiting for it.
    m.player->FrameTaken();
    m.needPaint = true;
  }
}

void TKestMovieLib::kestVideoPlay(int32_t item) {
  if (TMovie* m = Find(item)) m->player->Play();
}
void TKestMovieLib::kestVideoPause(int32_t item) {
  if (TMovie* m = Find(item)) m->player->Pause();
}
bool TKestMovieLib::kestVideoIsPaused(int32_t item) {
  TMovie* m = Find(item);
  return m && m->player->IsPaused();
}
bool TKestMovieLib::kestVideoIsPlaying(int32_t item) {
  TMovie* m = Find(item);
  return m && m->player->IsPlaying();
}
bool TKestMovieLib::kestVideoIsEnd(int32_t item) {
  TMovie* m = Find(item);
  return m && m->player->IsEnd();
}
int32_t TKestMovieLib::kestVideoGetLen(int32_t item) {
  TMovie* m = Find(item);
  return m ? Ms32(m->player->Length()) : 0;
}
int32_t TKestMovieLib::kestVideoGetPosition(int32_t item) {
  TMovie* m = Find(item);
  return m ? Ms32(m->player->Position()) : 0;
}
void TKestMovieLib::kestVideoSetPosition(int32_t item, int32_t ms) {
  if (TMovie* m = Find(item)) {
    m->player->SetPosition(ms < 0 ? 0 : ms);
    // A seek that lands on a new frame is shown at once instead of waiting for the next update.
    if (m->player->NewFrame()) m->needPaint = true;
    Show(*m);
  }
}
void TKestMovieLib::kestVideoSetRect(int32_t item, const TRect& src, const TRect& dst) {
  if (TMovie* m = Find(item)) {
    m->src = src;
    m->dst = dst;
    Show(*m);
  }
}
bool TKestMovieLib::kestVideoGetVisible(int32_t item) {
  TMovie* m = Find(item);
  return m && m->visible;
}
void TKestMovieLib::kestVideoSetVisible(int32_t item, bool on) {
  if (TMovie* m = Find(item)) {
    m->visible = on;
    Show(*m);
  }
}
int32_t TKestMovieLib::kestVideoGetVol(int32_t item) {
  TMovie* m = Find(item);
  return m ? m->player->Volume() : 0;
}
void TKestMovieLib::kestVideoSetVol(int32_t item, int32_t volume) {
  if (TMovie* m = Find(item)) m->player->SetVolume(volume);
}
int32_t TKestMovieLib::kestVideoGetPan(int32_t item) {
  TMovie* m = Find(item);
  return m ? m->player->Pan() : 0;
}
void TKestMovieLib::kestVideoSetPan(int32_t item, int32_t pan) {
  if (TMovie* m = Find(item)) m->player->SetPan(pan);
}
bool TKestMovieLib::kestVideoGetAutoRepeat(int32_t item) {
  TMovie* m = Find(item);
  return m && m->player->Repeat();
}
void TKestMovieLib::kestVideoSetAutoRepeat(int32_t item, bool on) {
  if (TMovie* m = Find(item)) m->player->SetRepeat(on);
}
int32_t TKestMovieLib::kestVideoGetSourceWidth(int32_t item) {
  TMovie* m = Find(item);
  return m ? m->player->Width() : 0;
}
int32_t TKestMovieLib::kestVideoGetSourceHeight(int32_t item) {
  TMovie* m = Find(item);
  return m ? m->player->Height() : 0;
}
bool TKestMovieLib::kestVideoNeedPaint(int32_t item) {
  TMovie* m = Find(item);
  // True both for a frame reported by Tick and for one the player holds but has not yet marked
  // taken.
  return m && (m->needPaint || m->player->NewFrame());
}
const TMovieFrame* TKestMovieLib::kestVideoGetFrame(int32_t item) {
  TMovie* m = Find(item);
  if (!m) return nullptr;
  // Clears the paint flag and marks the frame taken before handing out the player's current frame,
  // so a later NeedPaint is true only for a newer frame.
  m->needPaint = false;
  m->player->FrameTaken();
  return m->player->Current();
}

// ---- Windows Media sound ----

int32_t TKestMovieLib::kestWmpmanAdd(const void* data, int64_t size) {
  // Empty, null or over-limit data gives 0 before any copy is made.
  if (!data || size <= 0 || size > kMaxWmpBytes) return 0;
  const auto* b = static_cast<const uint8_t*>(data);
  std::unique_ptr<TVoice> v;
  try {
    // The bytes are copied into the memory stream, so the caller's buffer is not needed after this
    // returns.
    auto src = std::make_unique<TFfAudioSource>(std::make_unique<TMemoryStream>(std::vector<uint8_t>(b, b + size)));
    v = std::make_unique<TVoice>(std::move(src));
    // Pumped before Attach so the first mix has data ready.
    v->Pump(TVoice::kPumpFrames);
    bus_.Attach(v.get());
  } catch (const EKest&) {
    return 0;
  }
  // Only a voice that opened, pumped and attached is handed to the sound thread.
  if (soundThread_) soundThread_->Add(v.get());
  const int32_t h = next_++;
  voices_[h] = std::move(v);
  return h;
}

void TKestMovieLib::kestWmpmanDel(int32_t item) {
  auto it = voices_.find(item);
  if (it == voices_.end()) return;
  // Taken off the sound thread and the bus before erase frees the voice.
  if (soundThread_) soundThread_->Remove(it->second.get());
  bus_.Detach(it->second.get());
  voices_.erase(it);
}

TVoice* TKestMovieLib::Voice(int32_t item) {
  auto it = voices_.find(item);
  return it == voices_.end() ? nullptr : it->second.get();
}

void TKestMovieLib::kestWmpPlay(int32_t item) {
  if (TVoice* v = Voice(item)) v->Play();
}
void TKestMovieLib::kestWmpPause(int32_t item) {
  if (TVoice* v = Voice(item)) v->Pause();
}
int32_t TKestMovieLib::kestWmpGetLen(int32_t item) {
  TVoice* v = Voice(item);
  return v ? Ms32(v->Length()) : 0;
}
int32_t TKestMovieLib::kestWmpGetPosition(int32_t item) {
  TVoice* v = Voice(item);
  return v ? Ms32(v->Position()) : 0;
}
void TKestMovieLib::kestWmpSetPosition(int32_t item, int32_t ms) {
  if (TVoice* v = Voice(item)) v->SetPosition(ms < 0 ? 0 : ms);
}
int32_t TKestMovieLib::kestWmpGetPan(int32_t item) {
  TVoice* v = Voice(item);
  return v ? v->Pan() : 0;
}
void TKestMovieLib::kestWmpSetPan(int32_t item, int32_t pan) {
  if (TVoice* v = Voice(item)) v->SetPan(pan);
}
int32_t TKestMovieLib::kestWmpGetVol(int32_t item) {
  TVoice* v = Voice(item);
  return v ? v->Volume() : 0;
}
void TKestMovieLib::kestWmpSetVol(int32_t item, int32_t volume) {
  if (TVoice* v = Voice(item)) v->SetVolume(volume);
}
bool TKestMovieLib::kestWmpGetAutoRepeat(int32_t item) {
  TVoice* v = Voice(item);
  return v && v->Repeat();
}
void TKestMovieLib::kestWmpSetAutoRepeat(int32_t item, bool on) {
  if (TVoice* v = Voice(item)) v->SetRepeat(on);
}
bool TKestMovieLib::kestWmpIsEnd(int32_t item) {
  TVoice* v = Voice(item);
  return v && v->IsEnd();
}
bool TKestMovieLib::kestWmpIsPaused(int32_t item) {
  TVoice* v = Voice(item);
  return v && v->IsPaused();
}
bool TKestMovieLib::kestWmpIsPlaying(int32_t item) {
  TVoice* v = Voice(item);
  return v && v->IsPlaying();
}

}  // namespace kest
