// The sound and the movie: the page objects through which a script plays music, sound
// effects, CD tracks and movies. Each holds at most one media item (media/mediaitems.h),
// which does the decoding and the output; the object adds what a script sees: volume,
// balance, repeat, pause, position and length, a play state with fades in and out, the end
// event, scrapping itself at the end, and its part of a saved scene.
//
// Play states: 0 playing, 1 fading in, 2 stopped (no item), 3 fading out. Fades are done by
// faders that step the item's volume once an update against the player's clock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "objects/litemex_images.h"
#include "objects/litems.h"

namespace kest {

class TDMediaItem;
class TVideoItem;
class TMediaManagers;
class TDIBX;

// Volume levels in hundredths of a decibel, as items take them (0 full, -10000 silent).
inline constexpr int32_t kSilentLevel = -10000;

// The item level of a volume of 0 ... 1000: for MIDI music volume x 10 - 10000; for every
// other item volume x 5 - 5000, where -5000 and below is silent and above 0 is full.
int32_t ItemVolume(int32_t volume, bool midi);

// Steps an item's volume once per update. The base never finishes.
class TKestMixer {
 public:
  // `duration` in milliseconds; a negative one is taken as 0.
  TKestMixer(TDMediaItem* item, int32_t target, int32_t duration);
  virtual ~TKestMixer() = default;
  // The first call starts the fade (and answers false); later calls set the volume for the
  // time since then and answer whether the fade is over.
  virtual bool Tick(uint32_t clockTime);
  virtual void StartFade(uint32_t clockTime) { start_ = clockTime; }
  // The level after `elapsed` milliseconds. A fade of anything but MIDI music covers only
  // the audible half of the range: a fade-out goes from the level down to half-way and then
  // to silence at the end, a fade-in starts half-way up.
  int32_t FadeLevel(uint32_t elapsed) const;
  virtual bool IsFadeOut() const { return false; }

  TDMediaItem* Item() const { return item_; }
  int32_t TargetLevel() const { return target_; }
  void SetTargetLevel(int32_t level) { target_ = level; }
  int32_t StartLevel() const { return startLevel_; }
  int32_t Duration() const { return duration_; }
  bool Started() const { return started_; }

 protected:
  TDMediaItem* item_;  // not owned
  uint32_t start_ = 0;
  int32_t startLevel_ = 0;
  int32_t target_;
  int32_t duration_;
  bool started_ = false;
};

// From silence up to the target level; the item starts playing at the first tick.
class TKestMixerFadein : public TKestMixer {
 public:
  using TKestMixer::TKestMixer;
  bool Tick(uint32_t clockTime) override;
  void StartFade(uint32_t clockTime) override;
};

// From the item's level down to silence; when it is over, its object goes.
class TKestMixerFadeout : public TKestMixer {
 public:
  TKestMixerFadeout(TDMediaItem* item, int32_t duration) : TKestMixer(item, kSilentLevel, duration) {}
  bool Tick(uint32_t clockTime) override;
  void StartFade(uint32_t clockTime) override;
  bool IsFadeOut() const override { return true; }
};

// A sound (kind 17): a file of the title (".ogg", ".wav"; ".mid", ".sgt"; ".wma" ...) or
// a CD track ("CD_n"). It is never drawn.
class TKestSound : public TKestComponent {
 public:
  explicit TKestSound(TKestBaseList* owner) : TKestComponent(owner) {}
  // With an item: silenced, and the item goes back to its manager.
  ~TKestSound() override;
  int32_t Kind() const override { return LT_SOUND; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  // Not updated while paused: its fade and its end wait.
  bool IsPaused() const override { return paused_; }
  // The end (a loop, the end event, or true to go with auto scrap) and the fader.
  bool Update() override;
  void SetPlayState(int32_t state) override;
  int32_t MediaState() const override { return state_; }
  // Plays again from the start (with a fade-in when the fade time is set).
  void Replay() override;
  // Source, flags, volume, balance, fade time, position, play state (short sounds that do
  // not repeat are kept as stopped), end handler, load flags, repeat position; loading
  // plays it again from where it was.
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

  TDMediaItem* Item() const { return item_; }
  TKestMixer* Fader() const { return fader_.get(); }
  const std::string& Source() const { return source_; }
  bool Ended() const { return ended_; }
  int32_t StartPosition() const { return startPos_; }

 private:
  TMediaManagers* Media() const;
  void ReturnItem();
  void ApplyPause();
  int32_t Level() const;  // ItemVolume of the volume for this item
  void NewFadein();

  std::string source_;
  uint8_t state_ = 2;
  TDMediaItem* item_ = nullptr;  // its manager's
  bool repeat_ = false;
  int32_t repeatPos_ = 0;
  bool paused_ = false;
  int32_t volume_ = 0;
  int32_t balance_ = 0;
  std::unique_ptr<TKestMixer> fader_;
  int32_t fadeTime_ = 0;
  int32_t startPos_ = 0;
  bool autoScrap_ = false;
  std::string onPlayEnd_;
  bool secondPause_ = false;
  bool ended_ = false;
  bool rewindOnLoad_ = false;
  bool muteOnLoad_ = false;
};

// A movie (kind 16): a picture object whose picture is the movie. With overlay (the
// default) the platform shows the movie over the picture where the object lies; without,
// its frames are copied into the object's own surface and drawn like any picture.
class TKestVideo : public TKestCustomImage {
 public:
  explicit TKestVideo(TKestBaseList* owner);
  ~TKestVideo() override;
  int32_t Kind() const override { return LT_VIDEO; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  bool Update() override;
  void SetPlayState(int32_t state) override;
  int32_t MediaState() const override { return state_; }
  void Replay() override;
  // The size follows the movie's and the zoom (not the picture's).
  bool AutoSize() const override { return false; }
  void ReleaseSurfaces() override;
  void RestoreSurfaces() override;
  void EnteredCabinet() override;
  void LeftCabinet() override;
  void PositionChanged() override;
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

  TVideoItem* Item() const { return item_; }
  TKestMixer* Fader() const { return fader_.get(); }
  bool Overlay() const { return overlay_; }
  // Places the overlay over the object's visible part, or hides it.
  void PlaceWindow();

 protected:
  void BeforeDraw() override;

 private:
  TMediaManagers* Media() const;
  bool AnyPause() const;  // paused or animation-paused
  void MakeSurface();
  void DropSurface();
  void RemoveItem(TVideoItem* item);
  // Frees the fader; a movie it had taken over for a fade-out goes with it.
  void DiscardFader();
  int32_t Level() const;

  std::string source_;
  uint8_t state_ = 2;
  TVideoItem* item_ = nullptr;       // the video manager's
  TVideoItem* fadingItem_ = nullptr;  // handed to a fade-out
  std::shared_ptr<TDIBX> surface_;
  bool repeat_ = false, paused_ = false;
  int32_t volume_ = 0, balance_ = 0;
  std::unique_ptr<TKestMixer> fader_;
  int32_t fadeTime_ = 0;
  int32_t startPos_ = 0;
  bool autoScrap_ = false;
  std::string onPlayEnd_;
  bool rewindOnLoad_ = false, muteOnLoad_ = false;
  bool overlay_ = true;
  uint32_t lastPoll_ = 0;
};

// Registers the sound and the movie with the kind factory.
void RegisterMediaKinds();

}  // namespace kest
