/*
 * Sound and movie objects that play media items taken from the owner's media managers, plus the
 * faders that ramp an item's volume. SetPlayState is the hub for both kinds: states 0 and 1 obtain
 * an item for the source and start it at once or through a fade-in, state 2 gives the item back,
 * and state 3 hands it to a fade-out. Update is called every frame; it rewinds or ends finished
 * items and ticks the fader against the owner's player clock, returning true once a fade-out
 * completes or, for a sound, when an auto-scrapped item ends. Loading sets the source, which
 * releases any item and sets state 2, before restarting the saved state.
 */
#include "objects/litemex_media.h"

#include <algorithm>

#include "common/clock.h"
#include "gfx/dibx.h"
#include "gfx/screenman.h"
#include "media/mediaitems.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

// Without an owner or clock the time is 0, so faders started then measure from 0.
uint32_t ClockTimeOf(const TKestObject& o) {
  const TPlayerClock* c = o.Owner() ? o.Owner()->Clock() : nullptr;
  return c ? c->ClockTime : 0;
}

// A name starting with "CD_" still gets an item in SetPlayState when the file check fails; shorter
// names simply fail the comparison.
bool IsCdName(const std::string& name) { return name.compare(0, 3, "CD_") == 0; }

// The name a fading object takes, which frees its own for a new object.
std::string ScrapName(const std::string& name) { return std::string("\x01SCRAP_") + name; }

// Sounds shorter than this that do not repeat are kept as stopped in a saved scene: a
// loaded game does not play a click or a voice again.
constexpr int32_t kResumedLength = 3000;

// The largest movie picture made: far above any title's movie, low enough that a damaged
// file cannot make the surface take gigabytes.
constexpr int32_t kMaxMovieSide = 4096;

}  // namespace

// Midi: volume * 10 - 10000, so 1000 gives 0 and 500 gives -5000. Otherwise volume * 5 - 5000: 600
// gives -2000, 1200 is capped at 0, and 0 or less gives kSilentLevel.
int32_t ItemVolume(int32_t volume, bool midi) {
  if (midi) {
    const int64_t v = int64_t(volume) * 10 - 10000;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
  const int64_t v = int64_t(volume) * 5 - 5000;
  if (v <= -5000) return kSilentLevel;
  if (v > 0) return 0;
  return int32_t(v);
}

// --- faders ---------------------------------------------------------------------------

TKestMixer::TKestMixer(TDMediaItem* item, int32_t target, int32_t duration)
    : item_(item), target_(target), duration_(duration < 0 ? 0 : duration) {}

// The base fader only starts its fade on the first tick and never reports completion.
bool TKestMixer::Tick(uint32_t clockTime) {
  if (!started_) {
    StartFade(clockTime);
    started_ = true;
  }
  return false;
}

// A fade shorter than or equal to elapsed returns the target before any division, so a duration of
// 0 never divides. Non-midi fades cover half the distance: from -4000 toward -2000, d is 1000 and
// the level runs from -3000 up to -2000; from -2000 toward -4000 it runs from -2000 to -3000 and
// then jumps to the target.
int32_t TKestMixer::FadeLevel(uint32_t elapsed) const {
  if (elapsed >= uint32_t(duration_)) return target_;
  const bool midi = item_ && item_->IsMidi();
  int64_t d = int64_t(target_) - startLevel_;
  if (!midi) d /= 2;  // toward zero
  const int64_t step = int64_t(elapsed) * d / duration_;
  int64_t level;
  if (startLevel_ > target_ || midi) level = startLevel_ + step;
  else level = startLevel_ + d + step;
  return int32_t(std::clamp<int64_t>(level, INT32_MIN, INT32_MAX));
}

// A fade-in starts the item playing silent and ramps up from there.
void TKestMixerFadein::StartFade(uint32_t clockTime) {
  if (item_) {
    item_->SetVolume(kSilentLevel);
    item_->Play();
  }
  startLevel_ = kSilentLevel;
  start_ = clockTime;
}

// The first tick only starts the fade. The unsigned subtraction keeps elapsed correct across a
// clock wrap, and the final tick sets the exact target.
bool TKestMixerFadein::Tick(uint32_t clockTime) {
  if (!started_) {
    StartFade(clockTime);
    started_ = true;
    return false;
  }
  const uint32_t elapsed = clockTime - start_;
  const bool done = elapsed >= uint32_t(duration_);
  if (item_) item_->SetVolume(done ? target_ : FadeLevel(elapsed));
  return done;
}

// A fade-out starts at the item's current volume and ramps toward silence.
void TKestMixerFadeout::StartFade(uint32_t clockTime) {
  startLevel_ = item_ ? item_->GetVolume() : 0;
  target_ = kSilentLevel;
  start_ = clockTime;
}

bool TKestMixerFadeout::Tick(uint32_t clockTime) {
  if (!started_) {
    StartFade(clockTime);
    started_ = true;
    return false;
  }
  const uint32_t elapsed = clockTime - start_;
  if (elapsed >= uint32_t(duration_)) return true;  // the level stays; the object goes
  // Until the end the fade-out keeps lowering the volume; completion is reported to the owning
  // object, which then ends.
  if (item_) item_->SetVolume(FadeLevel(elapsed));
  return false;
}

// --- the sound -------------------------------------------------------------------------

TKestSound::~TKestSound() {
  // The item is silenced before it is handed back, and the fader that points at it goes first.
  if (item_) item_->SetVolume(kSilentLevel);
  fader_.reset();
  ReturnItem();
}

TMediaManagers* TKestSound::Media() const { return Owner() ? Owner()->Media() : nullptr; }

// item_ is cleared before Remove so nothing reached during removal still sees the item.
void TKestSound::ReturnItem() {
  if (!item_) return;
  TDMediaItem* item = item_;
  item_ = nullptr;
  item->Manager().Remove(item);
}

// Without an item the non-midi formula applies.
int32_t TKestSound::Level() const { return ItemVolume(volume_, item_ && item_->IsMidi()); }

// The fade-in ramps from silence to the current Level over fadeTime_.
void TKestSound::NewFadein() { fader_ = std::make_unique<TKestMixerFadein>(item_, Level(), fadeTime_); }

void TKestSound::SetPlayState(int32_t s) {
  fader_.reset();
  ended_ = false;
  state_ = uint8_t(s);
  // A fade-in without a fade time becomes a plain start.
  if (state_ == 1 && fadeTime_ <= 0) state_ = 0;
  if (state_ == 0 || state_ == 1) {
    // A sound that already has its item only keeps the new state; its fader has been dropped
    // above.
    if (item_) return;
    TMediaManagers* media = Media();
    if (!media) return;
    if (!media->FileExistsOrAskDisc(source_) && !IsCdName(source_)) {
      // A missing source ends an auto-scrapped sound at once; otherwise the sound stays without an
      // item.
      if (autoScrap_) Scrap();
      return;
    }
    TDMediaManager* manager = media->ManagerFor(TMediaManagers::SoundKind(source_));
    if (!manager) return;
    item_ = manager->Add(source_);
    if (!item_) return;
    item_->SetPan(balance_);
    // The start position is set before and again after Play in state 0.
    if (startPos_ > 0) item_->SetPosition(startPos_);
  } else if (state_ == 2) {
    if (!item_) return;
    ReturnItem();
    startPos_ = 0;
    // Stopping a sound also scraps it.
    Scrap();
  }
  switch (state_) {
    case 0:
      item_->SetRepeat(repeat_);
      item_->SetRepeatPos(repeatPos_);
      item_->SetVolume(Level());
      if (paused_) item_->Pause();
      else item_->Play();
      if (startPos_ > 0) item_->SetPosition(startPos_);
      break;
    case 1:
      item_->SetRepeat(repeat_);
      item_->SetRepeatPos(repeatPos_);
      // A paused fade-in gets no fader yet; ApplyPause starts one when both pauses end.
      if (!paused_) NewFadein();
      break;
    case 3:
      if (!item_) {
        Scrap();
        break;
      }
      // Without an item there is nothing to fade, so the sound is scrapped at once.
      fader_ = std::make_unique<TKestMixerFadeout>(item_, fadeTime_);
      startPos_ = 0;
      SetName(ScrapName(Name()));
      break;
    default: break;
  }
}

// Either pause silences and pauses the item. Resuming in state 1 restarts the fade from silence;
// otherwise the item plays again at its full level.
void TKestSound::ApplyPause() {
  if (!item_) return;
  if (paused_ || secondPause_) {
    item_->Pause();
    item_->SetVolume(kSilentLevel);
  } else if (state_ == 1) {
    NewFadein();
  } else {
    item_->SetVolume(Level());
    item_->Play();
  }
}

// A finished item either rewinds when repeating, or marks the end: an auto-scrapped sound returns
// true, any other raises the play-end event once.
bool TKestSound::Update() {
  bool result = false;
  if (item_ && item_->IsEnd()) {
    if (repeat_) {
      item_->SetPosition(0);
    } else {
      ended_ = true;
      if (autoScrap_) result = true;
      else RaiseEventOnce(*this, PR_ONPLAYEND);
    }
  }
  if (fader_ && fader_->Tick(ClockTimeOf(*this))) {
    // Only a finished fade-out returns true; a finished fade-in just drops its fader.
    if (fader_->IsFadeOut()) result = true;
    fader_.reset();
  }
  return result;
}

// SetPlayState(1) obtains the item when needed. Any fader it made is then replaced: with no fade
// time the sound plays from 0 at full level, otherwise it restarts silent from 0 under a new
// fade-in.
void TKestSound::Replay() {
  startPos_ = 0;
  paused_ = false;
  ended_ = false;
  SetPlayState(1);
  if (!item_) return;
  fader_.reset();
  if (fadeTime_ <= 0) {
    item_->SetVolume(Level());
    item_->SetPosition(0);
    if (!item_->IsPlaying()) item_->Play();
  } else {
    item_->Pause();
    item_->SetVolume(kSilentLevel);
    item_->SetPosition(0);
    NewFadein();
  }
}

bool TKestSound::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_VOLUME: out = TPropValue::OfInt(volume_); return true;
    case PR_BALANCE: out = TPropValue::OfInt(balance_); return true;
    case PR_REPEAT: out = TPropValue::OfBool(repeat_); return true;
    case PR_REPEATPOS: out = TPropValue::OfInt(repeatPos_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_ANIPAUSED: out = TPropValue::OfBool(false); return true;
    case PR_DELAY: out = TPropValue::OfInt(fadeTime_); return true;
    // Without an item the position reads as 0.
    case PR_INDEX: out = TPropValue::OfInt(item_ ? item_->GetPosition() : 0); return true;
    case PR_COUNT: {
      int32_t length = 0;
      if (item_) {
        length = item_->GetLength();
      } else if (TMediaManagers* media = Media(); media && media->FileExistsOrAskDisc(source_)) {
        // Measured with an item made for the purpose and given back at once.
        if (TDMediaManager* m = media->ManagerFor(TMediaManagers::SoundKind(source_)))
          if (TDMediaItem* temp = m->Add(source_)) {
            length = temp->GetLength();
            m->Remove(temp);
          }
      }
      out = TPropValue::OfInt(length);
      return true;
    }
    case PR_PLAYING: out = TPropValue::OfBool(item_ && item_->IsPlaying()); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    case PR_REWINDONLOAD: out = TPropValue::OfBool(rewindOnLoad_); return true;
    case PR_MUTEONLOAD: out = TPropValue::OfBool(muteOnLoad_); return true;
    default: return TKestComponent::GetProp(id, out);
  }
}

void TKestSound::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE:
      // A new source drops the fader and item and sets state 2, so nothing plays until a play
      // state is set.
      if (v.Str == source_) break;
      fader_.reset();
      ReturnItem();
      source_ = v.Str;
      state_ = 2;
      paused_ = false;
      startPos_ = 0;
      ended_ = false;
      break;
    case PR_VOLUME:
      if (v.Int == volume_) break;
      volume_ = v.Int;
      if (item_) item_->SetVolume(Level());
      break;
    case PR_BALANCE: {
      // Balance is kept within -10000 to 10000, and unchanged values skip the item.
      const int32_t b = std::clamp(v.Int, -10000, 10000);
      if (b == balance_) break;
      balance_ = b;
      if (item_) item_->SetPan(balance_);
      break;
    }
    case PR_REPEAT:
      repeat_ = v.Flag;
      if (!item_) break;
      item_->SetRepeat(repeat_);
      // Turning repeat on while the item sits at its last position rewinds it and clears the end
      // mark.
      if (repeat_ && !paused_ && item_->GetPosition() >= item_->GetLength() - 1) {
        item_->SetPosition(0);
        ended_ = false;
      }
      break;
    case PR_REPEATPOS:
      if (v.Int == repeatPos_) break;
      repeatPos_ = v.Int;
      if (item_) item_->SetRepeatPos(repeatPos_);
      break;
    case PR_PAUSED:
      if (v.Flag == paused_) break;
      paused_ = v.Flag;
      ApplyPause();
      break;
    case PR_ANIPAUSED:
      if (v.Flag == secondPause_) break;
      secondPause_ = v.Flag;
      ApplyPause();
      break;
    case PR_DELAY: fadeTime_ = v.Int; break;
    case PR_INDEX:
      // startPos_ is kept so an item made later starts there too.
      startPos_ = v.Int;
      if (!item_) break;
      item_->SetPosition(v.Int);
      ended_ = false;
      if (!paused_ && !item_->IsPlaying()) item_->Play();
      break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    case PR_REWINDONLOAD: rewindOnLoad_ = v.Flag; break;
    case PR_MUTEONLOAD: muteOnLoad_ = v.Flag; break;
    default: TKestComponent::SetProp(id, v); break;
  }
}

void TKestSound::SaveToStream(TStream& s) const {
  TKestComponent::SaveToStream(s);
  WriteString(s, source_);
  WriteBool(s, repeat_);
  WriteBool(s, autoScrap_);
  WriteBool(s, paused_);
  WriteBool(s, secondPause_);
  WriteBool(s, ended_);
  WriteInt(s, volume_);
  WriteInt(s, balance_);
  WriteInt(s, fadeTime_);
  WriteInt(s, item_ ? item_->GetPosition() : 0);
  // A non-repeating sound shorter than kResumedLength in state 0 or 1 is saved as 2; a sound
  // without an item fails the length test, so it keeps its state only when repeating or already in
  // state 2 or 3.
  const bool kept = repeat_ || (item_ && item_->GetLength() >= kResumedLength) || state_ == 2 || state_ == 3;
  WriteByte(s, kept ? state_ : uint8_t(2));
  WriteString(s, onPlayEnd_);
  WriteBool(s, rewindOnLoad_);
  WriteBool(s, muteOnLoad_);
  WriteInt(s, repeatPos_);
}

void TKestSound::LoadFromStream(TStream& s, int32_t version) {
  TKestComponent::LoadFromStream(s, version);
  const std::string source = ReadString(s);
  repeat_ = ReadBool(s);
  autoScrap_ = ReadBool(s);
  // The pause, end and fade values are held back until the source is set, because setting it
  // resets them.
  const bool paused = ReadBool(s);
  const bool secondPause = ReadBool(s);
  const bool ended = ReadBool(s);
  volume_ = ReadInt(s);
  balance_ = std::clamp(ReadInt(s), -10000, 10000);
  const int32_t fadeTime = ReadInt(s);
  const int32_t position = ReadInt(s);
  const uint8_t state = ReadByte(s);
  onPlayEnd_ = ReadString(s);
  rewindOnLoad_ = version > 107 ? ReadBool(s) : false;
  muteOnLoad_ = version > 128 ? ReadBool(s) : false;
  repeatPos_ = version > 137 ? ReadInt(s) : 0;
  // Played again from where it was.
  fadeTime_ = 0;
  if (muteOnLoad_) volume_ = 0;
  // Setting the source releases any item and sets state 2.
  SetProp(PR_SOURCE, TPropValue::OfStr(source));
  startPos_ = rewindOnLoad_ ? 0 : position;
  paused_ = paused;
  secondPause_ = secondPause;
  ended_ = ended;
  // A saved fade-out first starts the item with no fade, then, once the fade time is restored,
  // SetPlayState(3) fades it out from that position.
  if (state == 3) SetPlayState(0);
  fadeTime_ = fadeTime;
  // A sound that had ended keeps its state but gets no item.
  if (ended_) state_ = state;
  else SetPlayState(state);
  // A paused sound is paused and silenced again after it has started.
  if (paused_ || secondPause_) ApplyPause();
}

// --- the movie -------------------------------------------------------------------------

TKestVideo::TKestVideo(TKestBaseList* owner) : TKestCustomImage(owner) {}

TKestVideo::~TKestVideo() {
  // The picture surface is detached before the surface itself is released.
  SetPictureSurface(nullptr);
  DiscardFader();
  RemoveItem(item_);
  item_ = nullptr;
  surface_.reset();
  Invalidate();
}

TMediaManagers* TKestVideo::Media() const { return Owner() ? Owner()->Media() : nullptr; }

// Either the script's pause or the animation pause counts.
bool TKestVideo::AnyPause() const { return paused_ || BoolProp(PR_ANIPAUSED); }

// Movies always use the non-midi volume formula.
int32_t TKestVideo::Level() const { return ItemVolume(volume_, false); }

void TKestVideo::RemoveItem(TVideoItem* item) {
  if (!item) return;
  item->Manager().Remove(item);
}

void TKestVideo::MakeSurface() {
  if (!item_) return;
  TKestBaseList* owner = Owner();
  // Without an owner the surface gets 32 bits per pixel.
  const int32_t bits = owner ? owner->SurfaceBitCount() : 32;
  const int32_t w = std::clamp(item_->GetSourceWidth(), 1, kMaxMovieSide);
  const int32_t h = std::clamp(item_->GetSourceHeight(), 1, kMaxMovieSide);
  surface_ = std::make_shared<TDIBX>(w, h, bits);
  // What shows under an overlay, and before the first frame: black.
  TPixelView view;
  // The surface is cleared only when a pixel view can be taken.
  if (surface_->View(view))
    for (int32_t y = 0; y < view.Height; ++y) std::fill_n(view.Row(y), size_t(view.Width) * view.BytesPerPixel(), 0);
  SetPictureSurface(surface_);
}

void TKestVideo::DropSurface() {
  SetPictureSurface(nullptr);
  surface_.reset();
}

void TKestVideo::PlaceWindow() {
  if (!item_) return;
  const int32_t sw = item_->GetSourceWidth(), sh = item_->GetSourceHeight();
  // Zoom is in 256ths (256 is 1:1); zero or negative zoom is taken as 1 to keep the divisions
  // below valid.
  const int32_t zx = ZoomX() > 0 ? ZoomX() : 1, zy = ZoomY() > 0 ? ZoomY() : 1;
  // full is the whole zoomed movie at the draw position: a 320-wide source at zoom 512 spans 640
  // pixels.
  const TRect full{DrawX(), DrawY(), DrawX() + int32_t(int64_t(sw) * zx / 256), DrawY() + int32_t(int64_t(sh) * zy / 256)};
  TRect dst = full;
  if (TKestControl* parent = Parent())
    if (!parent->IntersectsVisibleArea(dst)) dst = TRect{};
  const TRect clip = GetClipRect();
  if (!clip.IsEmpty()) dst = IntersectRect(dst, clip);
  // src is the part of the source behind dst: if 100 screen pixels are cut from the left at zoom
  // 512, src.Left is 100 * 256 / 512 = 50.
  TRect src{int32_t(int64_t(dst.Left - full.Left) * 256 / zx), int32_t(int64_t(dst.Top - full.Top) * 256 / zy),
            int32_t(sw - int64_t(full.Right - dst.Right) * 256 / zx),
            int32_t(sh - int64_t(full.Bottom - dst.Bottom) * 256 / zy)};
  // The window is hidden when nothing of it shows or the control is not really visible.
  if (dst.IsEmpty() || src.IsEmpty() || !IsReallyVisible()) {
    item_->SetVisible(false);
    return;
  }
  // The screen rectangle is scaled by the owner's display scale in percent: at 150 a left edge of
  // 100 becomes 150.
  const int32_t scale = Owner() ? Owner()->DisplayScale : 100;
  const TRect scaled{int32_t(int64_t(dst.Left) * scale / 100), int32_t(int64_t(dst.Top) * scale / 100),
                     int32_t(int64_t(dst.Right) * scale / 100), int32_t(int64_t(dst.Bottom) * scale / 100)};
  item_->SetRect(src, scaled);
  item_->SetVisible(true);
}

void TKestVideo::PositionChanged() {
  TKestCustomImage::PositionChanged();
  // An overlay window follows every move of the control.
  if (overlay_) PlaceWindow();
}

void TKestVideo::DiscardFader() {
  // The fader goes before the fading item it points at.
  fader_.reset();
  RemoveItem(fadingItem_);
  fadingItem_ = nullptr;
}

void TKestVideo::SetPlayState(int32_t s) {
  DiscardFader();
  state_ = uint8_t(s);
  if (state_ == 0 || state_ == 1) {
    TMediaManagers* media = Media();
    // An object that has its movie only keeps the new state.
    if (item_ || !media || !media->Video() || !media->FileExistsOrAskDisc(source_)) return;
    // The second argument is the opposite of overlay_.
    item_ = media->Video()->AddVideo(source_, !overlay_);
    if (!item_) return;
    item_->SetRepeat(repeat_);
    if (overlay_ && IsVisible()) PlaceWindow();
    MakeSurface();
    item_->SetRepeat(repeat_);
    // The control takes the movie's source size times zoom in 256ths.
    SetBounds(Left(), Top(), int32_t(int64_t(item_->GetSourceWidth()) * ZoomX() / 256),
              int32_t(int64_t(item_->GetSourceHeight()) * ZoomY() / 256));
    Invalidate();
    item_->SetPan(balance_);
  } else if (state_ == 2) {
    if (!item_) return;
    Invalidate();
    RemoveItem(item_);
    item_ = nullptr;
    // Stopping a movie releases its item and surface but, unlike a sound, does not scrap the
    // object.
    DropSurface();
    startPos_ = 0;
    return;
  }
  switch (state_) {
    case 0:
      item_->SetVolume(Level());
      item_->Play();
      // A paused movie is started and paused at once so its item is ready at the start position.
      if (AnyPause()) item_->Pause();
      if (startPos_ > 0) item_->SetPosition(startPos_);
      break;
    case 1:
      // A paused fade-in gets its fader when the combined pause ends in SetProp.
      if (!AnyPause()) fader_ = std::make_unique<TKestMixerFadein>(item_, Level(), fadeTime_);
      break;
    case 3:
      if (!item_) {
        Scrap();
        break;
      }
      // The fader has the movie now: it is no longer drawn or placed.
      fader_ = std::make_unique<TKestMixerFadeout>(item_, fadeTime_);
      // Update returns true once this fade-out completes.
      fadingItem_ = item_;
      item_ = nullptr;
      startPos_ = 0;
      break;
    default: break;
  }
}

bool TKestVideo::Update() {
  if (item_) {
    // The overlay window is placed again when its visibility differs from the control's.
    if (overlay_ && item_->GetVisible() != IsReallyVisible()) PlaceWindow();
    // The repaint poll (the frame clock stands for the system's: runs stay the same).
    const uint32_t now = ClockTimeOf(*this);
    // The item is asked for a repaint at most every 33 clock ticks: with lastPoll_ 1000, 1032
    // skips and 1033 polls.
    if (now - lastPoll_ > 32) {
      lastPoll_ = now;
      if (item_->NeedPaint()) Invalidate();
    }
    if (item_->IsEnd() && !repeat_) {
      // An auto-scrapped movie is scrapped at its end; otherwise the play-end event is raised
      // once.
      if (autoScrap_) Scrap();
      else RaiseEventOnce(*this, PR_ONPLAYEND);
    }
  }
  if (fader_ && fader_->Tick(ClockTimeOf(*this))) {
    const bool out = fader_->IsFadeOut();
    fader_.reset();
    // A completed fade-out returns true and skips the base Update; a completed fade-in falls
    // through to it.
    if (out) {
      Invalidate();
      DiscardFader();
      return true;
    }
  }
  return TKestCustomImage::Update();
}

// Like the sound's Replay, but a stopped movie resumes when its item reports paused.
void TKestVideo::Replay() {
  startPos_ = 0;
  paused_ = false;
  SetPlayState(1);
  if (!item_) return;
  DiscardFader();
  if (fadeTime_ <= 0) {
    item_->SetVolume(Level());
    item_->SetPosition(0);
    if (item_->IsPaused()) item_->Play();
  } else {
    item_->Pause();
    item_->SetVolume(kSilentLevel);
    item_->SetPosition(0);
    fader_ = std::make_unique<TKestMixerFadein>(item_, Level(), fadeTime_);
  }
}

void TKestVideo::BeforeDraw() {
  // The current movie frame is copied into the picture surface before each draw.
  if (item_ && surface_) item_->CopyFrame(*surface_);
}

void TKestVideo::ReleaseSurfaces() {
  // The surface is dropped with the others and made again on restore while the movie has an item.
  DropSurface();
  TKestCustomImage::ReleaseSurfaces();
}

void TKestVideo::RestoreSurfaces() {
  TKestCustomImage::RestoreSurfaces();
  if (item_) MakeSurface();
}

void TKestVideo::EnteredCabinet() {
  // Entering and leaving the cabinet pause and resume only a movie the script has not paused and
  // that is in state 0 or 1.
  if (item_ && !AnyPause() && state_ < 2) item_->Pause();
}

void TKestVideo::LeftCabinet() {
  if (item_ && !AnyPause() && state_ < 2) item_->Play();
}

bool TKestVideo::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_VOLUME: out = TPropValue::OfInt(volume_); return true;
    case PR_BALANCE: out = TPropValue::OfInt(balance_); return true;
    case PR_REPEAT: out = TPropValue::OfBool(repeat_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_DELAY: out = TPropValue::OfInt(fadeTime_); return true;
    case PR_INDEX: out = TPropValue::OfInt(item_ ? item_->GetPosition() : 0); return true;
    case PR_COUNT: {
      int32_t length = 0;
      if (item_) {
        length = item_->GetLength();
      } else if (TMediaManagers* media = Media(); media && media->Video() && media->FileExistsOrAskDisc(source_)) {
        // The length is measured with a temporary item that is removed at once.
        if (TVideoItem* temp = media->Video()->AddVideo(source_, !overlay_)) {
          length = temp->GetLength();
          media->Video()->Remove(temp);
        }
      }
      out = TPropValue::OfInt(length);
      return true;
    }
    case PR_PLAYING: {
      bool playing = false;
      // A repeating movie counts as playing whenever it is unpaused; otherwise until its last
      // position.
      if (item_ && !AnyPause()) playing = repeat_ || item_->GetPosition() < item_->GetLength() - 1;
      out = TPropValue::OfBool(playing);
      return true;
    }
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_REWINDONLOAD: out = TPropValue::OfBool(rewindOnLoad_); return true;
    case PR_MUTEONLOAD: out = TPropValue::OfBool(muteOnLoad_); return true;
    case PR_OVERLAY: out = TPropValue::OfBool(overlay_); return true;
    default: return TKestCustomImage::GetProp(id, out);
  }
}

void TKestVideo::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE:
      if (v.Str == source_) break;
      DiscardFader();
      source_ = v.Str;
      SetPictureSurface(nullptr);
      RemoveItem(item_);
      item_ = nullptr;
      surface_.reset();
      // State 2 leaves the movie without an item until a play state is set.
      state_ = 2;
      break;
    case PR_VOLUME:
      if (v.Int == volume_) break;
      volume_ = v.Int;
      if (item_) item_->SetVolume(Level());
      // A running fade-in is retargeted to the new level; a fade-out keeps heading for silence.
      if (fader_ && !fader_->IsFadeOut()) fader_->SetTargetLevel(Level());
      break;
    case PR_BALANCE: {
      const int32_t b = std::clamp(v.Int, -10000, 10000);
      if (b == balance_) break;
      balance_ = b;
      if (item_) item_->SetPan(balance_);
      break;
    }
    case PR_REPEAT:
      repeat_ = v.Flag;
      if (!item_) break;
      item_->SetRepeat(repeat_);
      if (repeat_ && !paused_ && item_->GetPosition() >= item_->GetLength() - 1) item_->SetPosition(0);
      break;
    case PR_PAUSED:
    case PR_ANIPAUSED: {
      // Only a change in the combined pause acts on the item, so pausing an already paused movie
      // does nothing more.
      const bool before = AnyPause();
      if (id == PR_PAUSED) {
        if (v.Flag == paused_) break;
        paused_ = v.Flag;
      } else {
        if (v.Flag == BoolProp(PR_ANIPAUSED)) break;
        TKestCustomImage::SetProp(id, v);
      }
      const bool after = AnyPause();
      if (!item_ || before == after) break;
      if (after) item_->Pause();
      else if (state_ == 1) fader_ = std::make_unique<TKestMixerFadein>(item_, Level(), fadeTime_);
      else item_->Play();
      break;
    }
    case PR_DELAY: fadeTime_ = v.Int; break;
    case PR_INDEX:
      startPos_ = v.Int;
      if (item_) item_->SetPosition(v.Int);
      break;
    case PR_ZOOMX:
    case PR_ZOOMY: {
      // Zero or negative zoom becomes 1; the changed side is recomputed from the source size, and
      // without an item the control becomes 0 by 0.
      const int32_t z = v.Int <= 0 ? 1 : v.Int;
      if (z == (id == PR_ZOOMX ? ZoomX() : ZoomY())) break;
      Invalidate();
      TKestCustomImage::SetProp(id, TPropValue::OfInt(z));
      if (item_) {
        if (id == PR_ZOOMX) SetWidth(int32_t(int64_t(item_->GetSourceWidth()) * z / 256));
        else SetHeight(int32_t(int64_t(item_->GetSourceHeight()) * z / 256));
      } else {
        SetWidth(0);
        SetHeight(0);
      }
      if (overlay_) PlaceWindow();
      else Invalidate();
      break;
    }
    case PR_OVERLAY: {
      if (v.Flag == overlay_) break;
      overlay_ = v.Flag;
      if (!item_) break;
      // The movie starts again in the other mode where it was.
      const int32_t at = item_->GetPosition();
      // Stopping releases the item, so the position is taken first and set as the new start.
      SetPlayState(2);
      startPos_ = at;
      SetPlayState(0);
      break;
    }
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_REWINDONLOAD: rewindOnLoad_ = v.Flag; break;
    case PR_MUTEONLOAD: muteOnLoad_ = v.Flag; break;
    case PR_VISIBLE:
      TKestCustomImage::SetProp(id, v);
      // An overlay window is hidden or shown along with the control.
      if (overlay_) PlaceWindow();
      break;
    default: TKestCustomImage::SetProp(id, v); break;
  }
}

void TKestVideo::SaveToStream(TStream& s) const {
  // The order of writes is the order LoadFromStream reads them in.
  TKestCustomImage::SaveToStream(s);
  WriteString(s, source_);
  WriteBool(s, repeat_);
  WriteBool(s, autoScrap_);
  WriteBool(s, paused_);
  WriteInt(s, volume_);
  WriteInt(s, balance_);
  WriteInt(s, fadeTime_);
  WriteInt(s, item_ ? item_->GetPosition() : 0);
  WriteByte(s, state_);
  WriteString(s, onPlayEnd_);
  WriteString(s, onIdle_);
  WriteBool(s, rewindOnLoad_);
  WriteBool(s, overlay_);
  WriteBool(s, muteOnLoad_);
}

void TKestVideo::LoadFromStream(TStream& s, int32_t version) {
  TKestCustomImage::LoadFromStream(s, version);
  const std::string source = ReadString(s);
  repeat_ = ReadBool(s);
  autoScrap_ = ReadBool(s);
  const bool paused = ReadBool(s);
  volume_ = ReadInt(s);
  balance_ = std::clamp(ReadInt(s), -10000, 10000);
  const int32_t fadeTime = ReadInt(s);
  const int32_t position = ReadInt(s);
  const uint8_t state = ReadByte(s);
  onPlayEnd_ = ReadString(s);
  onIdle_ = ReadString(s);
  rewindOnLoad_ = version > 107 ? ReadBool(s) : false;
  // Streams older than version 112 load as overlay movies.
  overlay_ = version >= 112 ? ReadBool(s) : true;
  muteOnLoad_ = version > 128 ? ReadBool(s) : false;
  fadeTime_ = 0;
  if (muteOnLoad_) volume_ = 0;
  // As for sounds, the source is set before the saved state, and a saved fade-out first starts the
  // movie with no fade.
  SetProp(PR_SOURCE, TPropValue::OfStr(source));
  startPos_ = rewindOnLoad_ ? 0 : position;
  paused_ = paused;
  if (state == 3) SetPlayState(0);
  fadeTime_ = fadeTime;
  SetPlayState(state);
}

void RegisterMediaKinds() {
  // The factory builds a TKestSound or TKestVideo for each object of these kinds.
  RegisterKind(LT_SOUND, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestSound>(o); });
  RegisterKind(LT_VIDEO, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestVideo>(o); });
}

}  // namespace kest
